/*
 * Checks one Python value against a field's type string, range and choices, and turns it into the
 * flat numbers or the text that a Field setter takes. readValue splits the type into its base, its
 * fixed count and a list suffix. readGroup reads one group of the fixed count, and readScalar
 * checks each scalar in it. The first failure returns its message and nothing more is read, and
 * fill in the header puts the table and key in front of that message.
 */
#include "SceneDescriptionField.h"

#include <cmath>

#include "Utility/StringUtil.h"

namespace py = pybind11;

namespace pyzendral {

namespace {

// Open bounds print as -inf and inf; others go through Python's float text, so (0, 0.999) reads
// "0.0 .. 0.999".
std::string rangeText(double lo, double hi)
{
    std::string range = lo == -kAny ? std::string("-inf") : py::str(py::float_(lo)).cast<std::string>();
    return range + " .. " + (hi == kAny ? std::string("inf") : py::str(py::float_(hi)).cast<std::string>());
}

// One scalar of the base type ("float", "int" or "bool") appended to numbers.
std::string readScalar(const py::handle& item, const std::string& base, double lo, double hi, std::vector<double>& numbers)
{
    // Only a real Python bool is taken here; the integers 1 and 0 are refused.
    if (base == "bool") {
        if (!py::isinstance<py::bool_>(item))
            return "expected true or false";
        numbers.push_back(item.cast<bool>() ? 1.0 : 0.0);
        return "";
    }
    const bool isInt = base == "int";
    // Bool is tested first because a Python bool is also an int, so True would otherwise pass as
    // 1. Int fields refuse floats such as 2.0, while float fields take ints.
    if (py::isinstance<py::bool_>(item) || !(py::isinstance<py::int_>(item) || (!isInt && py::isinstance<py::float_>(item))))
        return isInt ? "expected an integer" : "expected a number";
    const double v = item.cast<double>();
    // isfinite is needed even for open ranges: NaN fails every comparison with lo and hi, so it
    // would otherwise pass.
    if (!std::isfinite(v) || v < lo || v > hi)
        return "value out of range: " + py::str(item).cast<std::string>() + " is not within " + rangeText(lo, hi);
    numbers.push_back(v);
    return "";
}

bool isList(const py::handle& value) { return py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value); }

// count scalars (one when count is 0) of the base type.
std::string readGroup(const py::handle& value, const std::string& base, std::size_t count, double lo, double hi,
                      std::vector<double>& numbers)
{
    if (count == 0)
        return readScalar(value, base, lo, hi, numbers);
    const std::string what = base == "bool" ? " values" : " numbers";
    if (!isList(value))
        return "expected a list of " + std::to_string(count) + what;
    const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
    // The length must match exactly: a float[3] field given two numbers gets "expected 3 numbers,
    // got 2".
    if (items.size() != count)
        return "expected " + std::to_string(count) + what + ", got " + std::to_string(items.size());
    for (const py::handle item : items) {
        const std::string error = readScalar(item, base, lo, hi, numbers);
        if (!error.empty())
            return error;
    }
    return "";
}

}  // namespace

std::string readValue(const py::handle& value, const std::string& type, double lo, double hi,
                      const std::vector<std::string>& choices, std::vector<double>& numbers, std::string& text)
{
    if (type == "string") {
        if (!py::isinstance<py::str>(value))
            return "expected a string";
        text = value.cast<std::string>();
        // No choices means any string is accepted. The text keeps the caller's spelling, not the
        // spelling of the matching choice.
        bool known = choices.empty();
        for (const std::string& c : choices)
            known = known || ZendralAlgorithm::stringEquals(text, c, false);
        if (!known) {
            std::string names;
            for (const std::string& c : choices)
                names += (names.empty() ? "\"" : ", \"") + c + "\"";
            return "expected one of " + names + ", got \"" + text + "\"";
        }
        return "";
    }
    // For example, "float[3][]" gives variable, base "float" and count 3; "float[]" gives variable
    // with count 0; "int[3]" is fixed with count 3.
    const bool variable = type.size() > 2 && type.compare(type.size() - 2, 2, "[]") == 0;
    const std::string fixed = variable ? type.substr(0, type.size() - 2) : type;
    const std::size_t bracket = fixed.find('[');
    const std::string base = fixed.substr(0, bracket);
    const std::size_t count = bracket == std::string::npos ? 0 : std::stoul(fixed.substr(bracket + 1));
    if (!variable)
        return readGroup(value, base, count, lo, hi, numbers);
    if (!isList(value))
        return count ? "expected a list of lists of " + std::to_string(count) + " numbers" : "expected a list of numbers";
    // Every entry is read into the same numbers, so [[1,2,3],[4,5,6]] for float[3][] gives six
    // numbers and an empty list gives none.
    for (const py::handle item : py::reinterpret_borrow<py::sequence>(value)) {
        const std::string error = readGroup(item, base, count, lo, hi, numbers);
        if (!error.empty())
            return error;
    }
    return "";
}

}  // namespace pyzendral
