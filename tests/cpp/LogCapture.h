#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// The console log as the tests read it: standard output captured around an
// action and split into log lines (coloured label, message, " in ", source
// file, " at line ", number). Anything else in the output fails the test.
namespace testlog {

struct LogLine {
    char severity;        // 'E', 'W' or 'I'
    std::string message;  // without colours and location; may hold newlines of its own
    std::string file;     // the source file the line names

    // "Error", "Warning" or "Info".
    std::string label() const
    {
        return severity == 'E' ? "Error" : severity == 'W' ? "Warning" : "Info";
    }
    // Label and message, e.g. "Error: invalid fov in CameraPreset".
    std::string text() const { return label() + ": " + message; }
};

// Splits output into log lines. A line that is not a well-formed log line, or
// output that does not end with a newline, fails the test.
inline std::vector<LogLine> parseLog(const std::string& text)
{
    static const std::regex pattern("\x1b\\[(?:(1;31)mError: \x1b\\[0m|(1;34)mWarning: \x1b\\[m|(1;32)mInfo: \x1b\\[m)"
                                    "([\\s\\S]*) in (\\S+) at line \\d+");
    std::vector<std::string> rows;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        rows.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    if (!text.empty() && text.back() != '\n')
        ADD_FAILURE() << "output does not end with a newline: " << text;

    const auto startsLogLine = [](const std::string& row) { return !row.empty() && row[0] == '\x1b'; };
    std::vector<LogLine> lines;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string line = rows[i];
        std::smatch m;
        // A message with a newline of its own (the image loader writes one) continues
        // on the following rows, up to the row that starts the next log line.
        bool matched = std::regex_match(line, m, pattern);
        while (!matched && startsLogLine(line) && i + 1 < rows.size() && !startsLogLine(rows[i + 1])) {
            line += "\n" + rows[++i];
            matched = std::regex_match(line, m, pattern);
        }
        if (!matched) {
            ADD_FAILURE() << "not a log line: " << line;
            continue;
        }
        const char severity = m[1].matched ? 'E' : m[2].matched ? 'W' : 'I';
        lines.push_back({severity, m[4].str(), m[5].str()});
    }
    return lines;
}

// The raw standard output of action.
template <class F>
std::string captureOutput(F&& action)
{
    testing::internal::CaptureStdout();
    std::forward<F>(action)();
    return testing::internal::GetCapturedStdout();
}

// The log lines action writes.
template <class F>
std::vector<LogLine> capture(F&& action)
{
    return parseLog(captureOutput(std::forward<F>(action)));
}

// Runs action without echoing its output (set-up steps whose lines are not under test)
// and passes its result on.
template <class F>
auto quietly(F&& action)
{
    testing::internal::CaptureStdout();
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        std::forward<F>(action)();
        testing::internal::GetCapturedStdout();
    } else {
        auto result = std::forward<F>(action)();
        testing::internal::GetCapturedStdout();
        return result;
    }
}

// Exactly one line, an error with this message.
inline void expectError(const std::vector<LogLine>& lines, const std::string& message, const std::string& context = "")
{
    ASSERT_EQ(lines.size(), 1u) << context;
    EXPECT_EQ(lines[0].severity, 'E') << context;
    EXPECT_EQ(lines[0].message, message) << context;
}

// check() passes without a line when error is empty, and otherwise fails with exactly that error line.
template <class Check>
void expectCheck(Check&& check, const std::string& error, const std::string& context)
{
    bool ok = false;
    const std::vector<LogLine> lines = capture([&] { ok = check(); });
    EXPECT_EQ(ok, error.empty()) << context;
    if (error.empty())
        EXPECT_TRUE(lines.empty()) << context;
    else
        expectError(lines, error, context);
}

// "Error: message"-style texts, in order.
inline std::vector<std::string> texts(const std::vector<LogLine>& lines)
{
    std::vector<std::string> out;
    for (const LogLine& line : lines)
        out.push_back(line.text());
    return out;
}

// The bare messages, in order.
inline std::vector<std::string> messages(const std::vector<LogLine>& lines)
{
    std::vector<std::string> out;
    for (const LogLine& line : lines)
        out.push_back(line.message);
    return out;
}

// The bare messages of the given severities (e.g. "EW" for errors and warnings), in order.
inline std::vector<std::string> messages(const std::vector<LogLine>& lines, std::string_view severities)
{
    std::vector<std::string> out;
    for (const LogLine& line : lines) {
        if (severities.find(line.severity) != std::string_view::npos)
            out.push_back(line.message);
    }
    return out;
}

inline std::vector<std::string> messages(const std::vector<LogLine>& lines, char severity)
{
    return messages(lines, std::string_view(&severity, 1));
}

template <class F>
std::vector<std::string> textsOf(F&& action)
{
    return texts(capture(std::forward<F>(action)));
}

template <class F>
std::vector<std::string> messagesOf(F&& action)
{
    return messages(capture(std::forward<F>(action)));
}

// The messages of action's lines, every one of which must be an error.
template <class F>
std::vector<std::string> errorsOf(F&& action)
{
    std::vector<std::string> out;
    for (const LogLine& line : capture(std::forward<F>(action))) {
        if (line.severity == 'E')
            out.push_back(line.message);
        else
            ADD_FAILURE() << "unexpected line: " << line.text();
    }
    return out;
}

// A preset (or any object that logs its lifecycle) made and destroyed without output.
template <class T>
std::unique_ptr<T> makeQuietly()
{
    return quietly([] { return std::make_unique<T>(); });
}

template <class T>
void destroyQuietly(std::unique_ptr<T>& object)
{
    quietly([&] { object.reset(); });
}

}  // namespace testlog
