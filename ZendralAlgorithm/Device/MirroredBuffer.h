#pragma once

#include <cstddef>
#include <memory>
#include <source_location>
#include <type_traits>

#include "Device/DeviceBuffer.h"
#include "Device/MirroredArray.h"
#include "Utility/HostArray.h"
#include "Utility/Log.h"
#include "Utility/Spectrum.h"
#include "Utility/ZeroedMemory.h"

namespace ZendralAlgorithm::zdl {

// Whether a value-initialised T is all zero bytes, so that zeroed memory serves as one.
template <class T>
inline constexpr bool kZeroBytesValue = std::is_trivially_default_constructible_v<T>;
template <>
inline constexpr bool kZeroBytesValue<Spectrum3> = true;
template <>
inline constexpr bool kZeroBytesValue<Spectrum4> = true;

// The owner of a MirroredArray: a host array and, on the device path, its device twin.
// Failures are written with the owner's words at the owner's source location.
template <class T>
class MirroredBuffer {
public:
    // count host elements, value-initialised when zeroed; a failure writes hostFailure.
    bool allocateHost(std::size_t count, bool zeroed, const char* hostFailure,
                      std::source_location where = std::source_location::current())
    {
        m_host = newHost(count, zeroed);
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
    struct HostRelease {
        std::size_t zeroedBytes = 0;  // 0: from new[]
        void operator()(T* p) const
        {
            if (zeroedBytes > 0)
                releaseZeroed(p, zeroedBytes);
            else
                delete[] p;
        }
    };
    using HostMemory = std::unique_ptr<T[], HostRelease>;

    // Zeroed arrays of a T whose zero is zero bytes come as fresh pages that cost nothing
    // until written: a film plane that a render never uses stays free.
    static HostMemory newHost(std::size_t count, bool zeroed)
    {
        if constexpr (kZeroBytesValue<T>) {
            if (zeroed && count > 0 && count <= std::size_t(-1) / sizeof(T)) {
                const std::size_t bytes = count * sizeof(T);
                return HostMemory(static_cast<T*>(allocateZeroed(bytes)), HostRelease{bytes});
            }
        }
        return HostMemory(allocateHostArray<T>(count, zeroed).release(), HostRelease{});
    }

    HostMemory m_host;
    DeviceBuffer<T> m_device;
    std::size_t m_count = 0;
};

}  // namespace ZendralAlgorithm::zdl
