#pragma once

#include <cstddef>
#include <source_location>
#include <utility>

#include "Device/DeviceApi.h"
#include "Device/DeviceError.h"

namespace ZendralAlgorithm::zdl {

// Device memory that frees itself. Failures are written through the device-error
// route with the owner's prefix and at the owner's source location, so each owner
// keeps its own messages; the destructor frees silently.
template <class T>
class DeviceBuffer {
public:
    DeviceBuffer() = default;
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;
    DeviceBuffer(DeviceBuffer&& other) noexcept
        : m_pointer(std::exchange(other.m_pointer, nullptr)), m_count(std::exchange(other.m_count, 0))
    {
    }
    DeviceBuffer& operator=(DeviceBuffer&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_pointer = std::exchange(other.m_pointer, nullptr);
            m_count = std::exchange(other.m_count, 0);
        }
        return *this;
    }
    ~DeviceBuffer() { reset(); }

    // count elements (after freeing what was held), zero-filled when zeroFill; a success
    // that hands out no memory counts as a failure.
    bool allocate(std::size_t count, bool zeroFill, const char* prefix,
                  std::source_location where = std::source_location::current())
    {
        reset();
        void* memory = nullptr;
        const std::size_t bytes = count * sizeof(T);
        const Status status = zeroFill ? deviceMallocZeroed(&memory, bytes) : deviceMalloc(&memory, bytes);
        if (!reportDeviceError(status, prefix, where.file_name(), int(where.line())))
            return false;
        if (!memory && bytes > 0)
            return reportDeviceError(hostStatus(ErrorCode::MemoryAllocation), prefix, where.file_name(),
                                     int(where.line()));
        m_pointer = static_cast<T*>(memory);
        m_count = count;
        return true;
    }

    // Frees the memory; false (with an error line) when the device refused.
    bool free(const char* prefix, std::source_location where = std::source_location::current())
    {
        if (!m_pointer)
            return true;
        const Status status = deviceFree(m_pointer);
        m_pointer = nullptr;
        m_count = 0;
        return reportDeviceError(status, prefix, where.file_name(), int(where.line()));
    }

    // Frees without a word.
    void reset()
    {
        if (m_pointer)
            deviceFree(m_pointer);
        m_pointer = nullptr;
        m_count = 0;
    }

    T* get() const { return m_pointer; }
    std::size_t size() const { return m_count; }

private:
    T* m_pointer = nullptr;
    std::size_t m_count = 0;
};

}  // namespace ZendralAlgorithm::zdl
