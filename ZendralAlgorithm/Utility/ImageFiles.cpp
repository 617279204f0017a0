/*
 * Converts images between files and memory: it saves 8-bit or float pixel data as RGBA PNG files,
 * loads stb-readable and OpenEXR images into byte or float RGBA arrays, and resizes float RGBA
 * images. Every save expands its data to four channels and ends in writePngRGBA, which writes a
 * temporary file and renames it into place. The stb-based loaders run passesCheck and then
 * decodeImage, and the float loaders then shrink oversized results through fitIntoLimit and
 * resizeRGBAFloat. Errors pass through reportFailure, which either logs them or, while an
 * ImageReadFailure lives on the calling thread, stores the latest message in it.
 */
#include "Utility/ImageFiles.h"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>
#include <type_traits>

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfThreading.h>

#include "Utility/HostArray.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

namespace {

// These are the exact texts an ImageReadFailure receives, so changing one changes what callers
// capturing errors see.
constexpr const char* kNoMemory = "Unable to apply for sufficient memory.";
constexpr const char* kNoData = "No data available for writing.";
constexpr const char* kTooManyChannels = "Saving over 4 channel image data is not supported.";
constexpr const char* kSaveFailed = "Failed to save png file";
constexpr const char* kLoadFailed = "Error in loading the image";
constexpr const char* kBadLimits = "maxWidth and maxHeight must greater than 0";
constexpr const char* kResizeFailed = "Unable to resize.";

// This is the per-thread target for error text, installed by ImageReadFailure; null sends reports
// to the log instead.
thread_local std::string* t_failure = nullptr;

// An error line, or the message kept by the caller's ImageReadFailure.
void reportFailure(const std::string& message)
{
    // Only the latest message survives, because each report overwrites the stored string.
    if (t_failure)
        *t_failure = message;
    else
        ZLOG_ERROR(message);
}

// count * a * b elements, or false when that does not fit into memory sizes.
bool elementCount(std::size_t a, std::size_t b, std::size_t perPixel, std::size_t& count)
{
    // The check for a*b overflow comes first; with a == 0 the product is 0 and any b passes.
    if (a != 0 && b > SIZE_MAX / a)
        return false;
    const std::size_t pixels = a * b;
    // The extra division by 16 keeps count * 16 inside size_t, so byte sizes for elements of up to
    // 16 bytes cannot overflow; perPixel 0 yields count 0.
    if (perPixel != 0 && pixels > SIZE_MAX / perPixel / 16)
        return false;
    count = pixels * perPixel;
    return true;
}

// It returns null and reports kNoMemory both when the size overflows and when allocateHostArray
// gives null, so callers only test the pointer.
template <class T>
std::unique_ptr<T[]> allocateArray(std::size_t width, std::size_t height, std::size_t perPixel)
{
    std::size_t count = 0;
    std::unique_ptr<T[]> array;
    if (elementCount(width, height, perPixel, count))
        array = allocateHostArray<T>(count);
    if (!array)
        reportFailure(kNoMemory);
    return array;
}

// The integer part of v as its low 8 bits. Values outside the int range and
// NaN give 0, which is what the x86 truncation yields for them.
unsigned char lowByte(double v)
{
    // The negated range test also rejects NaN, since any comparison with NaN is false. Example:
    // 300.7 truncates to 300, whose low byte is 44; -1.5 becomes -1, giving 255.
    if (!(v > -2147483649.0 && v < 2147483648.0))
        return 0;
    return static_cast<unsigned char>(static_cast<long long>(v));
}

// It holds the buffer stb returns and frees it on every exit from decodeImage, including the early
// returns after decoding.
struct StbPixels {
    void* data = nullptr;
    ~StbPixels() { stbi_image_free(data); }
};

// It carries the FILE for stb's write callbacks; ok turns false at the first short write and never
// turns back.
struct PngSink {
    std::FILE* file = nullptr;
    bool ok = true;
};

// After one failed write, later chunks are skipped, and the save counts as failed even when stb
// itself reports success.
void writeToSink(void* context, void* data, int size)
{
    auto* sink = static_cast<PngSink*>(context);
    if (sink->ok && size > 0 && std::fwrite(data, 1, static_cast<std::size_t>(size), sink->file) != std::size_t(size))
        sink->ok = false;
}

// The encoded file goes to a temporary name in the same folder and replaces
// the target only when it is complete, so a failed save leaves nothing half written.
bool writePngRGBA(const std::string& path, const unsigned char* rgba, unsigned int width, unsigned int height)
{
    // A process-wide atomic counter gives each save its own temporary name, so concurrent saves to
    // one path never share a .part file. Example: the fourth save in the process, to a.png, uses
    // a.png.3.part.
    static std::atomic<unsigned> serial{0};
    // stb takes int sizes and an int row stride of width*4, hence these bounds; a zero side fails
    // before any file is created.
    bool ok = width > 0 && height > 0 && width <= INT_MAX / 4 && height <= INT_MAX;
    if (ok) {
        const std::string temporary = path + "." + std::to_string(serial++) + ".part";
        PngSink sink;
        sink.file = std::fopen(temporary.c_str(), "wb");
        if (!sink.file) {
            ok = false;
        } else {
            const int w = static_cast<int>(width), h = static_cast<int>(height);
            // Success needs both stb's result and every fwrite in writeToSink to have completed.
            ok = stbi_write_png_to_func(&writeToSink, &sink, w, h, 4, rgba, w * 4) != 0 && sink.ok;
            // The file is closed even after a failed encode, and a failed close also fails the
            // save.
            ok = std::fclose(sink.file) == 0 && ok;
            std::error_code error;
            if (ok) {
                // The target is only touched here, after the complete file was written and closed.
                std::filesystem::rename(temporary, path, error);
                ok = !error;
            }
            // Any failure after opening removes the temporary; passing the error code keeps remove
            // from throwing.
            if (!ok)
                std::filesystem::remove(temporary, error);
        }
    }
    if (!ok)
        reportFailure(kSaveFailed);
    return ok;
}

// Applies the size limit of the float readers to a decoded image.
std::unique_ptr<Spectrum4[]> fitIntoLimit(std::unique_ptr<Spectrum4[]> image, unsigned int& width, unsigned int& height,
                                          unsigned int maxWidth, unsigned int maxHeight)
{
    // Each side is clamped on its own, so 4000x1000 with limits 2048x2048 becomes 2048x1000.
    if (width <= maxWidth && height <= maxHeight)
        return image;
    const unsigned int newWidth = std::min(width, maxWidth);
    const unsigned int newHeight = std::min(height, maxHeight);
    std::unique_ptr<Spectrum4[]> resized = resizeRGBAFloat(image.get(), width, height, newWidth, newHeight);
    if (!resized) {
        // On failure the sizes are zeroed so callers see 0x0 with null; resizeRGBAFloat has
        // already reported the error.
        width = height = 0;
        return nullptr;
    }
    width = newWidth;
    height = newHeight;
    return resized;
}

bool validLimits(unsigned int maxWidth, unsigned int maxHeight)
{
    if (maxWidth == 0 || maxHeight == 0) {
        reportFailure(kBadLimits);
        return false;
    }
    return true;
}

// One to four planes, none of them null.
bool validPlanes(const std::vector<const float*>& planes)
{
    // An empty list or any null plane counts as missing data, and this is checked before the
    // channel count.
    if (planes.empty() || std::find(planes.begin(), planes.end(), nullptr) != planes.end()) {
        reportFailure(kNoData);
        return false;
    }
    if (planes.size() > 4) {
        reportFailure(kTooManyChannels);
        return false;
    }
    return true;
}

// The header check before a decoder runs: a refusal is one error line, the file's own for
// bounds and damage, the readers' `failure` for a file that is missing, foreign or cut short.
bool passesCheck(const std::string& path, ImageUse use, const std::string& failure, bool exr)
{
    const ImageFileCheck check = checkImageFile(path, use);
    if (check.ok && (check.format == ImageFormat::OpenExr) == exr)
        return true;
    // A readable file the check refuses reports the check's own problem text; an unreadable file,
    // or one that passes but is of the wrong family (EXR versus not), reports the caller's failure
    // text.
    reportFailure(!check.ok && !check.unreadable ? check.problem : failure);
    return false;
}

// Decodes a file through stb_image, as bytes or (In = float) as linear floats,
// with `desired` channels a pixel (0 keeps the file's own), and converts pixel i
// into a new array of perPixel elements a pixel by convert(in, channels, i, out).
// Width and height are set on success only.
template <class In, class Out, class Convert>
std::unique_ptr<Out[]> decodeImage(const std::string& path, ImageUse use, int desired, const std::string& failure,
                                    std::size_t perPixel, unsigned int& width, unsigned int& height, Convert convert)
{
    if (!passesCheck(path, use, failure, false))
        return nullptr;
    int w = 0, h = 0, channels = 0;
    // The flip setting belongs to stb, not to this call, so it is reset each time to keep rows
    // top-down.
    stbi_set_flip_vertically_on_load(0);
    StbPixels decoded;
    if constexpr (std::is_same_v<In, float>) {
        // LDR files read as floats become (byte/255)^2.2 * 1, so 255 gives 1.0 and 128 about 0.22.
        stbi_ldr_to_hdr_gamma(2.2f);
        stbi_ldr_to_hdr_scale(1.0f);
        decoded.data = stbi_loadf(path.c_str(), &w, &h, &channels, desired);
    } else {
        decoded.data = stbi_load(path.c_str(), &w, &h, &channels, desired);
    }
    if (!decoded.data) {
        reportFailure(failure);
        return nullptr;
    }
    // With desired nonzero, stb has already converted the buffer to that many channels, while
    // `channels` still reports the file's count; a converter called with desired 0 must use
    // channels as its stride.
    std::unique_ptr<Out[]> image = allocateArray<Out>(w, h, perPixel);
    if (!image)
        return nullptr;
    const auto* in = static_cast<const In*>(decoded.data);
    const std::size_t pixels = std::size_t(w) * h;
    for (std::size_t i = 0; i < pixels; ++i)
        convert(in, channels, i, image.get());
    width = static_cast<unsigned int>(w);
    height = static_cast<unsigned int>(h);
    return image;
}

// An RGBA float image within the size limit of the float readers.
template <class In, class Convert>
std::unique_ptr<Spectrum4[]> decodeFloatImage(const std::string& path, const std::string& failure, unsigned int& width,
                                              unsigned int& height, unsigned int maxWidth, unsigned int maxHeight,
                                              Convert convert)
{
    // The outputs are zeroed first, so every failure path leaves them at 0x0.
    width = height = 0;
    if (!validLimits(maxWidth, maxHeight))
        return nullptr;
    // Four channels are always requested, which lets the converters index 4*i; perPixel is 1
    // because one Spectrum4 holds a whole pixel.
    std::unique_ptr<Spectrum4[]> image = decodeImage<In, Spectrum4>(path, ImageUse::Environment, 4, failure, 1, width, height, convert);
    if (!image)
        return nullptr;
    return fitIntoLimit(std::move(image), width, height, maxWidth, maxHeight);
}

}  // namespace

