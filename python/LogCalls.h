#pragma once

#include <string>

#include "Utility/Log.h"

// The core's log lines in Python: see set_log_handler (LogCalls.cpp).
namespace pyzendral {

// Hands the lines logged on threads without the GIL (the host backend's workers, a pass run
// with the GIL released) to the Python handler. The caller holds the GIL; every module
// function does it before it returns (ConsoleRedirect).
void deliverWaitingLogLines();

// A line the module prints itself rather than logs (the device list, for example): on the
// console as it always was, or, while the lines go to a Python handler, as a log line of
// this level.
void printOrLog(ZendralAlgorithm::LogLevel level, const std::string& text, const char* sourceFile, int line);

}  // namespace pyzendral
