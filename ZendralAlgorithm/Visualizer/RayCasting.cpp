#include "Visualizer/RayCasting.h"

#include "Visualizer/OfflineRenderer.h"
#include "Visualizer/RendererSupport.h"

namespace ZendralAlgorithm {

namespace {

// Deterministic: every pass gives the same sample, in 16 x 16 blocks over the
// thread pool. Without the grid (an allocation failed) every sample is taken.
void hostPath(const SceneRecord& scene)
{
    const FilmView& film = scene.film;
    zdl::forEachPixelInBlocks({film.width, film.height}, [&](unsigned int x, unsigned int y) {
        film.accumulate(x, y, raycasting::hostSample(scene, x, y));
    });
}

}  // namespace

ZDL_DEFINE_OFFLINE_RENDERER(rayCastingRenderer, EmissionAbsorption_RayCasting_DEVICE, false, &hostPath, true)

}  // namespace ZendralAlgorithm
