#pragma once

#include <cstdint>

#include "Device/Kernel.h"
#include "Scene/SceneRecord.h"
#include "Visualizer/PixelSample.h"
#include "Visualizer/SceneSurfaces.h"
#include "Visualizer/VolumePath.h"
#include "Visualizer/Scene_realtime.h"

// The real-time realistic renderer (renderer type 8): GPU only, on its own record
// and film. Its kernel traces one path per pixel and call through the attached
// scene, as the realistic renderer does (with the scene's meshes and spheres, as
// renderer 6), and keeps the running average in the real-time film, so its image
// converges to theirs.
namespace ZendralAlgorithm {

// One pass, its random plane drawn from random; error lines name this renderer's source.
// Without the GPU the pass advances the counters and the random plane and leaves the
// output as it was.
bool renderRealtimePass(Scene_realtime* scene, Scene_realtimeView* deviceScene, bool useGpu, LibcRandom& random);

ZDL_KERNEL(Rendering_RealTimeRealisticDVR_DEVICE, const Scene_realtimeView*)
{
    const Scene_realtimeView& rt = *params;
    const Film_rtView& film = rt.film;
    const std::size_t index = std::size_t(y) * film.width + x;
    Spectrum4 sample{};
    if (rt.scene) {
        const SceneRecord& scene = *rt.scene;
        const PixelSeed seed = pixelSeed(film.randomBuffer_device, index, film.passCounter2);
        CounterRng rng = seed.rng();
        // The scene's camera covers its own film; this film samples the same view.
        const float sx = static_cast<float>(scene.film.width) / static_cast<float>(film.width);
        const float sy = static_cast<float>(scene.film.height) / static_cast<float>(film.height);
        Ray ray = scene.camera.generateRay((static_cast<float>(x) + rng.next() - 0.5f) * sx,
                                           (static_cast<float>(y) + rng.next() - 0.5f) * sy, rng.next(), rng.next());
        const pathtracing::PathResult r = pathtracing::tracePath(scene, scene.visLights, ray, seed.pixel, seed.pass,
                                                                 seed.seed, pathtracing::SceneSurfaces{scene, true, false});
        sample = {r.radiance.r, r.radiance.g, r.radiance.b, r.alpha};
    }
    FilmView::accumulateSample(film.accumulation_device[index], sample, film.passCounter, film.inversePassCount);
}

ZDL_KERNEL(Rendering_GetRenderedBuffer_realtime_DEVICE, const Scene_realtimeView*)
{
    const Film_rtView& film = params->film;
    const std::size_t index = std::size_t(y) * film.width + x;
    FilmView::convertSample(film.accumulation_device[index], 1.0f / (1.0f - film.exposure), film.alphaOutput,
                        film.output_device + 4 * index);
}

}  // namespace ZendralAlgorithm
