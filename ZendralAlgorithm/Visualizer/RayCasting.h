#pragma once

#include <cmath>
#include <cstring>

#include "Device/Kernel.h"
#include "Device/TextureFetch.h"
#include "Scene/SceneRecord.h"
#include "Utility/CounterRng.h"

// Emission-absorption ray casting: one ray per pixel through the volume's crop
// box, fixed steps, front-to-back compositing with early termination.
namespace ZendralAlgorithm {

struct OfflineRenderer;

// The renderer's pass for the visualizer.
const OfflineRenderer& rayCastingRenderer();

namespace raycasting {

// The slab test's interval along a volume-space ray, starting from [0.001, 999999];
// false as soon as an axis leaves it empty.
ZDL_HOST_DEVICE inline bool slabInterval(const Vector3f& o, const Vector3f& d, const Vector3f& boxMin,
                                         const Vector3f& boxMax, float& tNear, float& tFar)
{
    tNear = 0.001f;
    tFar = 999999.0f;
    for (int k = 0; k < 3; ++k) {
        const float inv = 1.0f / d[k];
        float t0 = (boxMin[k] - o[k]) * inv;
        float t1 = (boxMax[k] - o[k]) * inv;
        if (t0 > t1) {
            const float swap = t0;
            t0 = t1;
            t1 = swap;
        }
        // Written so that a NaN bound leaves the interval as it is.
        tNear = t0 > tNear ? t0 : tNear;
        tFar = t1 < tFar ? t1 : tFar;
        if (tNear > tFar)
            return false;
    }
    return true;
}

// Entry and exit of a volume-space ray in the box; false when it misses.
ZDL_HOST_DEVICE inline bool intersectBox(const Vector3f& o, const Vector3f& d, const Vector3f& boxMin,
                                         const Vector3f& boxMax, float& tNear, float& tFar)
{
    return slabInterval(o, d, boxMin, boxMax, tNear, tFar) && !(tNear > 999999.0f) && tFar > tNear;
}

// The sample vector read through the device textures, as the host sampler reads the arrays.
ZDL_HOST_DEVICE inline VolumeSample sampleTextures(const VolumeInfo& v, const Vector3f& p)
{
    const Vector3f c = v.textureCoordinate(p);
    VolumeSample s;
    if (v.hasIntensity && v.intensityTexture)
        s.intensity = (zdl::fetch3D<float>(v.intensityTexture, c.x, c.y, c.z) - v.intensityMin) * v.intensityRangeInv;
    if (v.hasGradientMagnitude)
        s.gradient = 1.0f;
    if (v.hasMask1 && v.maskData1Texture)
        s.mask1 = (zdl::fetch3D<float>(v.maskData1Texture, c.x, c.y, c.z) - v.maskData1Min) * v.maskData1RangeInv;
    if (v.hasMask2 && v.maskData2Texture)
        s.mask2 = (zdl::fetch3D<float>(v.maskData2Texture, c.x, c.y, c.z) - v.maskData2Min) * v.maskData2RangeInv;
    return s;
}

// One ray's (radiance, opacity). The first sample lies firstStep · stepLength
// past the box entry (0 on the host path); fromTextures picks the device
// textures over the host arrays.
ZDL_HOST_DEVICE inline Spectrum4 march(const SceneRecord& scene, const Ray& worldRay, float firstStep,
                                       bool fromTextures)
{
    const VolumeInfo& volume = scene.volume.volumeInfo;
    const Vector3f o = volume.worldToVolume.transformPoint(worldRay.origin);
    const Vector3f d = normalize(volume.worldToVolume.transformVector(worldRay.direction));
    float tNear, tFar;
    if (!intersectBox(o, d, volume.boxMin, volume.boxMax, tNear, tFar))
        return {0.0f, 0.0f, 0.0f, 0.0f};

    const VisualizerConfig& config = scene.visualizerConfig;
    const DataMapperManager& dataMapper = scene.dataMapper;
    const float r = config.stepRatio;
    float C[3] = {0.0f, 0.0f, 0.0f};
    float A = 0.0f;
    float t = tNear + firstStep * config.stepLength;
    do {
        const Vector3f p = o + d * t;
        const VolumeSample s = fromTextures ? sampleTextures(volume, p) : volume.sampleChannels(p);
        float alpha = 1.0f;
        float colour[3] = {1.0f, 1.0f, 1.0f};
        if (dataMapper.mode == DM_Mode_CLTF) {
            alpha = lookupOpacity(dataMapper, s);
            const Spectrum4 c = lookupColour(dataMapper, s);
            colour[0] = c.r;
            colour[1] = c.g;
            colour[2] = c.b;
        }
        const float a = 1.0f - powf(1.0f - alpha, r);
        for (int k = 0; k < 3; ++k)
            C[k] = C[k] + r * colour[k] * (1.0f - A) * a;
        A = A + (1.0f - A) * a;
        if (A >= 1.0f)
            break;
        t = t + config.stepLength;
    } while (tFar > t);
    return {C[0], C[1], C[2], A};
}

// The host path's ray: through raster position (x, y), lens sample (0, 0).
inline Spectrum4 hostSample(const SceneRecord& scene, unsigned int x, unsigned int y)
{
    Ray ray = scene.camera.generateRay(static_cast<float>(x), static_cast<float>(y), 0.0f, 0.0f);
    ray.tMin = 0.001f;
    ray.tMax = 999999.0f;
    return march(scene, ray, 0.0f, false);
}

ZDL_HOST_DEVICE inline std::uint32_t floatBits(float value)
{
    std::uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

}  // namespace raycasting

// One jittered sample per pixel into the film's device accumulation. The film's
// random plane seeds a counter-based stream per pixel and pass; the jitter moves
// the ray within its pixel (and over the lens) and the first sample along the ray
// by a fraction of a step, so passes average out aliasing and wood-grain banding.
// kernelFlag1 off turns the jitter off (the host path's rays).
ZDL_KERNEL(EmissionAbsorption_RayCasting_DEVICE, const SceneRecord*)
{
    const SceneRecord& scene = *params;
    const Film& film = scene.film;
    const std::size_t pixel = std::size_t(y) * film.width + x;
    float dx = 0.0f, dy = 0.0f, lensU = 0.0f, lensV = 0.0f, firstStep = 0.0f;
    if (scene.visualizerConfig.kernelFlag1) {
        CounterRng rng(static_cast<std::uint32_t>(pixel), static_cast<std::uint32_t>(film.totalPasses),
                       raycasting::floatBits(film.randomBuffer_device[pixel]));
        dx = rng.next() - 0.5f;
        dy = rng.next() - 0.5f;
        lensU = rng.next();
        lensV = rng.next();
        firstStep = rng.next();
    }
    Ray ray = scene.camera.generateRay(static_cast<float>(x) + dx, static_cast<float>(y) + dy, lensU, lensV);
    ray.tMin = 0.001f;
    ray.tMax = 999999.0f;
    film.accumulatePixel(film.accumulation_device, x, y, raycasting::march(scene, ray, firstStep, true));
}

// The film's device accumulation to its device 8-bit output.
ZDL_KERNEL(Rendering_GetRenderedBuffer_DEVICE, const SceneRecord*)
{
    const Film& film = params->film;
    film.convertPixel(film.accumulation_device, film.output_device, x, y);
}

}  // namespace ZendralAlgorithm
