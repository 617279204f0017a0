#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Utility/HostDevice.h"
#include "Utility/Spectrum.h"
#include "Utility/Vector3.h"

namespace ZendralAlgorithm {

// What a path tracer sees at a camera ray's first interaction, for a denoiser's guides:
// the albedo there, the normal (world space, facing the camera) and the distance along
// the camera ray. All zero where the ray meets nothing.
struct PixelFeatures {
    Spectrum3 albedo;
    Vector3f normal;
    float depth = 0.0f;
};

// What kernels see of the film: its size and pass counters, and the per-pixel planes
// (the running average of all sample passes, the 8-bit RGBA output, one random number
// per pixel per pass, auxiliary planes and optional G-buffers), each on the host and,
// on the device path, in device memory; on the device path also the feature planes
// (albedo, normal, depth) that the path tracers average like the radiance. Plain data copied to the device with the scene
// record; the Film that owns the planes fills it.
struct FilmView {
    static constexpr int GBufferPlaneCount = 25;
    static constexpr int WatermarkImageWidth = 200;
    static constexpr int WatermarkImageHeight = 73;
    static constexpr int WatermarkCanvasWidth = WatermarkImageWidth + 50;
    static constexpr int WatermarkCanvasHeight = WatermarkImageHeight + 30;

    ZDL_HOST_DEVICE std::size_t pixelCount() const { return std::size_t(width) * height; }
    ZDL_HOST_DEVICE std::size_t outputBytes() const { return pixelCount() * 4; }

    // Host path: one sample into the running average of pixel (x, y) ...
    // The planes belong to the film: writing pixels leaves the view itself unchanged.
    void accumulate(unsigned int x, unsigned int y, const Spectrum4& sample) const
    {
        if (accumulation_host && x < width && y < height)
            accumulatePixel(accumulation_host, x, y, sample);
    }
    // ... or one sample for every pixel (W x H, row-major).
    void accumulateImage(const Spectrum4* samples) const
    {
        if (!accumulation_host || !samples)
            return;
        for (std::size_t i = 0; i < pixelCount(); ++i)
            accumulateSample(accumulation_host[i], samples[i], passCounter, inversePassCount);
    }

    // The running-average rule in single precision, n already counting this
    // pass and inverse = 1 / n. The first pass of an average takes the sample
    // as it is, so nothing of an earlier average (not even a NaN) survives.
    ZDL_HOST_DEVICE static void accumulateSample(Spectrum4& accumulated, const Spectrum4& sample, std::uint64_t n,
                                                 float inverse)
    {
        if (n <= 1) {
            accumulated = sample;
            return;
        }
        const float previous = static_cast<float>(n) - 1.0f;
        accumulated.r = previous * accumulated.r * inverse + inverse * sample.r;
        accumulated.g = previous * accumulated.g * inverse + inverse * sample.g;
        accumulated.b = previous * accumulated.b * inverse + inverse * sample.b;
        accumulated.a = previous * accumulated.a * inverse + inverse * sample.a;
    }

    // The integer part of v as its low 8 bits; NaN and values beyond the int
    // range give 0 (the x86 truncation result).
    ZDL_HOST_DEVICE static unsigned char truncatedByte(float v)
    {
        if (!(v > -2147483648.0f && v < 2147483648.0f))
            return 0;
        return static_cast<unsigned char>(static_cast<int>(v));
    }

    // The exposure curve 1 - exp(-radiance * factor) to bytes; factor = 1 / (1 - exposure).
    ZDL_HOST_DEVICE static void convertSample(const Spectrum4& c, float factor, bool alphaOutput, unsigned char* rgba)
    {
        const float radiance[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; ++k) {
            const float v = expf(-radiance[k] * factor);
            const float t = static_cast<float>(1.0 - static_cast<double>(v));
            rgba[k] = truncatedByte(t * 255.99f);
        }
        const float alpha = alphaOutput ? c.a : 1.0f;
        rgba[3] = truncatedByte(alpha * 255.99f);
    }

    ZDL_HOST_DEVICE float exposureFactor() const { return 1.0f / (1.0f - exposure); }

