#pragma once

#include <cstddef>

#include "Device/DeviceStatus.h"
#include "Device/DeviceTypes.h"

namespace ZendralAlgorithm::zdl {

// What a backend offers; the device API forwards every call to the active one.
class DeviceBackend {
public:
    virtual ~DeviceBackend() = default;

    virtual Status getDeviceCount(int* count) = 0;
    virtual Status getDeviceProperties(DeviceProperties* properties, int device) = 0;

    virtual Status malloc(void** pointer, std::size_t bytes) = 0;
    // bytes of zeros: malloc and memset, unless the backend has zeroed memory to hand.
    virtual Status mallocZeroed(void** pointer, std::size_t bytes);
    virtual Status free(void* pointer) = 0;
    virtual Status memset(void* pointer, int value, std::size_t bytes) = 0;
    virtual Status memcpy(void* destination, const void* source, std::size_t bytes, CopyKind kind) = 0;

    virtual Status mallocArray(DeviceArray* array, ChannelFormat format, Extent3D extent, int dimensions) = 0;
    virtual Status freeArray(DeviceArray array) = 0;
    virtual Status memcpy2DToArray(DeviceArray destination, std::size_t offsetBytes, std::size_t offsetRows,
                                   const void* source, std::size_t sourcePitch, std::size_t widthBytes,
                                   std::size_t rows, CopyKind kind) = 0;
    virtual Status memcpy3DToArray(const Memcpy3DToArrayParams& params) = 0;

    virtual Status createTextureObject(TextureObject* texture, DeviceArray array, const TextureDesc& desc) = 0;
    virtual Status destroyTextureObject(TextureObject texture) = 0;

    virtual Status synchronize() = 0;
};

}  // namespace ZendralAlgorithm::zdl
