#pragma once

#include <cstddef>
#include <source_location>

#include "Device/DeviceBuffer.h"
#include "Device/MirroredArray.h"
#include "Utility/HostArray.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm::zdl {

// The owner of a MirroredArray: a host array and, on the device path, its device twin.
// Failures are written with the owner's words at the owner's source location.
template <class T>
class MirroredBuffer {
public:
    // count host elements, value-initialised when zeroed; a failure writes hostFailure.
    bool allocateHost(std::size_t count, bool zeroed, const char* hostFailure,
                      std::source_location where = std::source_location::current())
    {
        m_host = allocateHostArray<T>(count, zeroed);
        m_count = m_host ? count : 0;
        if (!m_host)
            logError(hostFailure, where.file_name(), int(where.line()));
        return m_host != nullptr;
    }

    // count elements of device memory, zero-filled when zeroFill; failures write prefix.
    bool allocateDevice(std::size_t count, bool zeroFill, const char* prefix,
                        std::source_location where = std::source_location::current())
    {
        return m_device.allocate(count, zeroFill, prefix, where);
    }

    // A zeroed host array and, when onDevice, its device twin, zero-filled only while ok
    // still holds (a build that already failed is not used); ok turns false on a failure.
    void allocate(std::size_t count, bool onDevice, const char* hostFailure, const char* prefix, bool& ok,
                  std::source_location where = std::source_location::current())
    {
        ok = allocateHost(count, true, hostFailure, where) && ok;
        if (onDevice)
            ok = allocateDevice(count, ok, prefix, where) && ok;
    }

    // count elements from the host array to the device twin.
    bool upload(std::size_t count, const char* prefix, std::source_location where = std::source_location::current())
    {
        return reportDeviceError(deviceMemcpy(m_device.get(), m_host.get(), count * sizeof(T), CopyKind::HostToDevice),
                                 prefix, where.file_name(), int(where.line()));
    }

    // Frees the device twin only; false (with an error line) when the device refused.
    bool releaseDevice(const char* prefix, std::source_location where = std::source_location::current())
    {
        return m_device.free(prefix, where);
    }

    // Frees both copies; false (with an error line) when the device refused.
    bool release(const char* prefix, std::source_location where = std::source_location::current())
    {
        m_host.reset();
        m_count = 0;
        return m_device.free(prefix, where);
    }

    // Frees both copies without a word.
    void reset()
    {
        m_host.reset();
        m_count = 0;
        m_device.reset();
    }

    T* host() const { return m_host.get(); }
    T* device() const { return m_device.get(); }
    std::size_t count() const { return m_count; }
    MirroredArray<T> view() const { return {m_host.get(), m_device.get(), m_count}; }

private:
    HostArray<T> m_host;
    DeviceBuffer<T> m_device;
    std::size_t m_count = 0;
};

}  // namespace ZendralAlgorithm::zdl
