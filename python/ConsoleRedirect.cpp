#include "ConsoleRedirect.h"

#include <pybind11/pybind11.h>

#include "LogCalls.h"

namespace py = pybind11;

namespace pyzendral {

namespace {

// Text for a stream without a binary buffer (a notebook's, for example). The
// progress bar's block character is the code page 936 pair 0xA8 0x80, which is
// not UTF-8.
py::str decodeForText(const std::string& bytes)
{
    const py::bytes raw(bytes);
    try {
        return raw.attr("decode")("utf-8");
    } catch (const py::error_already_set&) {
    }
    try {
        return raw.attr("decode")("gbk");
    } catch (const py::error_already_set&) {
    }
    return raw.attr("decode")("utf-8", "replace");
}

}  // namespace

PythonStreamBuffer::int_type PythonStreamBuffer::overflow(int_type c)
{
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        m_pending.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
}

std::streamsize PythonStreamBuffer::xsputn(const char* text, std::streamsize count)
{
    m_pending.append(text, static_cast<std::size_t>(count));
    return count;
}

int PythonStreamBuffer::sync()
{
    if (m_pending.empty())
        return 0;
    // A line flushed on a worker thread waits for the caller's next flush, which holds the GIL.
    if (!PyGILState_Check())
        return 0;
    try {
        py::object stream = py::module_::import("sys").attr(m_streamName);
        if (stream.is_none()) {
            m_pending.clear();
            return 0;
        }
        if (py::hasattr(stream, "buffer")) {
            stream.attr("flush")();  // text the caller wrote first stays first
            py::object buffer = stream.attr("buffer");
            buffer.attr("write")(py::bytes(m_pending));
            buffer.attr("flush")();
        } else {
            stream.attr("write")(decodeForText(m_pending));
            stream.attr("flush")();
        }
    } catch (const py::error_already_set& error) {
        m_pending.clear();
        // Python code that writes the text (a notebook's stream, a wrapper) runs the
        // signal handlers: a Ctrl-C raised there is handed back to the signal machinery,
        // so the next signal check, or the interpreter after this call, raises it.
        if (error.matches(PyExc_KeyboardInterrupt)) {
            PyErr_SetInterrupt();
            return 0;
        }
        // A broken Python stream must not take the computation down; the text is dropped.
        PyErr_Clear();
        return -1;
    }
    m_pending.clear();
    return 0;
}

ConsoleRedirect::ConsoleRedirect()
    : m_previousOut(std::cout.rdbuf(&m_out)), m_previousErr(std::cerr.rdbuf(&m_err))
{
}

ConsoleRedirect::~ConsoleRedirect()
{
    deliverWaitingLogLines();
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(m_previousOut);
    std::cerr.rdbuf(m_previousErr);
    std::cout.clear();
    std::cerr.clear();
}

}  // namespace pyzendral
