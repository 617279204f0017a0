#pragma once

#include "Device/Kernel.h"
#include "Scene/SceneRecord.h"
#include "Visualizer/VolumePath.h"

// Full-scene path tracing (renderer type 7). The kernel path-traces the volume
// as the null-scattering renderer does (meshes and spheres join it once the
// scene carries them); the host path writes the constant sample (0, 1, 1, 0).
namespace ZendralAlgorithm {

struct OfflineRenderer;

const OfflineRenderer& fullScenePathTracingRenderer();

ZDL_KERNEL(Rendering_FullScenePathTracing_DEVICE, const SceneRecord*)
{
    pathtracing::renderPixel(*params, x, y);
}

}  // namespace ZendralAlgorithm