// It saves the current target and redirects this thread's reports into message, so objects must be
// created and destroyed in strictly nested order on one thread.
ImageReadFailure::ImageReadFailure() : m_outer(t_failure)
{
    t_failure = &message;
}

ImageReadFailure::~ImageReadFailure()
{
    // Restoring the outer target lets an enclosing ImageReadFailure, or the log, receive later
    // errors.
    t_failure = m_outer;
}

bool savePngRGBA8(std::string path, const unsigned char* pixels, unsigned int width, unsigned int height)
{
    // pixels must hold width*height*4 bytes in RGBA order; only null is checked here.
    if (!pixels) {
        reportFailure(kNoData);
        return false;
    }
    return writePngRGBA(path, pixels, width, height);
}

bool savePngChannels(std::string path, const unsigned char* data, unsigned int width, unsigned int height,
                     unsigned int channels)
{
    // Too many channels is reported before missing data, so a null pointer with 5 channels gives
    // kTooManyChannels.
    if (channels > 4) {
        reportFailure(kTooManyChannels);
        return false;
    }
    if (!data || channels == 0) {
        reportFailure(kNoData);
        return false;
    }
    // Four-channel data is written straight from the caller's buffer, with no copy.
    if (channels == 4)
        return writePngRGBA(path, data, width, height);

    std::unique_ptr<unsigned char[]> rgba = allocateArray<unsigned char>(width, height, 4);
    if (!rgba)
        return false;
    const std::size_t pixels = std::size_t(width) * height;
    for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned char* in = data + i * channels;
        unsigned char* out = rgba.get() + 4 * i;
        // Two channels become red and green with blue 0; in the single-channel case a grey value
        // of 0 becomes fully transparent.
        switch (channels) {
        case 3:
            out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
            break;
        case 2:
            out[0] = in[0], out[1] = in[1], out[2] = 0, out[3] = 255;
            break;
        default:  // grey, with its own value as alpha
            out[0] = out[1] = out[2] = out[3] = in[0];
            break;
        }
    }
    return writePngRGBA(path, rgba.get(), width, height);
}

