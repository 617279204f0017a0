#include "Visualizer/FullScenePathTracing.h"

#include "Visualizer/OfflineRenderer.h"
#include "Visualizer/RendererSupport.h"

namespace ZendralAlgorithm {

namespace {

zdl::Status launch(Resolution size, const SceneRecord* deviceScene)
{
    return zdl::launchKernel<Rendering_FullScenePathTracing_DEVICE>(size, deviceScene);
}

void hostPath(const SceneRecord& scene)
{
    const FilmView& film = scene.film;
    for (unsigned int x = 0; x < film.width; ++x)
        for (unsigned int y = 0; y < film.height; ++y)
            film.accumulate(x, y, {0.0f, 1.0f, 1.0f, 0.0f});
}

}  // namespace

const OfflineRenderer& fullScenePathTracingRenderer()
{
    static const OfflineRenderer renderer{__FILE__, __LINE__, false, &launch, &hostPath};
    return renderer;
}

}  // namespace ZendralAlgorithm
