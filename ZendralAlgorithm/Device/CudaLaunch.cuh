#pragma once

#include <cuda_runtime.h>

#include "Device/DeviceStatus.h"
#include "Device/Kernel.h"
#include "Utility/Vector2.h"

namespace ZendralAlgorithm::zdl {

inline Status cudaStatus(cudaError_t error)
{
    return {static_cast<int>(error), cudaGetErrorString(error)};
}

// Launches a generated __global__ entry on the 16 x 16-thread grid covering size.
template <class Params>
Status launchGpuKernel(const void* entry, const Params& params, Resolution size)
{
    const dim3 block(kBlockSide, kBlockSide);
    const dim3 grid(blocksFor(size.x), blocksFor(size.y));
    Params argument = params;
    unsigned int width = size.x, height = size.y;
    void* arguments[] = {&argument, &width, &height};
    return cudaStatus(cudaLaunchKernel(entry, grid, block, arguments, 0, nullptr));
}

}  // namespace ZendralAlgorithm::zdl
