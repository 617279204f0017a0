#include "Visualizer/IsoSurface.h"

#include "Visualizer/OfflineRenderer.h"
#include "Visualizer/RendererSupport.h"

namespace ZendralAlgorithm {

namespace {

zdl::Status launch(Resolution size, const SceneRecord* deviceScene)
{
    return zdl::launchKernel<IsoSurface_DEVICE>(size, deviceScene);
}

}  // namespace

const OfflineRenderer& isoSurfaceRenderer()
{
    static const OfflineRenderer renderer{__FILE__, __LINE__, false, &launch, rayCastingHostPath(), true};
    return renderer;
}

}  // namespace ZendralAlgorithm
