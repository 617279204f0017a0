#include "Visualizer/RendererSupport.h"

#include "Scene/SceneRecord.h"
#include "Visualizer/OfflineRenderer.h"
#include "Visualizer/RayCasting.h"

namespace ZendralAlgorithm {

HostPathFunction rayCastingHostPath()
{
    return rayCastingRenderer().hostPath;
}

}  // namespace ZendralAlgorithm
