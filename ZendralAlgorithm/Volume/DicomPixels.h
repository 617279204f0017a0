#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace gdcm {
class PixelFormat;
}  // namespace gdcm

// A slice's pixels from stored elements to floats, one function per stage: the element
// type, the stored bits, the rescale to floats. The stages work on byte buffers.
namespace ZendralAlgorithm::dicom {

// Element type codes of the loader (not the raw-file dataFormat codes).
struct ElementType {
    enum : std::int32_t { Int8 = 0, Uint8, Int16, Uint16, Int32, Uint32, Float32, Float64, None = -1 };
};

std::int32_t elementTypeOf(const gdcm::PixelFormat& format);
// Bytes of one element; 0 for no valid type.
std::size_t elementBytes(std::int32_t code);
// Bits Allocated that an element type requires; 0 for no valid type.
std::uint16_t requiredBits(std::int32_t code);

// Whether GDCM's decoder may be given the data (see the source for why not always).
bool gdcmCleansBits(const gdcm::PixelFormat& format);

// Keeps the low bitsStored bits of count elements of bitsAllocated (8, 16 or 32) bits,
// sign-extended for signed data; false for another element width.
bool unpackStoredBits(unsigned char* bytes, std::size_t count, unsigned bitsAllocated, unsigned bitsStored,
                      bool isSigned);

// The float of every possible 8- or 16-bit element (empty for wider types).
std::vector<float> conversionTable(std::int32_t code, double slope, double intercept);

// count elements of type code to floats: value × slope + intercept in double precision,
// through the table for 8- and 16-bit elements when one is given (the same floats either way).
void convertSlice(std::int32_t code, const unsigned char* source, std::size_t count, double slope, double intercept,
                  const std::vector<float>& table, float* target);

// Stored values that mark voxels outside the image (Pixel Padding Value, up to Pixel Padding
// Range Limit), low to high inclusive. Integer elements only: float data has no stored values.
struct PaddingRange {
    std::int64_t low = 0;
    std::int64_t high = 0;
};

// The converted floats of a slice's voxels that are not padding.
struct SliceRange {
    float lowest = std::numeric_limits<float>::infinity();
    float highest = -std::numeric_limits<float>::infinity();
    std::size_t padded = 0;  // padding voxels
    bool any() const { return lowest <= highest; }
    void join(const SliceRange& other);
};

// The range of the converted floats (converted, from source by slope and intercept) of the
// count elements of type code that are not padding; NaNs are left out.
SliceRange measureSlice(std::int32_t code, const unsigned char* source, const float* converted, std::size_t count,
                        double slope, double intercept, const std::optional<PaddingRange>& padding);

// The floats of the padding voxels become value.
void fillPadding(std::int32_t code, const unsigned char* source, std::size_t count, const PaddingRange& padding,
                 float value, float* target);

// v -> lowest + highest - v: a MONOCHROME1 slice, whose larger values are darker, the other way up.
void invertSlice(float* values, std::size_t count, float lowest, float highest);

}  // namespace ZendralAlgorithm::dicom
