/*
 * Turns the raw bytes of DICOM elements in a GDCM data set into numbers and text. valueOf finds an
 * element and passes a non-owning view of its bytes to the byte-level parsers: parseDecimals,
 * parseUint16 and trimText. The read functions combine the two steps, giving none or an empty
 * string when the element is missing, empty or unparsable. The position and orientation readers
 * also go through finiteDecimals, which requires every requested value to be present and finite.
 */
#include "Volume/DicomValues.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ZendralAlgorithm::dicom {

std::vector<double> parseDecimals(std::string_view value, std::size_t count)
{
    std::vector<double> numbers;
    const char* p = value.data();
    const char* end = p + value.size();
    // Each pass reads one number and then steps over one separator character of any kind. With
    // count 0 nothing is read. For "1.5\-2" and count 2 the result is {1.5, -2}.
    while (numbers.size() < count && p < end) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v'))
            ++p;
        // std::from_chars accepts a leading minus but neither a plus nor whitespace, hence the
        // manual skips.
        if (p < end && *p == '+')
            ++p;
        double number = 0.0;
        const auto [next, error] = std::from_chars(p, end, number);
        // A value that is not a number ends the list, and the numbers read before it are kept.
        if (error != std::errc())
            break;
        numbers.push_back(number);
        p = next;
        while (p < end && *p == ' ')
            ++p;
        if (p < end)
            ++p;  // the separator
    }
    return numbers;
}

std::optional<std::uint16_t> parseUint16(std::string_view value)
{
    if (value.size() < 2)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
    // For example, the bytes 0x00 0x02 give 512.
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::string trimText(std::string_view value)
{
    const auto blank = [](char c) { return c == ' ' || c == '\0'; };
    while (!value.empty() && blank(value.back()))
        value.remove_suffix(1);
    while (!value.empty() && blank(value.front()))
        value.remove_prefix(1);
    return std::string(value);
}

std::optional<std::string_view> valueOf(const gdcm::DataSet& dataSet, const gdcm::Tag& tag)
{
    if (!dataSet.FindDataElement(tag))
        return std::nullopt;
    const gdcm::DataElement& element = dataSet.GetDataElement(tag);
    if (element.IsEmpty())
        return std::nullopt;
    const gdcm::ByteValue* value = element.GetByteValue();
    if (!value)
        return std::nullopt;
    // The view does not own the bytes, so it is only usable while the data set's element is.
    return std::string_view(value->GetPointer(), value->GetLength());
}

std::optional<std::uint16_t> readUint16(const gdcm::DataSet& dataSet, const gdcm::Tag& tag)
{
    const auto value = valueOf(dataSet, tag);
    return value ? parseUint16(*value) : std::nullopt;
}

std::optional<double> readDecimal(const gdcm::DataSet& dataSet, const gdcm::Tag& tag)
{
    const auto value = valueOf(dataSet, tag);
    // Only the first number is parsed, so "1\2" gives 1.
    const std::vector<double> numbers = value ? parseDecimals(*value, 1) : std::vector<double>{};
    if (numbers.empty())
        return std::nullopt;
    return numbers[0];
}

std::string readText(const gdcm::DataSet& dataSet, const gdcm::Tag& tag)
{
    const auto value = valueOf(dataSet, tag);
    return value ? trimText(*value) : std::string();
}

namespace {

// count finite decimals of the element, or none.
std::optional<std::vector<double>> finiteDecimals(const gdcm::DataSet& dataSet, const gdcm::Tag& tag,
                                                  std::size_t count)
{
    const auto value = valueOf(dataSet, tag);
    if (!value)
        return std::nullopt;
    std::vector<double> numbers = parseDecimals(*value, count);
    // from_chars also parses inf and nan, so reaching count still needs the finiteness test.
    if (numbers.size() < count || !std::all_of(numbers.begin(), numbers.end(), [](double v) { return std::isfinite(v); }))
        return std::nullopt;
    return numbers;
}

}  // namespace

std::optional<std::array<double, 2>> readPixelSpacing(const gdcm::DataSet& dataSet)
{
    const auto value = valueOf(dataSet, TagPixelSpacing);
    const std::vector<double> numbers = value ? parseDecimals(*value, 2) : std::vector<double>{};
    if (numbers.empty())
        return std::nullopt;
    // A single value such as "0.7" gives {0.7, 0.7}.
    return std::array<double, 2>{numbers[0], numbers.size() > 1 ? numbers[1] : numbers[0]};
}

std::optional<Vector3d> readPosition(const gdcm::DataSet& dataSet)
{
    const auto p = finiteDecimals(dataSet, TagImagePosition, 3);
    if (!p || !std::all_of(p->begin(), p->end(), [](double v) { return std::fabs(v) <= kMaxPatientDistance; }))
        return std::nullopt;
    return Vector3d{(*p)[0], (*p)[1], (*p)[2]};
}

std::optional<std::array<double, 6>> readOrientation(const gdcm::DataSet& dataSet)
{
    const auto o = finiteDecimals(dataSet, TagImageOrientation, 6);
    if (!o)
        return std::nullopt;
    return std::array<double, 6>{(*o)[0], (*o)[1], (*o)[2], (*o)[3], (*o)[4], (*o)[5]};
}

}  // namespace ZendralAlgorithm::dicom
