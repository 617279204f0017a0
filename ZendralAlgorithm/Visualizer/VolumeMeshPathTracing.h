#pragma once

#include "Device/Kernel.h"
#include "Scene/SceneRecord.h"
#include "Visualizer/SceneSurfaces.h"
#include "Visualizer/SlabClip.h"
#include "Visualizer/VolumePath.h"

// Volume-plus-mesh path tracing (renderer type 6). The kernel traces the medium and the
// surfaces in one path: a surface ends the free flight inside the medium and scatters by
// its material, the medium attenuates light between surfaces. The host path draws the
// volume box as a white silhouette.
namespace ZendralAlgorithm {

struct OfflineRenderer;

const OfflineRenderer& volumeMeshPathTracingRenderer();

namespace volumemesh {

// The box test of the host path: the ray caster's slab test without its final
// "exit beyond entry" test, so a ray that only grazes an edge (entry = exit) hits.
ZDL_HOST_DEVICE inline bool meetsBox(const Vector3f& o, const Vector3f& d, const Vector3f& boxMin, const Vector3f& boxMax)
{
    float tNear, tFar;
    return slabInterval(o, d, boxMin, boxMax, tNear, tFar) && !(tNear > kRayFar);
}

// The host path's sample of pixel (x, y): (1, 1, 1, 1) where the camera ray meets the box.
Spectrum4 hostSample(const SceneRecord& scene, unsigned int x, unsigned int y);

}  // namespace volumemesh

ZDL_KERNEL(Rendering_VolumeMeshPathTracing_DEVICE, const SceneRecord*)
{
    pathtracing::renderPixel(*params, x, y, pathtracing::SceneSurfaces{*params, true, false});
}

}  // namespace ZendralAlgorithm