bool savePngFromPlanes(std::string path, const std::vector<const float*>& planes, unsigned int width,
                       unsigned int height)
{
    if (!validPlanes(planes))
        return false;
    const std::size_t channels = planes.size();
    std::unique_ptr<unsigned char[]> bytes = allocateArray<unsigned char>(width, height, channels);
    if (!bytes)
        return false;
    const std::size_t pixels = std::size_t(width) * height;
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t i = 0; i < pixels; ++i) {
            const float v = planes[c][i];
            // Values above 1 give 255 and below 0 give 0; others are truncated from v*255.9, so
            // 0.5 gives 127 and 1.0 gives 255. NaN fails both tests and lowByte turns it into 0.
            bytes[i * channels + c] = v > 1.0f ? 255 : v < 0.0f ? 0 : lowByte(double(v) * 255.9);
        }
    }
    // Passing through savePngChannels gives one to three planes the same RGBA expansion as byte
    // data.
    return savePngChannels(std::move(path), bytes.get(), width, height, static_cast<unsigned int>(channels));
}

bool savePngNormalized(std::string path, const std::vector<const float*>& planes, unsigned int width,
                       unsigned int height)
{
    if (!validPlanes(planes))
        return false;
    const std::size_t channels = planes.size();
    const std::size_t pixels = std::size_t(width) * height;
    // Only the first three planes set the range; a fourth plane is written as v*255.99 without
    // normalising.
    const std::size_t colourPlanes = std::min<std::size_t>(channels, 3);
    float low = 100000.0f, high = -100000.0f;
    for (std::size_t c = 0; c < colourPlanes; ++c) {
        for (std::size_t i = 0; i < pixels; ++i) {
            low = std::min(low, planes[c][i]);
            high = std::max(high, planes[c][i]);
        }
    }
    // A constant image would divide by zero; lowering low by 1 gives scale 1 and (v-low) = 1, so
    // every colour byte becomes 255.
    if (high == low)
        low -= 1.0f;
    const float scale = 1.0f / (high - low);

    std::unique_ptr<unsigned char[]> bytes = allocateArray<unsigned char>(width, height, channels);
    if (!bytes)
        return false;
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t i = 0; i < pixels; ++i) {
            const float v = planes[c][i];
            // Example: low -2 and high 2 give scale 0.25, so v = 0 maps to 0.5*255.99 = 127.995,
            // stored as 127.
            bytes[i * channels + c] = c < 3 ? lowByte(double((v - low) * scale) * 255.99) : lowByte(double(v) * 255.99);
        }
    }
    return savePngChannels(std::move(path), bytes.get(), width, height, static_cast<unsigned int>(channels));
}

