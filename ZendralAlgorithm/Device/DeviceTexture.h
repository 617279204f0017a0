#pragma once

#include <source_location>
#include <utility>

#include "Device/DeviceApi.h"
#include "Device/DeviceError.h"

namespace ZendralAlgorithm::zdl {

// A device array and the texture object that reads it, freed together. Failures go
// through the device-error route at the owner's source location; the destructor frees
// silently.
class DeviceTexture {
public:
    DeviceTexture() = default;
    DeviceTexture(const DeviceTexture&) = delete;
    DeviceTexture& operator=(const DeviceTexture&) = delete;
    DeviceTexture(DeviceTexture&& other) noexcept
        : m_array(std::exchange(other.m_array, nullptr)), m_texture(std::exchange(other.m_texture, 0))
    {
    }
    DeviceTexture& operator=(DeviceTexture&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_array = std::exchange(other.m_array, nullptr);
            m_texture = std::exchange(other.m_texture, 0);
        }
        return *this;
    }
    ~DeviceTexture() { reset(); }

    // A 1-D (extent.height 0), 2-D (extent.depth 0) or 3-D array and its texture, after
    // freeing what was held. The array is not filled; a failure writes prefix.
    bool create(ChannelFormat format, Extent3D extent, const TextureDesc& desc, const char* prefix = kMemoryError,
                std::source_location where = std::source_location::current())
    {
        reset();
        const Status allocated = extent.depth > 0    ? malloc3DArray(&m_array, format, extent)
                                 : extent.height > 0 ? mallocArray(&m_array, format, extent.width, extent.height)
                                                     : mallocArray(&m_array, format, extent.width);
        return attachTexture(allocated, desc, prefix, where);
    }

    // A 3-D texture with a copy of the extent's tightly packed texels at source.
    bool createFromHost(ChannelFormat format, Extent3D extent, const void* source, const TextureDesc& desc,
                        std::source_location where = std::source_location::current())
    {
        if (!create(format, extent, desc, kMemoryError, where))
            return false;
        Memcpy3DToArrayParams copy;
        copy.source = source;
        copy.sourcePitch = extent.width * elementSize(format);
        copy.sourceRowsPerSlice = extent.height;
        copy.destination = m_array;
        copy.extent = extent;
        copy.kind = CopyKind::HostToDevice;
        return reportDeviceError(memcpy3DToArray(copy), kMemcpyError, where.file_name(), int(where.line()));
    }

    // As createFromHost, but the host backend reads source in place instead of a copy (a
    // volume's second copy in host memory would only cost memory): source must then
    // outlive this texture unchanged.
    bool createOverHost(ChannelFormat format, Extent3D extent, const void* source, const TextureDesc& desc,
                        std::source_location where = std::source_location::current())
    {
        if (!isHostBackend())
            return createFromHost(format, extent, source, desc, where);
        reset();
        return attachTexture(mallocArrayFromHost(&m_array, format, extent, source), desc, kMemoryError, where);
    }

    // Destroys the texture and frees the array; with report, a refusal writes prefix and
    // the result is false.
    bool release(bool report, const char* prefix = kMemoryError,
                 std::source_location where = std::source_location::current())
    {
        bool ok = true;
        if (m_texture != 0) {
            const Status status = destroyTextureObject(m_texture);
            ok = !report || reportDeviceError(status, prefix, where.file_name(), int(where.line()));
        }
        if (m_array) {
            const Status status = freeArray(m_array);
            ok = (!report || reportDeviceError(status, prefix, where.file_name(), int(where.line()))) && ok;
        }
        m_texture = 0;
        m_array = nullptr;
        return ok;
    }

    void reset() { release(false); }

    DeviceArray array() const { return m_array; }
    TextureObject texture() const { return m_texture; }

private:
    bool attachTexture(const Status& allocated, const TextureDesc& desc, const char* prefix, std::source_location where)
    {
        if (!reportDeviceError(allocated, prefix, where.file_name(), int(where.line()))) {
            m_array = nullptr;
            return false;
        }
        if (!reportDeviceError(createTextureObject(&m_texture, m_array, desc), prefix, where.file_name(),
                               int(where.line()))) {
            m_texture = 0;
            return false;
        }
        return true;
    }

    DeviceArray m_array = nullptr;
    TextureObject m_texture = 0;
};

}  // namespace ZendralAlgorithm::zdl
