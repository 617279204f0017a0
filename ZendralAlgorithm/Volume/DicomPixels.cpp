#include "Volume/DicomPixels.h"

#include <gdcmPixelFormat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

namespace ZendralAlgorithm::dicom {

namespace {

// Keeps the low Bits Stored bits, sign-extended for signed data. High Bit is taken as
// Bits Stored − 1, as GDCM's reader does.
template <class Unsigned>
void unpackStoredBitsOf(unsigned char* bytes, std::size_t count, unsigned bitsStored, bool isSigned)
{
    constexpr unsigned width = sizeof(Unsigned) * 8;
    if (bitsStored == 0 || bitsStored > width)
        bitsStored = width;
    if (bitsStored == width)
        return;  // the stored values are the elements
    const Unsigned mask = bitsStored == width ? Unsigned(~Unsigned(0)) : Unsigned((Unsigned(1) << bitsStored) - 1);
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char* at = bytes + i * sizeof(Unsigned);
        Unsigned value;
        std::memcpy(&value, at, sizeof(Unsigned));
        value &= mask;
        if (isSigned && bitsStored < width && ((value >> (bitsStored - 1)) & 1u))
            value = Unsigned(value | Unsigned(~mask));
        std::memcpy(at, &value, sizeof(Unsigned));
    }
}

template <class T>
void convertSliceOf(const unsigned char* source, std::size_t count, double slope, double intercept, float* target)
{
    for (std::size_t i = 0; i < count; ++i) {
        T value;
        std::memcpy(&value, source + i * sizeof(T), sizeof(T));
        target[i] = static_cast<float>(static_cast<double>(value) * slope + intercept);
    }
}

// 8- and 16-bit elements: every possible value is converted once, in double precision,
// and each voxel looks its value up (the same float as converting it on its own).
template <class T>
std::vector<float> conversionTableOf(double slope, double intercept)
{
    using Index = std::make_unsigned_t<T>;
    std::vector<float> table(std::size_t(std::numeric_limits<Index>::max()) + 1);
    for (std::int64_t v = std::numeric_limits<T>::min(); v <= std::numeric_limits<T>::max(); ++v)
        table[static_cast<Index>(static_cast<T>(v))] = static_cast<float>(static_cast<double>(v) * slope + intercept);
    return table;
}

template <class T>
void convertByTable(const unsigned char* source, std::size_t count, const float* table, float* target)
{
    using Index = std::make_unsigned_t<T>;
    for (std::size_t i = 0; i < count; ++i) {
        Index value;
        std::memcpy(&value, source + i * sizeof(T), sizeof(T));
        target[i] = table[value];
    }
}

// The padding range in the element's own type; none when no element can lie in it.
template <class T>
bool typedRange(const PaddingRange& padding, T& low, T& high)
{
    const std::int64_t min = std::numeric_limits<T>::min(), max = std::numeric_limits<T>::max();
    if (padding.high < min || padding.low > max)
        return false;
    low = static_cast<T>(std::max(padding.low, min));
    high = static_cast<T>(std::min(padding.high, max));
    return true;
}

// The rescale is monotonic, so the extremes of the stored values that are not padding convert
// to the extremes of their floats. Integer extremes vectorise where float ones do not, and
// only with the padding test as a bit mask (GCC gives up on the selects of a bool).
template <class T>
SliceRange measurePaddedOf(const unsigned char* source, std::size_t count, double slope, double intercept,
                           const std::optional<PaddingRange>& padding)
{
    using U = std::make_unsigned_t<T>;
    T low = 1, high = 0;  // matches nothing
    if (padding && !typedRange(*padding, low, high))
        low = 1, high = 0;
    // One unsigned comparison: value - low wraps past the span for values below low.
    const U span = low <= high ? U(U(high) - U(low)) : U(0);
    const bool none = low > high;
    constexpr T top = std::numeric_limits<T>::max(), bottom = std::numeric_limits<T>::min();
    T smallest = top, largest = bottom;
    std::uint32_t padded = 0;  // Rows × Columns fits
    for (std::size_t i = 0; i < count; ++i) {
        T value;
        std::memcpy(&value, source + i * sizeof(T), sizeof(T));
        const T pad = T(!none & (U(U(value) - U(low)) <= span));
        padded += std::uint32_t(pad);
        const T mask = T(-pad);  // all ones for padding
        const T forSmallest = T((value & ~mask) | (top & mask));
        const T forLargest = T((value & ~mask) | (bottom & mask));
        smallest = forSmallest < smallest ? forSmallest : smallest;
        largest = forLargest > largest ? forLargest : largest;
    }
    SliceRange range;
    range.padded = padded;
    if (padded == count)
        return range;
    // The conversion's own expression, so the floats are those of the voxels.
    const float a = static_cast<float>(static_cast<double>(smallest) * slope + intercept);
    const float b = static_cast<float>(static_cast<double>(largest) * slope + intercept);
    range.lowest = std::min(a, b);
    range.highest = std::max(a, b);
    return range;
}

template <class T>
void fillPaddingOf(const unsigned char* source, std::size_t count, const PaddingRange& padding, float value,
                   float* target)
{
    T low, high;
    if (!typedRange(padding, low, high))
        return;
    for (std::size_t i = 0; i < count; ++i) {
        T stored;
        std::memcpy(&stored, source + i * sizeof(T), sizeof(T));
        target[i] = stored >= low && stored <= high ? value : target[i];
    }
}

}  // namespace

