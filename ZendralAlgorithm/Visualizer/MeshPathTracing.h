#pragma once

#include "Device/Kernel.h"
#include "Scene/SceneRecord.h"
#include "Visualizer/SceneSurfaces.h"
#include "Visualizer/VolumePath.h"

// Mesh path tracing (renderer type 5): the meshes and spheres alone, shaded by their
// materials under the environment and the visualisation lights; the volume is not drawn.
// The host path shows the surfaces' normals.
namespace ZendralAlgorithm {

struct OfflineRenderer;

const OfflineRenderer& meshPathTracingRenderer();

namespace meshpath {

// The host path's sample of pixel (x, y): the nearest surface's normal as a colour
// (0.5 n + 0.5, 1), or (0, 0, 0, 0) where the ray meets none. Each aggregate's tree is drawn
// once, in volume coordinates, without its placements.
Spectrum4 hostSample(const SceneRecord& scene, unsigned int x, unsigned int y);

}  // namespace meshpath

ZDL_KERNEL(Rendering_MeshPathTracing_DEVICE, const SceneRecord*)
{
    pathtracing::renderPixel(*params, x, y, pathtracing::SceneSurfaces{*params, false, false});
}

}  // namespace ZendralAlgorithm
