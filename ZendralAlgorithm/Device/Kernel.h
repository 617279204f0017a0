#pragma once

#include <cstddef>

#include "Device/DeviceApi.h"
#include "Utility/HostDevice.h"
#include "Device/ThreadPool.h"
#include "Utility/Vector2.h"

// Kernels are written once, as a per-pixel body that runs on both backends:
//
//     ZDL_KERNEL(MyKernel_DEVICE, MyParams) { params.out[y * params.width + x] = ...; }
//
// Listing the name in KernelRegistry.h gives it a CUDA __global__ entry and
// launcher; on the host backend launchKernel runs the same body over the grid.
// Kernel bodies never log: on the host they run on worker threads while the
// caller may hold Python's lock, which the console redirection needs.
#define ZDL_KERNEL(Name, ParamsType)                                                                         \
    struct Name {                                                                                          \
        using Params = ParamsType;                                                                         \
        static constexpr const char* kernelName = #Name;                                                   \
        ZDL_HOST_DEVICE static void pixel(const Params& params, unsigned int x, unsigned int y);           \
        static ::ZendralAlgorithm::zdl::Status launchOnGpu(const Params& params,                          \
                                                           ::ZendralAlgorithm::Resolution size);           \
    };                                                                                                     \
    ZDL_HOST_DEVICE inline void Name::pixel(const Name::Params& params, unsigned int x, unsigned int y)

namespace ZendralAlgorithm::zdl {

// Threads per block side, as every launch of the system uses.
constexpr unsigned int kBlockSide = 16;

ZDL_HOST_DEVICE constexpr unsigned int blocksFor(unsigned int pixels)
{
    return (pixels + kBlockSide - 1) / kBlockSide;
}

// Calls pixel(x, y) for every pixel of a size.x x size.y image, block by block
// (16 x 16) over the host thread pool: neighbouring rays share their cache lines.
// After requestCancel() no further block starts (a pass stops early on Ctrl-C); every
// block runs whole or not at all.
template <class PixelFunction>
void forEachPixelInBlocks(Resolution size, const PixelFunction& pixel)
{
    const unsigned int blocksX = blocksFor(size.x);
    const std::size_t blocks = std::size_t(blocksX) * blocksFor(size.y);
    hostThreadPool().parallelForCancellable(blocks, [&](std::size_t block) {
        const unsigned int x0 = static_cast<unsigned int>(block % blocksX) * kBlockSide;
        const unsigned int y0 = static_cast<unsigned int>(block / blocksX) * kBlockSide;
        const unsigned int x1 = x0 + kBlockSide < size.x ? x0 + kBlockSide : size.x;
        const unsigned int y1 = y0 + kBlockSide < size.y ? y0 + kBlockSide : size.y;
        for (unsigned int y = y0; y < y1; ++y)
            for (unsigned int x = x0; x < x1; ++x)
                pixel(x, y);
    });
}

// Runs Kernel once per pixel of a size.x x size.y image on a grid of
// 16 x 16-thread blocks. On the host the blocks are spread over the thread
// pool; every pixel is computed independently, so the result does not depend
// on the thread count. Synchronous on the host; on the GPU follow with
// deviceSynchronize().
template <class Kernel>
Status launchKernel(Resolution size, const typename Kernel::Params& params)
{
    if (size.x == 0 || size.y == 0)
        return success();
    if (activeBackend() == Backend::Cuda)
        return Kernel::launchOnGpu(params, size);
    forEachPixelInBlocks(size, [&](unsigned int x, unsigned int y) { Kernel::pixel(params, x, y); });
    return success();
}

}  // namespace ZendralAlgorithm::zdl
