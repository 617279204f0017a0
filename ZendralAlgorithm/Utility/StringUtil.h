#pragma once

#include <string>

namespace ZendralAlgorithm {

// Equal lengths and equal bytes, or equal after upper-casing each byte when not case-sensitive.
bool stringEquals(const std::string& a, const std::string& b, bool caseSensitive);

bool endsWith(const std::string& text, const std::string& suffix);

// The leading number of text by the strtod rules. Throws std::invalid_argument
// ("invalid stod argument") when no number starts the text and std::out_of_range
// ("stod argument out of range") when it lies outside the range of a double.
double parseDouble(const std::string& text);

}  // namespace ZendralAlgorithm