    // Per-pixel forms over either side's planes (host pointers on the host,
    // device pointers in kernels), with this pass's counters.
    ZDL_HOST_DEVICE void accumulatePixel(Spectrum4* accumulated, unsigned int x, unsigned int y,
                                         const Spectrum4& sample) const
    {
        accumulateSample(accumulated[std::size_t(y) * width + x], sample, passCounter, inversePassCount);
    }
    // One pass's features of pixel (x, y) into the device feature planes, by the
    // running-average rule of the radiance (no-op without the planes).
    ZDL_HOST_DEVICE void accumulateFeatures(unsigned int x, unsigned int y, const PixelFeatures& f) const
    {
        if (!albedo_device || !normal_device || !depth_device)
            return;
        const std::size_t i = std::size_t(y) * width + x;
        Spectrum3& albedo = albedo_device[i];
        Vector3f& normal = normal_device[i];
        accumulateValue(albedo.r, f.albedo.r);
        accumulateValue(albedo.g, f.albedo.g);
        accumulateValue(albedo.b, f.albedo.b);
        accumulateValue(normal.x, f.normal.x);
        accumulateValue(normal.y, f.normal.y);
        accumulateValue(normal.z, f.normal.z);
        accumulateValue(depth_device[i], f.depth);
    }
    ZDL_HOST_DEVICE void accumulateValue(float& accumulated, float sample) const
    {
        if (passCounter <= 1) {
            accumulated = sample;
            return;
        }
        const float previous = static_cast<float>(passCounter) - 1.0f;
        accumulated = previous * accumulated * inversePassCount + inversePassCount * sample;
    }
    ZDL_HOST_DEVICE void convertPixel(const Spectrum4* accumulated, unsigned char* output, unsigned int x,
                                      unsigned int y) const
    {
        const std::size_t i = std::size_t(y) * width + x;
        convertSample(accumulated[i], exposureFactor(), alphaOutput, output + 4 * i);
    }

    bool useGpu = false;
    std::int32_t filmType = 0;        // 1 for "GBuffers"
    std::uint64_t totalPasses = 0;    // since the buffers were built
    std::uint64_t passCounter = 0;    // passes in the current running average
    float inversePassCount = 0.0f;    // 1 / passCounter
    float* planeA_host = nullptr;
    float* planeA_device = nullptr;
    unsigned char* output_host = nullptr;    // W x H x 4 bytes, row 0 first
    unsigned char* output_device = nullptr;
    Spectrum4* accumulation_host = nullptr;  // radiance and opacity
    Spectrum4* accumulation_device = nullptr;
    Spectrum4* planeC_host = nullptr;
    Spectrum4* planeC_device = nullptr;
    float* planeB_host = nullptr;
    float* planeB_device = nullptr;
    float* randomBuffer_host = nullptr;
    float* randomBuffer_device = nullptr;
    // Feature planes, device path only (W x H each, row 0 first): zero until a path
    // tracer fills them, cleared when an average starts.
    Spectrum3* albedo_device = nullptr;
    Vector3f* normal_device = nullptr;
    float* depth_device = nullptr;
    bool gBuffersEnabled = false;
    float* gBuffers_host[GBufferPlaneCount] = {};
    float* gBuffers_device[GBufferPlaneCount] = {};
    Spectrum4* gBufferSpectrum_host = nullptr;
    Spectrum4* gBufferSpectrum_device = nullptr;
    bool filmFlag = false;
    bool alphaOutput = false;
    float exposure = 0.0f;  // the camera's
    float* watermark_host = nullptr;  // canvas of WatermarkCanvasWidth x WatermarkCanvasHeight
    float* watermark_device = nullptr;
    std::int32_t watermarkWidth = 0;
    std::int32_t watermarkHeight = 0;
    bool watermarkUseGpu = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float kernelConstant = 9999.0f;
    float kernelValue = 5.0f;
    bool passLimitEnabled = false;
    std::int32_t maxPasses = 30;
};

static_assert(std::is_trivially_copyable_v<FilmView>);
static_assert(sizeof(Spectrum3) == 3 * sizeof(float) && sizeof(Vector3f) == 3 * sizeof(float),
              "the feature planes are read as packed float triples");

}  // namespace ZendralAlgorithm