bool savePngExposure(std::string path, const float* pixels, unsigned int width, unsigned int height,
                     unsigned int channels, float exposure)
{
    if (!pixels) {
        reportFailure(kNoData);
        return false;
    }
    if (channels > 4) {
        reportFailure(kTooManyChannels);
        return false;
    }
    // Each value maps through 1 - exp(-v*k) with k = 1/(1 - exposure); exposure 0 gives k = 1, so
    // v = 1 gives about 0.632, which is byte 161.
    const float k = static_cast<float>(1.0 / double(1.0f - exposure));
    std::unique_ptr<unsigned char[]> bytes = allocateArray<unsigned char>(width, height, channels);
    if (!bytes)
        return false;
    // The data is interleaved with channels values per pixel, and it is converted as one flat run.
    const std::size_t count = std::size_t(width) * height * channels;
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = lowByte((1.0 - double(std::exp(-pixels[i] * k))) * 255.9);
    return savePngChannels(std::move(path), bytes.get(), width, height, channels);
}

std::unique_ptr<unsigned char[]> loadImageRGBA8(std::string path, unsigned int& width, unsigned int& height)
{
    width = height = 0;
    return decodeImage<unsigned char, unsigned char>(
        path, ImageUse::Texture, 4, kLoadFailed, 4, width, height, [](const unsigned char* in, int, std::size_t i, unsigned char* out) {
            out[4 * i + 0] = in[4 * i + 0];
            out[4 * i + 1] = in[4 * i + 1];
            out[4 * i + 2] = in[4 * i + 2];
            out[4 * i + 3] = 255;
        });
}

