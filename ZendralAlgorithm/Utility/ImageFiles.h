#pragma once

#include <cstdint>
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

// What an image file is read for. Each use bounds the pixels a header may promise and
// the file's size (values and reasons in ImageFileCheck.cpp).
enum class ImageUse { Environment, Texture };
std::uint64_t maxImagePixels(ImageUse use);
std::uint64_t maxImageFileBytes(ImageUse use);

enum class ImageFormat { Unknown, Png, RadianceHdr, OpenExr, OtherStb };

// What the header promises, walked before any decoder sees the file: the size, the
// dimensions against the use's bounds, a PNG's chunks, a Radiance file's run-length
// scanlines (every run within its row, every byte present) and an EXR's attributes.
// Reads at most the file once and allocates nothing the file's size does not bound.
struct ImageFileCheck {
    bool ok = false;
    // Missing, of no known format, or cut short: the readers keep their own message for these.
    bool unreadable = false;
    ImageFormat format = ImageFormat::Unknown;
    std::uint64_t width = 0, height = 0;
    unsigned int channels = 0;  // an OpenEXR file's full-resolution half and float channels
    std::string problem;  // one line naming the file, when not ok
};
ImageFileCheck checkImageFile(const std::string& path, ImageUse use);

// While one lives on this thread, the functions here keep their error line in `message`
// instead of logging it: a caller with a better line (one naming the file) writes that alone.
class ImageReadFailure {
public:
    ImageReadFailure();
    ~ImageReadFailure();
    ImageReadFailure(const ImageReadFailure&) = delete;
    ImageReadFailure& operator=(const ImageReadFailure&) = delete;
    std::string message;

private:
    std::string* m_outer;
};

// Readers check the file first (the 8-bit ones as textures, the float ones as
// environment images): a file beyond the bounds is one line naming it.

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
