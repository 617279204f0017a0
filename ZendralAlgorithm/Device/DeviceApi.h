#pragma once

#include <cstddef>

#include "Device/DeviceStatus.h"
#include "Device/DeviceTypes.h"

// The device layer: the one API every subsystem uses for device memory,
// arrays, textures and synchronisation. It runs on the CUDA backend when a
// GPU answers and on the host backend otherwise.
namespace ZendralAlgorithm::zdl {

enum class Backend { Host, Cuda };

// The outcome of asking CUDA for devices at start-up.
struct DeviceSelection {
    Backend backend = Backend::Host;
    bool cudaBuilt = false;     // this build has a CUDA backend
    Status cudaStatus{};        // what the CUDA device count returned
    int cudaDeviceCount = 0;
};

// Asks CUDA first and makes it the active backend when it has a device;
// otherwise the host backend serves. Runs the probe once and remembers it.
const DeviceSelection& selectDevice();

Backend activeBackend();
inline bool isHostBackend() { return activeBackend() == Backend::Host; }
bool cudaBackendBuilt();

// Threads that run host-backend kernels and parallel host loops.
unsigned hostThreadCount();

Status getDeviceCount(int* count);
Status getDeviceProperties(DeviceProperties* properties, int device);

Status deviceMalloc(void** pointer, std::size_t bytes);
Status deviceMallocZeroed(void** pointer, std::size_t bytes);
Status deviceFree(void* pointer);
Status deviceMemset(void* pointer, int value, std::size_t bytes);
Status deviceMemcpy(void* destination, const void* source, std::size_t bytes, CopyKind kind);

// height 0 makes a 1-D array.
Status mallocArray(DeviceArray* array, ChannelFormat format, std::size_t width, std::size_t height = 0);
Status malloc3DArray(DeviceArray* array, ChannelFormat format, Extent3D extent);
Status freeArray(DeviceArray array);
Status memcpy2DToArray(DeviceArray destination, std::size_t offsetBytes, std::size_t offsetRows, const void* source,
                       std::size_t sourcePitch, std::size_t widthBytes, std::size_t rows, CopyKind kind);
Status memcpy3DToArray(const Memcpy3DToArrayParams& params);
// The host backend only (others answer NotSupported): a 3-D array that reads the extent's
// tightly packed texels at source in place. Source must stay alive and unchanged until the
// array is freed; the array cannot be written.
Status mallocArrayFromHost(DeviceArray* array, ChannelFormat format, Extent3D extent, const void* source);

Status createTextureObject(TextureObject* texture, DeviceArray array, const TextureDesc& desc);
Status destroyTextureObject(TextureObject texture);

Status deviceSynchronize();

}  // namespace ZendralAlgorithm::zdl
