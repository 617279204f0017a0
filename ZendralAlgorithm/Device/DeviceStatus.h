#pragma once

// Result of a device-layer call. Codes follow the CUDA runtime's numbering so a
// status means the same on both backends; the text is the backend's own.
namespace ZendralAlgorithm::zdl {

enum class ErrorCode : int {
    Success = 0,
    InvalidValue = 1,
    MemoryAllocation = 2,
    InvalidDevicePointer = 17,
    InvalidMemcpyDirection = 21,
    InsufficientDriver = 35,
    NoDevice = 100,
    InvalidResourceHandle = 400,
    NotSupported = 801,
};

struct Status {
    int code = 0;
    const char* text = "no error";

    bool ok() const { return code == 0; }
};

// The status the host backend reports for one of its own error codes.
Status hostStatus(ErrorCode code);

inline Status success() { return Status{}; }

// The error text of a status ("no error" for success).
inline const char* getErrorString(const Status& status) { return status.text ? status.text : "unknown error"; }

}  // namespace ZendralAlgorithm::zdl
