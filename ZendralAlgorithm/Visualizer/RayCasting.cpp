#include "Visualizer/RayCasting.h"

#include "Visualizer/OfflineRenderer.h"
#include "Visualizer/RendererSupport.h"

namespace ZendralAlgorithm {

namespace {

zdl::Status launch(Resolution size, const SceneRecord* deviceScene)
{
    return zdl::launchKernel<EmissionAbsorption_RayCasting_DEVICE>(size, deviceScene);
}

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

const OfflineRenderer& rayCastingRenderer()
{
    static const OfflineRenderer renderer{__FILE__, __LINE__, false, &launch, &hostPath, true};
    return renderer;
}

}  // namespace ZendralAlgorithm
