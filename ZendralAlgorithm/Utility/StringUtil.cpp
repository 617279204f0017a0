/*
 * String helpers: equality that can ignore case byte by byte, a suffix test, and a strtod parser
 * that throws std::stod's exceptions but leaves errno as the caller had it.
 */
#include "Utility/StringUtil.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace ZendralAlgorithm {

bool stringEquals(const std::string& a, const std::string& b, bool caseSensitive)
{
    if (a.size() != b.size())
        return false;
    if (caseSensitive)
        return a == b;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The cast avoids passing a negative char to toupper, which is undefined.
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

double parseDouble(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const int savedErrno = errno;
    // Cleared so that only a range error from this strtod is seen.
    errno = 0;
    const double value = std::strtod(begin, &end);
    const bool outOfRange = errno == ERANGE;
    errno = savedErrno;
    // No digits were consumed, as for "" or "abc".
    if (end == begin)
        throw std::invalid_argument("invalid stod argument");
    // ERANGE also comes on underflow, so "1e-400" throws as "1e999" does.
    if (outOfRange)
        throw std::out_of_range("stod argument out of range");
    return value;
}

}  // namespace ZendralAlgorithm
