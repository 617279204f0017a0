/*
 * Registers the full-scene path tracer. Its host path only fills every pixel with the constant
 * sample (0, 1, 1, 0), with x in the outer loop and y in the inner loop.
 */
#include "Visualizer/FullScenePathTracing.h"

#include "Visualizer/OfflineRenderer.h"
#include "Visualizer/RendererSupport.h"

namespace ZendralAlgorithm {

namespace {

void hostPath(const SceneRecord& scene)
{
    const FilmView& film = scene.film;
    for (unsigned int x = 0; x < film.width; ++x)
        for (unsigned int y = 0; y < film.height; ++y)
            film.accumulate(x, y, {0.0f, 1.0f, 1.0f, 0.0f});
}

}  // namespace

ZDL_DEFINE_OFFLINE_RENDERER(fullScenePathTracingRenderer, Rendering_FullScenePathTracing_DEVICE, false, &hostPath, false)

}  // namespace ZendralAlgorithm
