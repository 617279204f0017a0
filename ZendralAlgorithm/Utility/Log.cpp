/*
 * Routes each diagnostic line through one process-wide sink slot. logError, logWarning and logInfo
 * all call logLine, which copies the current sink pointer under the slot's mutex and calls that
 * sink, or writes a coloured console line when none is set. LogRelay is itself a sink: it queues
 * records while its predicate forbids calling the target, then flushes them oldest first before
 * the next line it delivers.
 */
#include "Utility/Log.h"

#include <iostream>
#include <utility>

namespace ZendralAlgorithm {

namespace {

struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<const LogSink> sink;  // null: the console
};

// Never destroyed: objects destroyed at exit still log.
SinkSlot& sinkSlot()
{
    static auto* slot = new SinkSlot;
    return *slot;
}

// The returned copy keeps the sink alive after the lock is released, even if setLogSink replaces
// it meanwhile.
std::shared_ptr<const LogSink> currentSink()
{
    SinkSlot& slot = sinkSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    return slot.sink;
}

void writeLine(const char* colour, const char* label, const char* reset, const std::string& tail)
{
    std::cout << colour << label << reset << tail << std::endl;
}

}  // namespace

const char* logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Error:
        return "Error";
    case LogLevel::Warning:
        return "Warning";
    case LogLevel::Info:
        break;
    }
    return "Info";
}

std::string formatErrorLocation(const std::string& message, const char* sourceFile, int line)
{
    std::string text = message;
    text += " in ";
    text += sourceFile ? sourceFile : "";
    text += " at line ";
    text += std::to_string(line);
    return text;
}

void writeConsoleLine(const LogRecord& record)
{
    const std::string tail = formatErrorLocation(record.message, record.sourceFile.c_str(), record.line);
    switch (record.level) {
    case LogLevel::Error:
        writeLine("\033[1;31m", "Error: ", "\033[0m", tail);
        return;
    case LogLevel::Warning:
        writeLine("\033[1;34m", "Warning: ", "\033[m", tail);
        return;
    case LogLevel::Info:
        writeLine("\033[1;32m", "Info: ", "\033[m", tail);
        return;
    }
}

LogSink setLogSink(LogSink sink)
{
    // An empty function is stored as null, which is what logGoesToConsole and logLine test for.
    auto next = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
    SinkSlot& slot = sinkSlot();
    std::shared_ptr<const LogSink> previous;
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        previous = std::exchange(slot.sink, std::move(next));
    }
    // Copies the previous callable out of its shared holder; that holder may still be running the
    // sink on another thread.
    return previous ? *previous : LogSink();
}

bool logGoesToConsole()
{
    return currentSink() == nullptr;
}

void logLine(LogLevel level, std::string message, const char* sourceFile, int line)
{
    // The sink runs outside the lock: it may take a while, and may log itself.
    const std::shared_ptr<const LogSink> sink = currentSink();
    LogRecord record{level, std::move(message), sourceFile ? sourceFile : "", line};
    if (sink)
        (*sink)(record);
    else
        writeConsoleLine(record);
}

void logError(std::string message, const char* sourceFile, int line)
{
    logLine(LogLevel::Error, std::move(message), sourceFile, line);
}

void logWarning(std::string message, const char* sourceFile, int line)
{
    logLine(LogLevel::Warning, std::move(message), sourceFile, line);
}

void logInfo(std::string message, const char* sourceFile, int line)
{
    logLine(LogLevel::Info, std::move(message), sourceFile, line);
}

void LogRelay::operator()(const LogRecord& record)
{
    // The record is copied into the queue, and the target is not called on this thread.
    if (!m_mayDeliver()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting.push_back(record);
        return;
    }
    // Flushing first keeps the order: queued lines reach the target before this one.
    deliver();
    m_target(record);
}

void LogRelay::deliver()
{
    std::vector<LogRecord> lines;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping the queue out lets the target run without the mutex held, so lines queued
        // meanwhile wait for the next flush.
        lines.swap(m_waiting);
    }
    for (const LogRecord& record : lines)
        m_target(record);
}

std::size_t LogRelay::waiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.size();
}

}  // namespace ZendralAlgorithm
