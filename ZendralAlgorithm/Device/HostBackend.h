#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Device/DeviceBackend.h"
#include "Device/HostTexture.h"

namespace ZendralAlgorithm::zdl {

// The device in host memory: allocations are tracked so that a pointer the
// layer did not hand out is refused as a GPU would refuse it; textures are
// software samplers; kernels run on the host thread pool.
class HostBackend final : public DeviceBackend {
public:
    Status getDeviceCount(int* count) override;
    Status getDeviceProperties(DeviceProperties* properties, int device) override;

    Status malloc(void** pointer, std::size_t bytes) override;
    Status mallocZeroed(void** pointer, std::size_t bytes) override;
    Status free(void* pointer) override;
    Status memset(void* pointer, int value, std::size_t bytes) override;
    Status memcpy(void* destination, const void* source, std::size_t bytes, CopyKind kind) override;

    Status mallocArray(DeviceArray* array, ChannelFormat format, Extent3D extent, int dimensions) override;
    Status freeArray(DeviceArray array) override;
    Status memcpy2DToArray(DeviceArray destination, std::size_t offsetBytes, std::size_t offsetRows,
                           const void* source, std::size_t sourcePitch, std::size_t widthBytes, std::size_t rows,
                           CopyKind kind) override;
    Status memcpy3DToArray(const Memcpy3DToArrayParams& params) override;
    // A 3-D array over the caller's texels, read in place (see the device API's mallocArrayFromHost).
    Status mallocArrayFromHost(DeviceArray* array, ChannelFormat format, Extent3D extent, const void* source);

    Status createTextureObject(TextureObject* texture, DeviceArray array, const TextureDesc& desc) override;
    Status destroyTextureObject(TextureObject texture) override;

    Status synchronize() override;

    // Bookkeeping, for tests and leak checks.
    std::size_t liveAllocations() const;
    std::size_t liveArrays() const;
    std::size_t liveTextures() const;

private:
    struct FreeTexels {
        void operator()(unsigned char* texels) const { std::free(texels); }
    };
    struct HostArray {
        ChannelFormat format;
        int dimensions;
        Extent3D extent;  // every side at least 1
        const unsigned char* texels = nullptr;
        // Zeroed by calloc: large arrays get untouched zero pages, written once by the copy.
        // Empty for an array that reads the caller's memory (read-only then).
        std::unique_ptr<unsigned char[], FreeTexels> owned;
    };

    bool isDeviceRange(const void* pointer, std::size_t bytes) const;
    Status addArray(DeviceArray* array, ChannelFormat format, Extent3D extent, int dimensions, const void* borrowed);
    HostArray* findArray(DeviceArray array);
    Status copyRowsToArray(HostArray& array, const Extent3D& offset, const Extent3D& extent, const void* source,
                           std::size_t sourcePitch, std::size_t sourceRowsPerSlice, CopyKind kind);

    mutable std::mutex m_mutex;
    struct Allocation {
        std::size_t bytes;
        void* block;  // before the alignment
        std::size_t blockBytes;
    };
    std::map<std::uintptr_t, Allocation> m_allocations;  // address handed out -> its allocation
    std::unordered_map<const void*, std::unique_ptr<HostArray>> m_arrays;
    std::unordered_map<TextureObject, std::unique_ptr<HostTexture>> m_textures;
};

HostBackend& hostBackend();

}  // namespace ZendralAlgorithm::zdl
