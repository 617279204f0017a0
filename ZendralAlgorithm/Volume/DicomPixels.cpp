#include "Volume/DicomPixels.h"

#include <gdcmPixelFormat.h>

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


}  // namespace ZendralAlgorithm::dicom
