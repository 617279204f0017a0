#pragma once

#include "Device/Kernel.h"
#include "Scene/SceneRecord.h"
#include "Visualizer/SceneSurfaces.h"
#include "Visualizer/VolumePath.h"

// Full-scene path tracing (renderer type 7): everything the scene holds in one path, the
// medium, the meshes and spheres (their materials tinted by their group's colour), the
// environment and the visualisation lights. The host path writes the constant sample
// (0, 1, 1, 0).
namespace ZendralAlgorithm {

struct OfflineRenderer;

const OfflineRenderer& fullScenePathTracingRenderer();

ZDL_KERNEL(Rendering_FullScenePathTracing_DEVICE, const SceneRecord*)
{
    pathtracing::renderPixel(*params, x, y, pathtracing::SceneSurfaces{*params, true, true});
}

}  // namespace ZendralAlgorithm
