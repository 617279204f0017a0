#pragma once

#include "Device/Kernel.h"
#include "Visualizer/VolumePath.h"

// Null-scattering volume path tracing of the classified volume (renderer type 1,
// "realistic"): one path per pixel and pass (Visualizer/VolumePath.h).
namespace ZendralAlgorithm {

struct OfflineRenderer;

const OfflineRenderer& nullScatteringRenderer();

ZDL_KERNEL(Rendering_NullScattering_DEVICE, const SceneRecord*)
{
    pathtracing::renderPixel(*params, x, y);
}

}  // namespace ZendralAlgorithm
