#pragma once

#include <cstddef>
#include <new>
#include <string>

#include "Device/DeviceApi.h"
#include "Utility/Log.h"

// Per-pixel planes kept as a host pointer and a device pointer by records that
// free them in their own release. Failures are written with the owner's words
// and at the owner's source location, so each owner keeps its own messages.
namespace ZendralAlgorithm::zdl {

// True on success; otherwise writes prefix + the runtime's error text.
inline bool deviceCallOk(const Status& status, const char* prefix, const char* file, int line)
{
    if (status.ok())
        return true;
    logError(std::string(prefix) + getErrorString(status), file, line);
    return false;
}

// How one owner reports a failed plane operation.
struct PlaneReport {
    const char* file;          // the owner's source file
    const char* devicePrefix;  // put before the runtime's error text
};

// count elements on the host, value-initialised when zeroed; failure writes hostFailure.
template <class T>
bool allocateHostPlane(T*& pointer, std::size_t count, bool zeroed, const char* hostFailure, const PlaneReport& report,
                       int line)
{
    pointer = zeroed ? new (std::nothrow) T[count]() : new (std::nothrow) T[count];
    if (pointer)
        return true;
    logError(hostFailure, report.file, line);
    return false;
}

// count elements of device memory, zero-filled when zeroFill; a success with
// a null pointer counts as a failure.
template <class T>
bool allocateDevicePlane(T*& pointer, std::size_t count, bool zeroFill, const PlaneReport& report, int line)
{
    void* memory = nullptr;
    const std::size_t bytes = count * sizeof(T);
    if (!deviceCallOk(deviceMalloc(&memory, bytes), report.devicePrefix, report.file, line))
        return false;
    if (!memory && bytes > 0) {
        deviceCallOk(hostStatus(ErrorCode::MemoryAllocation), report.devicePrefix, report.file, line);
        return false;
    }
    pointer = static_cast<T*>(memory);
    return !zeroFill || deviceCallOk(deviceMemset(memory, 0, bytes), report.devicePrefix, report.file, line);
}

// A zeroed host plane and, on the device path, its device twin. The device
// plane is zero-filled only while every plane so far succeeded: a build that
// already failed is not used.
template <class T>
void allocatePlanePair(T*& host, T*& device, std::size_t count, bool onDevice, const char* hostFailure,
                       const PlaneReport& report, int line, bool& result)
{
    result = allocateHostPlane(host, count, true, hostFailure, report, line) && result;
    if (onDevice)
        result = allocateDevicePlane(device, count, result, report, line) && result;
}

template <class T>
void freeHostPlane(T*& pointer)
{
    delete[] pointer;
    pointer = nullptr;
}

// Device memory is freed whenever it exists, whatever the current device
// setting says, so switching devices between inits leaks nothing.
template <class T>
bool freeDevicePlane(T*& pointer, const PlaneReport& report, int line)
{
    if (!pointer)
        return true;
    const bool ok = deviceCallOk(deviceFree(pointer), report.devicePrefix, report.file, line);
    pointer = nullptr;
    return ok;
}

template <class T>
bool freePlanePair(T*& host, T*& device, const PlaneReport& report, int line)
{
    freeHostPlane(host);
    return freeDevicePlane(device, report, line);
}

}  // namespace ZendralAlgorithm::zdl

// deviceCallOk at the caller's location.
#define ZDL_DEVICE_CALL_OK(status, prefix) \
    ::ZendralAlgorithm::zdl::deviceCallOk((status), (prefix), __FILE__, __LINE__)
