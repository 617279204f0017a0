#pragma once

// Every kernel of the system. Each name listed here gets a CUDA __global__
// entry and launcher (KernelEntries.cu), or a launcher that reports the
// missing GPU in builds without CUDA (KernelEntriesHostOnly.cpp).
#include "Device/ProbeKernels.h"
#include "Visualizer/RayCasting.h"
#include "Visualizer/NullScattering.h"
#include "Visualizer/IsoSurface.h"
#include "Visualizer/NonPhotorealisticRenderer.h"
#include "Visualizer/MeshPathTracing.h"
#include "Visualizer/VolumeMeshPathTracing.h"
#include "Visualizer/FullScenePathTracing.h"
#include "Visualizer/VolPathTracingRealTime.h"
#include "Visualizer/Volume_zendral.h"

#define ZDL_FOR_EACH_KERNEL(X)                \
    X(CountCoverage_DEVICE)                   \
    X(SampleTexture_DEVICE)                   \
    X(GetVolumeOpacity_DEVICE)                \
    X(GenerateOctreeNodesInfo_DEVICE)         \
    X(EmissionAbsorption_RayCasting_DEVICE)   \
    X(Rendering_GetRenderedBuffer_DEVICE)     \
    X(Rendering_NullScattering_DEVICE)        \
    X(IsoSurface_DEVICE)                      \
    X(Rendering_NonPhotorealisticRenderer_DEVICE) \
    X(Rendering_MeshPathTracing_DEVICE)       \
    X(Rendering_VolumeMeshPathTracing_DEVICE) \
    X(Rendering_FullScenePathTracing_DEVICE)  \
    X(Rendering_RealTimeRealisticDVR_DEVICE)  \
    X(Rendering_GetRenderedBuffer_realtime_DEVICE)
