#include "LogCalls.h"

#include <pybind11/pybind11.h>

#include <iostream>
#include <memory>
#include <vector>

#include "ModuleFunctions.h"

namespace py = pybind11;

namespace pyzendral {

using namespace ZendralAlgorithm;

namespace {

struct PythonLog {
    py::object handler;              // None (or unset) while the lines go to the console
    std::shared_ptr<LogRelay> relay;  // the sink that hands lines to handler
    // Relays replaced while another thread may still hold them (a line being logged):
    // they hold a Python object, so they are freed here, with the GIL, once nobody does.
    std::vector<std::shared_ptr<LogRelay>> retired;
    bool exitHookRegistered = false;
};

// Never destroyed: it holds Python objects, which must not be freed after the interpreter.
PythonLog& pythonLog()
{
    static auto* log = new PythonLog;
    return *log;
}

bool mayCallPython()
{
    return Py_IsInitialized() && PyGILState_Check();
}

// Invalid UTF-8 (a file name in another encoding) must not cost the line.
py::str text(const std::string& bytes)
{
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace"));
}

void callHandler(const py::object& handler, const LogRecord& record)
{
    try {
        handler(logLevelName(record.level), text(record.message), text(record.sourceFile), record.line);
    } catch (py::error_already_set& error) {
        // The core cannot take an exception where it logs: a Ctrl-C is handed back to the
        // signal machinery, anything else is reported as Python reports errors in callbacks.
        if (error.matches(PyExc_KeyboardInterrupt))
            PyErr_SetInterrupt();
        else
            error.discard_as_unraisable(handler);
    }
}

void freeRetiredRelays()
{
    std::vector<std::shared_ptr<LogRelay>>& retired = pythonLog().retired;
    for (auto it = retired.begin(); it != retired.end();) {
        (*it)->deliver();
        if (it->use_count() == 1)
            it = retired.erase(it);
        else
            ++it;
    }
}

void restoreConsole()
{
    PythonLog& log = pythonLog();
    setLogSink(nullptr);
    if (log.relay) {
        log.relay->deliver();
        log.retired.push_back(std::move(log.relay));
    }
    log.handler = py::none();
    freeRetiredRelays();
}

// Objects destroyed at exit log after the interpreter is gone. A process that sent its
// lines to Python keeps its console quiet then, but for warnings and errors.
void leaveAtExit()
{
    if (!pythonLog().relay)
        return;
    restoreConsole();
    setLogSink([](const LogRecord& record) {
        if (record.level != LogLevel::Info)
            writeConsoleLine(record);
    });
}

}  // namespace

py::object setLogHandler(const py::object& handler)
{
    if (!handler.is_none() && !PyCallable_Check(handler.ptr()))
        throw py::type_error("set_log_handler takes a callable (level, message, file, line) or None, not " +
                             std::string(py::str(py::type::of(handler).attr("__name__"))));
    PythonLog& log = pythonLog();
    py::object previous = log.handler ? log.handler : py::none();
    std::shared_ptr<LogRelay> next;
    if (!handler.is_none()) {
        if (!log.exitHookRegistered) {
            py::module_::import("atexit").attr("register")(py::cpp_function([] { leaveAtExit(); }));
            log.exitHookRegistered = true;
        }
        next = std::make_shared<LogRelay>([handler](const LogRecord& record) { callHandler(handler, record); },
                                          mayCallPython);
    }
    // One swap: no line falls between the two handlers onto the console.
    setLogSink(next ? LogSink([relay = next](const LogRecord& record) { (*relay)(record); }) : LogSink());
    if (log.relay) {
        log.relay->deliver();
        log.retired.push_back(std::move(log.relay));
    }
    log.relay = std::move(next);
    log.handler = handler;
    freeRetiredRelays();
    return previous;
}

void deliverWaitingLogLines()
{
    PythonLog& log = pythonLog();
    if (log.relay)
        log.relay->deliver();
    if (!log.retired.empty())
        freeRetiredRelays();
}

void printOrLog(LogLevel level, const std::string& line, const char* sourceFile, int sourceLine)
{
    if (logGoesToConsole())
        std::cout << line << std::endl;
    else
        logLine(level, line, sourceFile, sourceLine);
}

}  // namespace pyzendral