std::unique_ptr<unsigned char[]> loadImageGray8(std::string path, unsigned int& width, unsigned int& height)
{
    width = height = 0;
    // The file's own channel count is kept, and the first value of each pixel is taken, so an RGB
    // file yields its red channel.
    return decodeImage<unsigned char, unsigned char>(
        path, ImageUse::Texture, 0, kLoadFailed, 1, width, height,
        [](const unsigned char* in, int channels, std::size_t i, unsigned char* out) { out[i] = in[i * channels]; });
}

std::unique_ptr<Spectrum4[]> loadImageRGBAFloat(std::string path, unsigned int& width, unsigned int& height,
                                                unsigned int maxWidth, unsigned int maxHeight)
{
    // Bytes are divided by 255 with no gamma, unlike loadHdrImageRGBAFloat's reading of LDR files,
    // so 128 becomes about 0.502 here.
    return decodeFloatImage<unsigned char>(path, kLoadFailed, width, height, maxWidth, maxHeight,
                                           [](const unsigned char* in, int, std::size_t i, Spectrum4* out) {
                                               const unsigned char* b = in + 4 * i;
                                               out[i] = {b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f};
                                           });
}

std::unique_ptr<Spectrum4[]> loadHdrImageRGBAFloat(std::string path, unsigned int& width, unsigned int& height,
                                                   unsigned int maxWidth, unsigned int maxHeight)
{
    // Only this reader's failure text ends in a newline.
    return decodeFloatImage<float>(path, std::string(kLoadFailed) + "\n", width, height, maxWidth, maxHeight,
                                   [](const float* in, int, std::size_t i, Spectrum4* out) {
                                       out[i] = {in[4 * i], in[4 * i + 1], in[4 * i + 2], in[4 * i + 3]};
                                   });
}