std::int32_t elementTypeOf(const gdcm::PixelFormat& format)
{
    switch (format.GetScalarType()) {
    case gdcm::PixelFormat::INT8: return ElementType::Int8;
    case gdcm::PixelFormat::UINT8: return ElementType::Uint8;
    case gdcm::PixelFormat::INT16: return ElementType::Int16;
    case gdcm::PixelFormat::UINT16: return ElementType::Uint16;
    case gdcm::PixelFormat::INT32: return ElementType::Int32;
    case gdcm::PixelFormat::UINT32: return ElementType::Uint32;
    case gdcm::PixelFormat::FLOAT32: return ElementType::Float32;
    case gdcm::PixelFormat::FLOAT64: return ElementType::Float64;
    default: return ElementType::None;
    }
}

std::size_t elementBytes(std::int32_t code)
{
    switch (code) {
    case ElementType::Int8:
    case ElementType::Uint8: return 1;
    case ElementType::Int16:
    case ElementType::Uint16: return 2;
    case ElementType::Int32:
    case ElementType::Uint32:
    case ElementType::Float32: return 4;
    case ElementType::Float64: return 8;
    default: return 0;
    }
}

// Bits Allocated that an element type requires; 0 for no valid type.
std::uint16_t requiredBits(std::int32_t code)
{
    return static_cast<uint16_t>(elementBytes(code) * 8);
}

// GDCM's decoder aborts on data whose Bits Stored is below Bits Allocated unless the
// elements are 16 bits wide, and cleans 16-bit elements through a stream one value at a
// time; uncompressed single-sample data is therefore unpacked here.
bool gdcmCleansBits(const gdcm::PixelFormat& format)
{
    return format.GetBitsAllocated() == 16 || format.GetBitsAllocated() == format.GetBitsStored();
}

bool unpackStoredBits(unsigned char* bytes, std::size_t count, unsigned bitsAllocated, unsigned bitsStored,
                      bool isSigned)
{
    switch (bitsAllocated) {
    case 8: unpackStoredBitsOf<std::uint8_t>(bytes, count, bitsStored, isSigned); return true;
    case 16: unpackStoredBitsOf<std::uint16_t>(bytes, count, bitsStored, isSigned); return true;
    case 32: unpackStoredBitsOf<std::uint32_t>(bytes, count, bitsStored, isSigned); return true;
    default: return false;
    }
}

std::vector<float> conversionTable(std::int32_t code, double slope, double intercept)
{
    switch (code) {
    case ElementType::Int8: return conversionTableOf<int8_t>(slope, intercept);
    case ElementType::Uint8: return conversionTableOf<uint8_t>(slope, intercept);
    case ElementType::Int16: return conversionTableOf<int16_t>(slope, intercept);
    case ElementType::Uint16: return conversionTableOf<uint16_t>(slope, intercept);
    default: return {};
    }
}

