/*
 * Logs a failed status as prefix plus its error string at the caller's file and line; returns
 * whether it was ok.
 */
#include "Device/DeviceError.h"

#include <string>

#include "Utility/Log.h"

namespace ZendralAlgorithm::zdl {

bool reportDeviceError(const Status& status, const char* prefix, const char* sourceFile, int line)
{
    if (status.ok())
        return true;
    logError(std::string(prefix) + getErrorString(status), sourceFile, line);
    return false;
}

}  // namespace ZendralAlgorithm::zdl