std::unique_ptr<Spectrum4[]> loadExrImageRGBAFloat(std::string path, unsigned int& width, unsigned int& height,
                                                   unsigned int maxWidth, unsigned int maxHeight)
{
    width = height = 0;
    if (!validLimits(maxWidth, maxHeight))
        return nullptr;

    // With exr true, only files the check identifies as OpenEXR pass.
    if (!passesCheck(path, ImageUse::Environment, kLoadFailed, true))
        return nullptr;
    std::unique_ptr<Spectrum4[]> image;
    std::size_t w = 0, h = 0;
    try {
        Imf::InputFile file(path.c_str(), Imf::globalThreadCount());
        const Imath::Box2i dataWindow = file.header().dataWindow();
        // The sizes are computed in long long so max - min + 1 cannot overflow int; an inverted
        // window gives zero or less and is refused.
        const long long columns = static_cast<long long>(dataWindow.max.x) - dataWindow.min.x + 1;
        const long long rows = static_cast<long long>(dataWindow.max.y) - dataWindow.min.y + 1;
        if (columns <= 0 || rows <= 0 || columns > UINT_MAX || rows > UINT_MAX) {
            reportFailure(kLoadFailed);
            return nullptr;
        }
        w = static_cast<std::size_t>(columns);
        h = static_cast<std::size_t>(rows);

        // Full-resolution half and float channels, in the header's (name-sorted) order.
        std::vector<const char*> usable;
        const Imf::ChannelList& channels = file.header().channels();
        for (auto it = channels.begin(); it != channels.end(); ++it) {
            const Imf::Channel& channel = it.channel();
            // Subsampled channels and channel types other than half and float are skipped.
            if ((channel.type == Imf::HALF || channel.type == Imf::FLOAT) && channel.xSampling == 1 &&
                channel.ySampling == 1)
                usable.push_back(it.name());
        }
        if (usable.size() < 3)
            return nullptr;
        // Colour channels by name, so RGB stays RGB (the sorted list would give B, G, R);
        // other channel sets keep the list order.
        std::vector<const char*> chosen(usable.begin(), usable.begin() + 3);
        const auto has = [&](const char* name) {
            return std::any_of(usable.begin(), usable.end(), [&](const char* n) { return std::strcmp(n, name) == 0; });
        };
        if (has("R") && has("G") && has("B"))
            chosen = {"R", "G", "B"};

        struct Plane {
            Imf::PixelType type;
            std::unique_ptr<half[]> halves;
            std::unique_ptr<float[]> floats;
        };
        std::vector<Plane> planes;
        Imf::FrameBuffer frameBuffer;
        for (const char* name : chosen) {
            // The lookup cannot miss, since each chosen name came from the usable list or was
            // confirmed by has.
            const Imf::Channel& channel = *channels.findChannel(name);
            Plane plane{channel.type, nullptr, nullptr};
            const void* base = nullptr;
            std::size_t elementSize = 0;
            if (channel.type == Imf::HALF) {
                plane.halves = allocateArray<half>(w, h, 1);
                base = plane.halves.get();
                elementSize = sizeof(half);
            } else {
                plane.floats = allocateArray<float>(w, h, 1);
                base = plane.floats.get();
                elementSize = sizeof(float);
            }
            if (!base)
                return nullptr;
            // Given the data window, Slice::Make offsets the base so pixel (min.x, min.y) lands at
            // index 0, with a row stride of w elements.
            frameBuffer.insert(name, Imf::Slice::Make(channel.type, base, dataWindow, elementSize, elementSize * w));
            // The buffers are separate heap arrays, so moving the Plane keeps the addresses held
            // by frameBuffer valid.
            planes.push_back(std::move(plane));
        }
        if (planes.size() < 3)
            return nullptr;

        file.setFrameBuffer(frameBuffer);
        // Reading the whole window fills every plane registered in frameBuffer in one call.
        file.readPixels(dataWindow.min.y, dataWindow.max.y);

        image = allocateArray<Spectrum4>(w, h, 1);
        if (!image)
            return nullptr;
        auto value = [&](const Plane& plane, std::size_t i) {
            return plane.type == Imf::HALF ? static_cast<float>(plane.halves[i]) : plane.floats[i];
        };
        for (std::size_t i = 0; i < w * h; ++i)
            image[i] = {value(planes[0], i), value(planes[1], i), value(planes[2], i), 0.0f};
    } catch (const std::bad_alloc&) {
        // This handler sits before the catch-all so memory failures keep the kNoMemory text.
        reportFailure(kNoMemory);
        return nullptr;
    } catch (...) {
        // A missing, truncated or foreign file: the library throws.
        reportFailure(kLoadFailed);
        return nullptr;
    }
    // Sizes are set only after a full read, and then the same limit as for the other float readers
    // applies.
    width = static_cast<unsigned int>(w);
    height = static_cast<unsigned int>(h);
    return fitIntoLimit(std::move(image), width, height, maxWidth, maxHeight);
}

