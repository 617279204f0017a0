#pragma once

#include <string>

// Console diagnostics: one coloured, located line per call on standard output.
namespace ZendralAlgorithm {

std::string formatErrorLocation(const std::string& message, const char* sourceFile, int line);

void logError(std::string message, const char* sourceFile, int line);
void logWarning(std::string message, const char* sourceFile, int line);
void logInfo(std::string message, const char* sourceFile, int line);

}  // namespace ZendralAlgorithm

#define ZLOG_ERROR(message) ::ZendralAlgorithm::logError((message), __FILE__, __LINE__)
#define ZLOG_WARNING(message) ::ZendralAlgorithm::logWarning((message), __FILE__, __LINE__)
#define ZLOG_INFO(message) ::ZendralAlgorithm::logInfo((message), __FILE__, __LINE__)
