#pragma once

#include <cstddef>
#include <cstdint>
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
// through the table for 8- and 16-bit elements.
void convertSlice(std::int32_t code, const unsigned char* source, std::size_t count, double slope, double intercept,
                  const std::vector<float>& table, float* target);

}  // namespace ZendralAlgorithm::dicom
