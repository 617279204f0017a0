#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Utility/Spectrum.h"

// Image files on the host: PNG writers, 8-bit and float readers, float RGBA
// resampling. Images are row-major, first row first, channels interleaved;
// nothing is flipped. Failures write one error line and return false / null.
namespace ZendralAlgorithm {

// PNG writers. A failed write leaves no file behind.
bool savePngRGBA8(std::string path, const unsigned char* pixels, unsigned int width, unsigned int height);
// 1 to 4 interleaved byte channels; 1 to 3 are expanded to RGBA first.
bool savePngChannels(std::string path, const unsigned char* data, unsigned int width, unsigned int height,
                     unsigned int channels);
// One float plane per channel, clamped to [0, 1] and scaled by 255.9.
bool savePngFromPlanes(std::string path, const std::vector<const float*>& planes, unsigned int width,
                       unsigned int height);
// Colour planes min-max normalised together; a fourth plane is written as is.
bool savePngNormalized(std::string path, const std::vector<const float*>& planes, unsigned int width,
                       unsigned int height);
// Interleaved float channels through the curve 1 - exp(-v / (1 - exposure)).
bool savePngExposure(std::string path, const float* pixels, unsigned int width, unsigned int height,
                     unsigned int channels, float exposure);

// 8-bit readers (stb_image formats).
std::unique_ptr<unsigned char[]> loadImageRGBA8(std::string path, unsigned int& width, unsigned int& height);
std::unique_ptr<unsigned char[]> loadImageGray8(std::string path, unsigned int& width, unsigned int& height);

// Float RGBA readers; an image larger than maxWidth x maxHeight is resampled
// down to fit, each axis on its own.
std::unique_ptr<Spectrum4[]> loadImageRGBAFloat(std::string path, unsigned int& width, unsigned int& height,
                                                unsigned int maxWidth, unsigned int maxHeight);
std::unique_ptr<Spectrum4[]> loadHdrImageRGBAFloat(std::string path, unsigned int& width, unsigned int& height,
                                                   unsigned int maxWidth, unsigned int maxHeight);
// The first three half or float channels in channel-list (name) order, alpha 0.
std::unique_ptr<Spectrum4[]> loadExrImageRGBAFloat(std::string path, unsigned int& width, unsigned int& height,
                                                   unsigned int maxWidth, unsigned int maxHeight);

// Linear float resample with straight alpha and clamped edges: Catmull-Rom
// along an axis that grows or keeps its size, Mitchell along one that shrinks.
std::unique_ptr<Spectrum4[]> resizeRGBAFloat(const Spectrum4* pixels, unsigned int width, unsigned int height,
                                             unsigned int newWidth, unsigned int newHeight);

}  // namespace ZendralAlgorithm
