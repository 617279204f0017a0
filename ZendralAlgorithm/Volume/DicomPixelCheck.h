#pragma once

#include <cstdint>
#include <string>

#include "Volume/DicomStructure.h"

// The image pixel module checked before any decoder sees the file. The decoder trusts
// these values (some wrong ones stop the process through its assertions, others make it
// write past its buffers), so each is checked against the others, against the pixel
// data's length and against the compressed codestream's own header.
namespace ZendralAlgorithm::dicom {

// The most bytes one file's decoded image (all frames) may take.
constexpr std::uint64_t kMaxDecodedImageBytes = 128ull << 20;
// The largest file handed to the decoder, which reads it whole: an image and its header.
constexpr std::uint64_t kMaxFileBytes = kMaxDecodedImageBytes + (16ull << 20);

// Why the file's pixels must not be decoded, as a phrase ("Samples per Pixel is 2"); empty
// when they may.
std::string pixelModuleFault(const PixelHeader& header);

// The same for a file whose structure walk is complete, its size included.
std::string decodeFault(const StructureCheck& check);

// "The pixel data of File [path] is refused: fault."
std::string decodeFaultMessage(const std::string& path, const std::string& fault);

}  // namespace ZendralAlgorithm::dicom
