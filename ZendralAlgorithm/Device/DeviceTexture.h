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
    DeviceArray m_array = nullptr;
    TextureObject m_texture = 0;
};

}  // namespace ZendralAlgorithm::zdl
