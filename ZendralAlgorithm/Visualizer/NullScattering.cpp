#include "Visualizer/NullScattering.h"

#include "Visualizer/OfflineRenderer.h"
#include "Visualizer/RendererSupport.h"

namespace ZendralAlgorithm {

namespace {

zdl::Status launch(Resolution size, const SceneRecord* deviceScene)
{
    return zdl::launchKernel<Rendering_NullScattering_DEVICE>(size, deviceScene);
}

}  // namespace

const OfflineRenderer& nullScatteringRenderer()
{
    static const OfflineRenderer renderer{__FILE__, __LINE__, true, &launch, rayCastingHostPath(), true};
    return renderer;
}

}  // namespace ZendralAlgorithm
