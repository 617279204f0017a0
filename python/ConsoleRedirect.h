#pragma once

#include <iostream>
#include <streambuf>
#include <string>

namespace pyzendral {

// A stream buffer that hands whatever it collects to Python's sys.stdout or
// sys.stderr on every flush: as bytes to the stream's binary buffer when it
// has one (so the bytes arrive unchanged), else as text.
class PythonStreamBuffer : public std::streambuf {
public:
    explicit PythonStreamBuffer(const char* streamName) : m_streamName(streamName) {}

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    const char* m_streamName;
    std::string m_pending;
};

// While alive, std::cout and std::cerr write through sys.stdout and sys.stderr,
// so the module's lines stay in order with the caller's own prints. Used as a
// call guard around every module function; the caller holds the GIL. On the way
// out it also hands log lines that waited for the GIL to the Python log handler.
class ConsoleRedirect {
public:
    ConsoleRedirect();
    ~ConsoleRedirect();
    ConsoleRedirect(const ConsoleRedirect&) = delete;
    ConsoleRedirect& operator=(const ConsoleRedirect&) = delete;

private:
    PythonStreamBuffer m_out{"stdout"};
    PythonStreamBuffer m_err{"stderr"};
    std::streambuf* m_previousOut;
    std::streambuf* m_previousErr;
};

}  // namespace pyzendral
