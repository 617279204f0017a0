#include "Device/CudaLaunch.cuh"
#include "KernelRegistry.h"
#include "Camera/Camera.h"  // camera and transform helpers must stay valid CUDA
#include "Light/VisLightManager.h"  // the light records and their update must stay valid CUDA

namespace ZendralAlgorithm {

#define ZDL_GPU_ENTRY(Name)                                                                       \
    __global__ void Name##_global(Name::Params params, unsigned int width, unsigned int height)    \
    {                                                                                             \
        const unsigned int x = blockIdx.x * blockDim.x + threadIdx.x;                             \
        const unsigned int y = blockIdx.y * blockDim.y + threadIdx.y;                             \
        if (x < width && y < height)                                                              \
            Name::pixel(params, x, y);                                                            \
    }                                                                                             \
    zdl::Status Name::launchOnGpu(const Params& params, Resolution size)                         \
    {                                                                                             \
        return zdl::launchGpuKernel(reinterpret_cast<const void*>(&Name##_global), params, size); \
    }

ZDL_FOR_EACH_KERNEL(ZDL_GPU_ENTRY)

}  // namespace ZendralAlgorithm
