#pragma once

#include "Device/DeviceStatus.h"

// The one route by which a failed device call reaches the log: one error line, the
// system's prefix and the runtime's error text, at the caller's source location.
namespace ZendralAlgorithm::zdl {

inline constexpr const char kMemoryError[] = "Cuda memory error: ";
inline constexpr const char kMemcpyError[] = "Cuda memcpy error: ";
inline constexpr const char kRunError[] = "Cuda run error: ";
inline constexpr const char kNoPrefix[] = "";

// True on success; otherwise writes the error line and returns false.
bool reportDeviceError(const Status& status, const char* prefix, const char* sourceFile, int line);

}  // namespace ZendralAlgorithm::zdl

namespace ZendralAlgorithm {

// The runtime's error text alone, as the log's own check writes it.
inline bool checkCudaError(const zdl::Status& status, const char* sourceFile, int line)
{
    return zdl::reportDeviceError(status, zdl::kNoPrefix, sourceFile, line);
}

}  // namespace ZendralAlgorithm

#define ZDL_CHECK(status, prefix) ::ZendralAlgorithm::zdl::reportDeviceError((status), (prefix), __FILE__, __LINE__)
