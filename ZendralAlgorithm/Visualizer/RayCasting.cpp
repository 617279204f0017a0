#include "Visualizer/RayCasting.h"

#include "Device/ThreadPool.h"
#include "Visualizer/OfflineRenderer.h"

namespace ZendralAlgorithm {

namespace {

zdl::Status launch(Resolution size, const SceneRecord* deviceScene)
{
    return zdl::launchKernel<EmissionAbsorption_RayCasting_DEVICE>(size, deviceScene);
}

// Deterministic: every pass gives the same sample, rows in parallel.
void hostPath(SceneRecord& scene)
{
    Film& film = scene.film;
    zdl::hostThreadPool().parallelFor(film.height, [&](std::size_t y) {
        for (unsigned int x = 0; x < film.width; ++x)
            film.accumulate(x, static_cast<unsigned int>(y), raycasting::hostSample(scene, x, static_cast<unsigned int>(y)));
    });
}

}  // namespace

const OfflineRenderer& rayCastingRenderer()
{
    static const OfflineRenderer renderer{__FILE__, __LINE__, false, &launch, &hostPath};
    return renderer;
}

}  // namespace ZendralAlgorithm
