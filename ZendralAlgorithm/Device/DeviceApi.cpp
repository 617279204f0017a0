/*
 * Forwards every device-layer call to one backend: the CUDA backend once selectDevice has found at
 * least one CUDA device, and the host backend otherwise. The choice lives in g_activeBackend,
 * which only the probe inside selectDevice sets. Calls made before that probe runs, or in a build
 * without CUDA, therefore go to the host backend. mallocArrayFromHost bypasses the choice and
 * works only while the host serves. DeviceBackend's default mallocZeroed is built here from the
 * backend's own malloc, memset and free.
 */
#include "Device/DeviceApi.h"

#include "Device/CudaBackend.h"
#include "Device/HostBackend.h"
#include "Device/ThreadPool.h"

namespace ZendralAlgorithm::zdl {

namespace {

DeviceBackend* g_activeBackend = nullptr;  // the CUDA backend once it answered; null: the host serves

DeviceBackend& active()
{
    return g_activeBackend ? *g_activeBackend : hostBackend();
}

}  // namespace

const DeviceSelection& selectDevice()
{
    // As a function-local static, the lambda runs only on the first call and later calls return
    // its stored result; the backend switch happens inside it.
    static const DeviceSelection selection = [] {
        DeviceSelection result;
        DeviceBackend* cuda = cudaBackend();
        result.cudaBuilt = cuda != nullptr;
        if (!cuda) {
            result.cudaStatus = {static_cast<int>(ErrorCode::NoDevice), "this build has no CUDA backend"};
            return result;
        }
        result.cudaStatus = cuda->getDeviceCount(&result.cudaDeviceCount);
        if (result.cudaStatus.ok() && result.cudaDeviceCount > 0) {
            result.backend = Backend::Cuda;
            g_activeBackend = cuda;
        } else {
            // A failed count or zero devices leaves the host backend active and reports 0 devices,
            // while cudaStatus keeps what CUDA returned.
            result.cudaDeviceCount = 0;
        }
        return result;
    }();
    return selection;
}

Backend activeBackend()
{
    return g_activeBackend ? Backend::Cuda : Backend::Host;
}

bool cudaBackendBuilt()
{
    return cudaBackend() != nullptr;
}

unsigned hostThreadCount()
{
    return hostThreadPool().threadCount();
}

Status getDeviceCount(int* count) { return active().getDeviceCount(count); }

Status getDeviceProperties(DeviceProperties* properties, int device)
{
    return active().getDeviceProperties(properties, device);
}

Status deviceMalloc(void** pointer, std::size_t bytes) { return active().malloc(pointer, bytes); }

Status DeviceBackend::mallocZeroed(void** pointer, std::size_t bytes)
{
    Status status = malloc(pointer, bytes);
    // A failed malloc, or one that handed out no memory, is returned as it is, so memset never
    // gets a null pointer.
    if (!status.ok() || !*pointer)
        return status;
    status = memset(*pointer, 0, bytes);
    // A failed memset frees the block and nulls the pointer, so the caller holds no unzeroed
    // memory; memset's status is returned and free's is dropped.
    if (!status.ok()) {
        free(*pointer);
        *pointer = nullptr;
    }
    return status;
}

Status deviceMallocZeroed(void** pointer, std::size_t bytes) { return active().mallocZeroed(pointer, bytes); }
Status deviceFree(void* pointer) { return active().free(pointer); }
Status deviceMemset(void* pointer, int value, std::size_t bytes) { return active().memset(pointer, value, bytes); }

Status deviceMemcpy(void* destination, const void* source, std::size_t bytes, CopyKind kind)
{
    return active().memcpy(destination, source, bytes, kind);
}

Status mallocArray(DeviceArray* array, ChannelFormat format, std::size_t width, std::size_t height)
{
    // Height 0 gives a 1-D array, any other height a 2-D one; depth is 0 here.
    return active().mallocArray(array, format, {width, height, 0}, height == 0 ? 1 : 2);
}

Status malloc3DArray(DeviceArray* array, ChannelFormat format, Extent3D extent)
{
    return active().mallocArray(array, format, extent, 3);
}

Status freeArray(DeviceArray array) { return active().freeArray(array); }

Status memcpy2DToArray(DeviceArray destination, std::size_t offsetBytes, std::size_t offsetRows, const void* source,
                       std::size_t sourcePitch, std::size_t widthBytes, std::size_t rows, CopyKind kind)
{
    return active().memcpy2DToArray(destination, offsetBytes, offsetRows, source, sourcePitch, widthBytes, rows, kind);
}

Status memcpy3DToArray(const Memcpy3DToArrayParams& params) { return active().memcpy3DToArray(params); }

Status mallocArrayFromHost(DeviceArray* array, ChannelFormat format, Extent3D extent, const void* source)
{
    // With CUDA active the call answers NotSupported and clears the caller's handle when one was
    // passed.
    if (g_activeBackend) {
        if (array)
            *array = nullptr;
        return hostStatus(ErrorCode::NotSupported);
    }
    return hostBackend().mallocArrayFromHost(array, format, extent, source);
}

Status createTextureObject(TextureObject* texture, DeviceArray array, const TextureDesc& desc)
{
    return active().createTextureObject(texture, array, desc);
}

Status destroyTextureObject(TextureObject texture) { return active().destroyTextureObject(texture); }

Status deviceSynchronize() { return active().synchronize(); }

}  // namespace ZendralAlgorithm::zdl