std::unique_ptr<Spectrum4[]> resizeRGBAFloat(const Spectrum4* pixels, unsigned int width, unsigned int height,
                                             unsigned int newWidth, unsigned int newHeight)
{
    // stb takes int byte strides, and a row is width*sizeof(Spectrum4) bytes, so wider images are
    // refused; heights only need to fit int.
    constexpr unsigned int kMaxSide = INT_MAX / sizeof(Spectrum4);
    if (!pixels || width == 0 || height == 0 || newWidth == 0 || newHeight == 0 || width > kMaxSide ||
        newWidth > kMaxSide || height > INT_MAX || newHeight > INT_MAX) {
        reportFailure(kResizeFailed);
        return nullptr;
    }
    std::unique_ptr<Spectrum4[]> output = allocateArray<Spectrum4>(newWidth, newHeight, 1);
    if (!output)
        return nullptr;

    // Each axis picks its own filter, Catmull-Rom when enlarging and Mitchell when shrinking;
    // 100x50 to 50x100 uses Mitchell horizontally and Catmull-Rom vertically.
    const stbir_filter horizontal = newWidth >= width ? STBIR_FILTER_CATMULLROM : STBIR_FILTER_MITCHELL;
    const stbir_filter vertical = newHeight >= height ? STBIR_FILTER_CATMULLROM : STBIR_FILTER_MITCHELL;
    auto resize = [&](Spectrum4* destination, int alphaChannel) {
        // Stride 0 lets stb compute packed rows; edges clamp, and the linear colour space means no
        // gamma is applied.
        return stbir_resize(pixels, int(width), int(height), 0, destination, int(newWidth), int(newHeight), 0,
                            STBIR_TYPE_FLOAT, 4, alphaChannel, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, horizontal,
                            vertical, STBIR_COLORSPACE_LINEAR, nullptr) != 0;
    };
    // The first pass names channel 3 as alpha, so colour is weighted by it.
    if (!resize(output.get(), 3)) {
        reportFailure(kResizeFailed);
        return nullptr;
    }

    // Alpha-weighted filtering loses the colour where alpha vanishes (an EXR
    // image has alpha 0 everywhere); there the unweighted colour is kept.
    constexpr float kTinyAlpha = 0x1p-120f;
    const std::size_t count = std::size_t(newWidth) * newHeight;
    // The negated test also counts NaN alpha as transparent.
    const bool anyTransparent =
        std::any_of(output.get(), output.get() + count, [](const Spectrum4& p) { return !(p.a >= kTinyAlpha); });
    if (anyTransparent) {
        std::unique_ptr<Spectrum4[]> unweighted = allocateArray<Spectrum4>(newWidth, newHeight, 1);
        if (!unweighted)
            return nullptr;
        // The second pass runs only when needed and ignores alpha entirely.
        if (!resize(unweighted.get(), STBIR_ALPHA_CHANNEL_NONE)) {
            reportFailure(kResizeFailed);
            return nullptr;
        }
        for (std::size_t i = 0; i < count; ++i) {
            // Only pixels with near-zero or NaN alpha take colour from the unweighted pass, and
            // their alpha stays from the first pass.
            if (!(output[i].a >= kTinyAlpha)) {
                output[i].r = unweighted[i].r;
                output[i].g = unweighted[i].g;
                output[i].b = unweighted[i].b;
            }
        }
    }
    return output;
}

}  // namespace ZendralAlgorithm