void convertSlice(std::int32_t code, const unsigned char* source, std::size_t count, double slope, double intercept,
                  const std::vector<float>& table, float* target)
{
    if (table.empty()) {
        switch (code) {
        case ElementType::Int8: convertSliceOf<int8_t>(source, count, slope, intercept, target); return;
        case ElementType::Uint8: convertSliceOf<uint8_t>(source, count, slope, intercept, target); return;
        case ElementType::Int16: convertSliceOf<int16_t>(source, count, slope, intercept, target); return;
        case ElementType::Uint16: convertSliceOf<uint16_t>(source, count, slope, intercept, target); return;
        default: break;
        }
    }
    switch (code) {
    case ElementType::Int8:
    case ElementType::Uint8: convertByTable<uint8_t>(source, count, table.data(), target); break;
    case ElementType::Int16:
    case ElementType::Uint16: convertByTable<uint16_t>(source, count, table.data(), target); break;
    case ElementType::Int32: convertSliceOf<int32_t>(source, count, slope, intercept, target); break;
    case ElementType::Uint32: convertSliceOf<uint32_t>(source, count, slope, intercept, target); break;
    case ElementType::Float32: convertSliceOf<float>(source, count, slope, intercept, target); break;
    case ElementType::Float64: convertSliceOf<double>(source, count, slope, intercept, target); break;
    default: break;
    }
}

void SliceRange::join(const SliceRange& other)
{
    lowest = std::min(lowest, other.lowest);
    highest = std::max(highest, other.highest);
    padded += other.padded;
}

SliceRange measureSlice(std::int32_t code, const unsigned char* source, const float* converted, std::size_t count,
                        double slope, double intercept, const std::optional<PaddingRange>& padding)
{
    switch (code) {
    case ElementType::Int8: return measurePaddedOf<std::int8_t>(source, count, slope, intercept, padding);
    case ElementType::Uint8: return measurePaddedOf<std::uint8_t>(source, count, slope, intercept, padding);
    case ElementType::Int16: return measurePaddedOf<std::int16_t>(source, count, slope, intercept, padding);
    case ElementType::Uint16: return measurePaddedOf<std::uint16_t>(source, count, slope, intercept, padding);
    case ElementType::Int32: return measurePaddedOf<std::int32_t>(source, count, slope, intercept, padding);
    case ElementType::Uint32: return measurePaddedOf<std::uint32_t>(source, count, slope, intercept, padding);
    default: break;  // float elements: no stored padding
    }
    SliceRange range;
    for (std::size_t i = 0; i < count; ++i) {
        // NaN fails both comparisons.
        if (converted[i] < range.lowest)
            range.lowest = converted[i];
        if (converted[i] > range.highest)
            range.highest = converted[i];
    }
    return range;
}

void fillPadding(std::int32_t code, const unsigned char* source, std::size_t count, const PaddingRange& padding,
                 float value, float* target)
{
    switch (code) {
    case ElementType::Int8: fillPaddingOf<std::int8_t>(source, count, padding, value, target); break;
    case ElementType::Uint8: fillPaddingOf<std::uint8_t>(source, count, padding, value, target); break;
    case ElementType::Int16: fillPaddingOf<std::int16_t>(source, count, padding, value, target); break;
    case ElementType::Uint16: fillPaddingOf<std::uint16_t>(source, count, padding, value, target); break;
    case ElementType::Int32: fillPaddingOf<std::int32_t>(source, count, padding, value, target); break;
    case ElementType::Uint32: fillPaddingOf<std::uint32_t>(source, count, padding, value, target); break;
    default: break;
    }
}

void invertSlice(float* values, std::size_t count, float lowest, float highest)
{
    const double sum = static_cast<double>(lowest) + static_cast<double>(highest);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<float>(sum - static_cast<double>(values[i]));
}

}  // namespace ZendralAlgorithm::dicom
