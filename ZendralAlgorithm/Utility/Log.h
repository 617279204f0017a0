#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Diagnostics: every line goes through one sink. The default sink writes one coloured,
// located line per call on standard output; a host program (the Python module) may set
// its own.
namespace ZendralAlgorithm {

enum class LogLevel { Error, Warning, Info };

// "Error", "Warning" or "Info": the label the console line starts with.
const char* logLevelName(LogLevel level);

struct LogRecord {
    LogLevel level = LogLevel::Info;
    std::string message;
    std::string sourceFile;
    int line = 0;
};

// Called on the thread that logs, possibly several at once.
using LogSink = std::function<void(const LogRecord&)>;

std::string formatErrorLocation(const std::string& message, const char* sourceFile, int line);

// The default sink: "Label: message in FILE at line N", coloured, on std::cout.
void writeConsoleLine(const LogRecord& record);

// Replaces the sink for every thread; an empty sink restores the console. Returns the
// previous sink (empty for the console). A line already being written finishes with the
// sink it started with.
LogSink setLogSink(LogSink sink);
// True while lines go to the console (no sink set).
bool logGoesToConsole();

void logLine(LogLevel level, std::string message, const char* sourceFile, int line);
void logError(std::string message, const char* sourceFile, int line);
void logWarning(std::string message, const char* sourceFile, int line);
void logInfo(std::string message, const char* sourceFile, int line);

// A sink for a target that only some threads may call (Python's, only with the GIL held):
// lines logged where mayDeliver() is false wait in order until a thread that may calls
// deliver(), or logs a line itself (the waiting lines go first).
class LogRelay {
public:
    LogRelay(LogSink target, std::function<bool()> mayDeliver)
        : m_target(std::move(target)), m_mayDeliver(std::move(mayDeliver))
    {
    }

    void operator()(const LogRecord& record);
    // Hands the waiting lines to the target; only where mayDeliver() is true.
    void deliver();
    std::size_t waiting() const;

private:
    LogSink m_target;
    std::function<bool()> m_mayDeliver;
    mutable std::mutex m_mutex;
    std::vector<LogRecord> m_waiting;
};

}  // namespace ZendralAlgorithm

#define ZLOG_ERROR(message) ::ZendralAlgorithm::logError((message), __FILE__, __LINE__)
#define ZLOG_WARNING(message) ::ZendralAlgorithm::logWarning((message), __FILE__, __LINE__)
#define ZLOG_INFO(message) ::ZendralAlgorithm::logInfo((message), __FILE__, __LINE__)
