#pragma once

#include <cstddef>
#include <cstdint>

#include "Camera/FilmView.h"
#include "Scene/SceneRecord.h"
#include "Utility/CounterRng.h"
#include "Utility/FloatLimits.h"
#include "Utility/LowDiscrepancy.h"
#include "Utility/Ray.h"

// The per-pixel start every renderer shares: the seeds of a pixel's random
// streams for this pass and its camera ray.
namespace ZendralAlgorithm {

// One pixel's stream identity in this pass: the film's random plane seeds a
// counter-based stream per pixel and pass.
struct PixelSeed {
    std::uint32_t pixel;
    std::uint32_t pass;
    std::uint32_t seed;

    ZDL_HOST_DEVICE CounterRng rng() const { return CounterRng(pixel, pass, seed); }
};

ZDL_HOST_DEVICE inline PixelSeed pixelSeed(const float* randomPlane, std::size_t index, std::uint64_t pass)
{
    return {static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(pass), floatBits(randomPlane[index])};
}

ZDL_HOST_DEVICE inline PixelSeed pixelSeed(const FilmView& film, unsigned int x, unsigned int y)
{
    return pixelSeed(film.randomBuffer_device, std::size_t(y) * film.width + x, film.totalPasses);
}

// The camera ray through raster position (x, y) and lens sample (u, v), limited to [0.001, kRayFar].
ZDL_HOST_DEVICE inline Ray cameraRay(const CameraView& camera, float x, float y, float u, float v)
{
    Ray ray = camera.generateRay(x, y, u, v);
    ray.tMin = 0.001f;
    ray.tMax = kRayFar;
    return ray;
}

// The host path's ray of pixel (x, y): no jitter, lens sample (0, 0).
ZDL_HOST_DEVICE inline Ray hostCameraRay(const CameraView& camera, unsigned int x, unsigned int y)
{
    return cameraRay(camera, static_cast<float>(x), static_cast<float>(y), 0.0f, 0.0f);
}

// Pixel (x, y)'s low-discrepancy points for this pass: the pass's index within the
// running average, scrambled per pixel and per average.
ZDL_HOST_DEVICE inline lowdiscrepancy::PixelSequence pixelSequence(const FilmView& film, unsigned int x, unsigned int y)
{
    const std::uint64_t index = film.passCounter > 0 ? film.passCounter - 1 : 0;
    const std::uint64_t averageStart = film.totalPasses - (film.passCounter < film.totalPasses ? film.passCounter : film.totalPasses);
    return lowdiscrepancy::pixelSequence(static_cast<std::uint32_t>(std::size_t(y) * film.width + x),
                                         static_cast<std::uint32_t>(averageStart), static_cast<std::uint32_t>(index));
}

// The camera ray of pixel (x, y) for this pass, jittered within the pixel and over the
// lens by two pairs of points of the pixel's sequence; the host path's ray when kernel
// flag 1 is off.
ZDL_HOST_DEVICE inline Ray jitteredCameraRay(const SceneRecord& scene, unsigned int x, unsigned int y,
                                             lowdiscrepancy::PixelSequence& sequence)
{
    if (!scene.visualizerConfig.kernelFlag1)
        return hostCameraRay(scene.camera, x, y);
    float dx, dy, lensU, lensV;
    sequence.next2D(dx, dy);
    sequence.next2D(lensU, lensV);
    return cameraRay(scene.camera, static_cast<float>(x) + dx - 0.5f, static_cast<float>(y) + dy - 0.5f, lensU, lensV);
}

// The same from the pixel's own sequence. The pixel's random stream is left to the
// renderer: over the passes of an average, stratified jitter converges faster than
// independent draws.
ZDL_HOST_DEVICE inline Ray jitteredCameraRay(const SceneRecord& scene, unsigned int x, unsigned int y)
{
    lowdiscrepancy::PixelSequence sequence = pixelSequence(scene.film, x, y);
    return jitteredCameraRay(scene, x, y, sequence);
}

}  // namespace ZendralAlgorithm
