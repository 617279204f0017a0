#pragma once

#include <initializer_list>
#include <span>
#include <string>

namespace ZendralAlgorithm {

// Equal lengths and equal bytes, or equal after upper-casing each byte when not case-sensitive.
bool stringEquals(const std::string& a, const std::string& b, bool caseSensitive);

// The position of name in list, ignoring case, or -1 when it is not there.
inline int indexOfIgnoringCase(const std::string& name, std::span<const char* const> list)
{
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (stringEquals(name, list[i], false))
            return static_cast<int>(i);
    }
    return -1;
}

inline int indexOfIgnoringCase(const std::string& name, std::initializer_list<const char*> list)
{
    return indexOfIgnoringCase(name, std::span<const char* const>(list.begin(), list.size()));
}

bool endsWith(const std::string& text, const std::string& suffix);

// The leading number of text by the strtod rules. Throws std::invalid_argument
// ("invalid stod argument") when no number starts the text and std::out_of_range
// ("stod argument out of range") when it lies outside the range of a double.
double parseDouble(const std::string& text);

}  // namespace ZendralAlgorithm
