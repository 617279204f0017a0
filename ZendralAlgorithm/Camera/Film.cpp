#include "Camera/Film.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "Camera/RandomPlane.h"
#include "Device/DeviceApi.h"
#include "Device/DeviceBuffer.h"
#include "Device/ThreadPool.h"
#include "Scene/ScenePreset.h"
#include "Utility/ImageFiles.h"
#include "Utility/Log.h"
#include "Utility/StringUtil.h"

namespace ZendralAlgorithm {

namespace {

// The film's mark: the word ZENDRAL in a block font over a rule. '#' is full
// intensity, '=' the rule, '+' the soft rim, a blank is empty.
const char* const kWatermarkRows[Film::WatermarkImageHeight] = {
        "                                                                                                                                                                                                        ",
        "                                                                                                                                                                                                        ",
        "                                                                                                                                                                                                        ",
        "                                                                                                                                                                                                        ",
        "                                                                                                                                                                                                        ",
        "                 ++++++++++++++++++++++  ++++++++++++++++++++++  ++++++          ++++++  ++++++++++++++++++      ++++++++++++++++++          ++++++++++++++      ++++++                                 ",
        "                 +####################+  +####################+  +####+          +####+  +################+      +################+          +############+      +####+                                 ",
        "                 +####################+  +####################+  +####+          +####+  +################+      +################+          +############+      +####+                                 ",
        "                 +####################+  +####################+  +####+          +####+  +################+      +################+          +############+      +####+                                 ",
        "                 +####################+  +####################+  +####+          +####+  +################+      +################+          +############+      +####+                                 ",
        "                 +####################+  +####################+  +####+          +####+  +################+      +################+          +############+      +####+                                 ",
        "                 +####################+  +####################+  +####+          +####+  +################+      +################+          +############+      +####+                                 ",
        "                 +####################+  +####################+  +####+++++      +####+  +################+++++  +################+++++  +++++############+++++  +####+                                 ",
        "                 +++++++++++++++++####+  +####+++++++++++++++++  +########+      +####+  +####++++++++++++####+  +####++++++++++++####+  +####++++++++++++####+  +####+                                 ",
        "                                 +####+  +####+                  +########+      +####+  +####+          +####+  +####+          +####+  +####+          +####+  +####+                                 ",
        "                                 +####+  +####+                  +########+      +####+  +####+          +####+  +####+          +####+  +####+          +####+  +####+                                 ",
        "                                 +####+  +####+                  +########+      +####+  +####+          +####+  +####+          +####+  +####+          +####+  +####+                                 ",
        "                                 +####+  +####+                  +########+      +####+  +####+          +####+  +####+          +####+  +####+          +####+  +####+                                 ",
        "                                 +####+  +####+                  +########+      +####+  +####+          +####+  +####+          +####+  +####+          +####+  +####+                                 ",
        "                             +++++####+  +####+                  +########+++++  +####+  +####+          +####+  +####+          +####+  +####+          +####+  +####+                                 ",
        "                             +####+++++  +####+                  +####++++####+  +####+  +####+          +####+  +####+          +####+  +####+          +####+  +####+                                 ",
        "                             +####+      +####+                  +####+  +####+  +####+  +####+          +####+  +####+          +####+  +####+          +####+  +####+                                 ",
        "                             +####+      +####+                  +####+  +####+  +####+  +####+          +####+  +####+          +####+  +####+          +####+  +####+                                 ",
        "                             +####+      +####+                  +####+  +####+  +####+  +####+          +####+  +####+          +####+  +####+          +####+  +####+                                 ",
        "                             +####+      +####+                  +####+  +####+  +####+  +####+          +####+  +####+          +####+  +####+          +####+  +####+                                 ",
        "                             +####+      +####+                  +####+  +####+  +####+  +####+          +####+  +####+          +####+  +####+          +####+  +####+                                 ",
        "                         +++++####+      +####+++++++++++++      +####+  +####++++####+  +####+          +####+  +####++++++++++++####+  +####++++++++++++####+  +####+                                 ",
        "                         +####+++++      +################+      +####+  +++++########+  +####+          +####+  +################+++++  +####################+  +####+                                 ",
        "                         +####+          +################+      +####+      +########+  +####+          +####+  +################+      +####################+  +####+                                 ",
        "                         +####+          +################+      +####+      +########+  +####+          +####+  +################+      +####################+  +####+                                 ",
        "                         +####+          +################+      +####+      +########+  +####+          +####+  +################+      +####################+  +####+                                 ",
        "                         +####+          +################+      +####+      +########+  +####+          +####+  +################+      +####################+  +####+                                 ",
        "                         +####+          +################+      +####+      +########+  +####+          +####+  +################+      +####################+  +####+                                 ",
        "                     +++++####+          +################+      +####+      +########+  +####+          +####+  +################+      +####################+  +####+                                 ",
        "                     +####+++++          +####+++++++++++++      +####+      +++++####+  +####+          +####+  +####++++####+++++      +####++++++++++++####+  +####+                                 ",
        "                     +####+              +####+                  +####+          +####+  +####+          +####+  +####+  +####+          +####+          +####+  +####+                                 ",
        "                     +####+              +####+                  +####+          +####+  +####+          +####+  +####+  +####+          +####+          +####+  +####+                                 ",
        "                     +####+              +####+                  +####+          +####+  +####+          +####+  +####+  +####+          +####+          +####+  +####+                                 ",
        "                     +####+              +####+                  +####+          +####+  +####+          +####+  +####+  +####+          +####+          +####+  +####+                                 ",
        "                     +####+              +####+                  +####+          +####+  +####+          +####+  +####+  +####+          +####+          +####+  +####+                                 ",
        "                 +++++####+              +####+                  +####+          +####+  +####+          +####+  +####+  +####+++++      +####+          +####+  +####+                                 ",
        "                 +####+++++              +####+                  +####+          +####+  +####+          +####+  +####+  +++++####+      +####+          +####+  +####+                                 ",
        "                 +####+                  +####+                  +####+          +####+  +####+          +####+  +####+      +####+      +####+          +####+  +####+                                 ",
        "                 +####+                  +####+                  +####+          +####+  +####+          +####+  +####+      +####+      +####+          +####+  +####+                                 ",
        "                 +####+                  +####+                  +####+          +####+  +####+          +####+  +####+      +####+      +####+          +####+  +####+                                 ",
        "                 +####+                  +####+                  +####+          +####+  +####+          +####+  +####+      +####+      +####+          +####+  +####+                                 ",
        "                 +####+                  +####+                  +####+          +####+  +####+          +####+  +####+      +####+      +####+          +####+  +####+                                 ",
        "                 +####+++++++++++++++++  +####+++++++++++++++++  +####+          +####+  +####++++++++++++####+  +####+      +####+++++  +####+          +####+  +####+++++++++++++++++                 ",
        "                 +####################+  +####################+  +####+          +####+  +################+++++  +####+      +++++####+  +####+          +####+  +####################+                 ",
        "                 +####################+  +####################+  +####+          +####+  +################+      +####+          +####+  +####+          +####+  +####################+                 ",
        "                 +####################+  +####################+  +####+          +####+  +################+      +####+          +####+  +####+          +####+  +####################+                 ",
        "                 +####################+  +####################+  +####+          +####+  +################+      +####+          +####+  +####+          +####+  +####################+                 ",
        "                 +####################+  +####################+  +####+          +####+  +################+      +####+          +####+  +####+          +####+  +####################+                 ",
        "                 +####################+  +####################+  +####+          +####+  +################+      +####+          +####+  +####+          +####+  +####################+                 ",
        "                 +####################+  +####################+  +####+          +####+  +################+      +####+          +####+  +####+          +####+  +####################+                 ",
        "                 ++++++++++++++++++++++  ++++++++++++++++++++++  ++++++          ++++++  ++++++++++++++++++      ++++++          ++++++  ++++++          ++++++  ++++++++++++++++++++++                 ",
        "                                                                                                                                                                                                        ",
        "                                                                                                                                                                                                        ",
        "                                                                                                                                                                                                        ",
        "                                                                                                                                                                                                        ",
        "                                                                                                                                                                                                        ",
        "                                                                                                                                                                                                        ",
        "                  ====================================================================================================================================================================                  ",
        "                  ====================================================================================================================================================================                  ",
        "                  ====================================================================================================================================================================                  ",
        "                                                                                                                                                                                                        ",
        "                                                                                                                                                                                                        ",
        "                                                                                                                                                                                                        ",
        "                                                                                                                                                                                                        ",
        "                                                                                                                                                                                                        ",
        "                                                                                                                                                                                                        ",
        "                                                                                                                                                                                                        ",
        "                                                                                                                                                                                                        "
};

float watermarkValue(char c)
{
    switch (c) {
    case '#':
        return 1.0f;
    case '=':
        return 0.75f;
    case '+':
        return 0.4f;
    default:
        return 0.0f;
    }
}

constexpr const char* kMemoryError = "Cuda memory error: ";
// The film's planes report a failed host allocation without a full stop, its G-buffers with one.
constexpr const char* kHostFailure = "Unable to apply for sufficient memory";
constexpr zdl::PlaneReport kPlanes{__FILE__, kMemoryError};

}  // namespace

Film::Film()
{
    ZLOG_INFO("Create Film Object");
}

void Film::logDestroyed()
{
    ZLOG_INFO("Destroy Film Object");
}

bool Film::init(const ScenePreset& preset)
{
    ZLOG_INFO("Init Film Object");
    const FilmPreset& film = preset.film;
    width = static_cast<std::uint32_t>(film.width);
    height = static_cast<std::uint32_t>(film.height);
    filmType = stringEquals(film.type, "GBuffers", false) ? 1 : 0;
    gBuffersEnabled = filmType == 1;
    useGpu = preset.isGpuDevice();
    alphaOutput = film.alphaOutput;
    filmFlag = film.filmFlag;
    kernelValue = film.kernelValue;
    passLimitEnabled = film.passLimitEnabled;
    maxPasses = film.maxPasses;
    exposure = preset.camera.exposure;

    std::srand(film.seeded ? film.seed : static_cast<unsigned>(std::time(nullptr)));
    totalPasses = 0;
    passCounter = 0;

    // Sized to the film itself, so any film the preset check admits fits.
    zdl::freeHostPlane(output_host);
    if (!zdl::allocateHostPlane(output_host, outputBytes(), true, kHostFailure, kPlanes, __LINE__))
        return false;

    if (!buildBuffers(preset))
        return false;
    return buildWatermark();
}

bool Film::buildBuffers(const ScenePreset& preset)
{
    bool result = releaseBuffers();
    width = static_cast<std::uint32_t>(preset.film.width);
    height = static_cast<std::uint32_t>(preset.film.height);
    totalPasses = 0;
    passCounter = 0;

    const std::size_t pixels = pixelCount();
    if (useGpu)
        result = zdl::allocateDevicePlane(output_device, pixels * 4, result, kPlanes, __LINE__) && result;
    zdl::allocatePlanePair(accumulation_host, accumulation_device, pixels, useGpu, kHostFailure, kPlanes, __LINE__,
                           result);
    zdl::allocatePlanePair(planeA_host, planeA_device, pixels, useGpu, kHostFailure, kPlanes, __LINE__, result);
    zdl::allocatePlanePair(planeB_host, planeB_device, pixels, useGpu, kHostFailure, kPlanes, __LINE__, result);
    zdl::allocatePlanePair(randomBuffer_host, randomBuffer_device, pixels, useGpu, kHostFailure, kPlanes, __LINE__,
                           result);
    zdl::allocatePlanePair(planeC_host, planeC_device, pixels, useGpu, kHostFailure, kPlanes, __LINE__, result);

    if (gBuffersEnabled) {
        const char* gBufferFailure = "Unable to apply for sufficient memory.";
        for (float*& plane : gBuffers_host)
            result = zdl::allocateHostPlane(plane, pixels, true, gBufferFailure, kPlanes, __LINE__) && result;
        if (useGpu) {
            for (float*& plane : gBuffers_device)
                result = zdl::allocateDevicePlane(plane, pixels, result, kPlanes, __LINE__) && result;
        }
        zdl::allocatePlanePair(gBufferSpectrum_host, gBufferSpectrum_device, pixels, useGpu, gBufferFailure, kPlanes,
                               __LINE__, result);

        // Device memory of no bytes is a null pointer by design.
        const bool deviceExpected = useGpu && pixels > 0;
        bool missing = !gBufferSpectrum_host || (deviceExpected && !gBufferSpectrum_device);
        for (int k = 0; k < GBufferPlaneCount; ++k)
            missing = missing || !gBuffers_host[k] || (deviceExpected && !gBuffers_device[k]);
        if (missing) {
            ZLOG_ERROR("GBuffers have null pointers");
            ZLOG_INFO("Failed to initialize Buffers of Film");
            return false;
        }
    }

    if (!result)
        ZLOG_INFO("Failed to initialize Buffers of Film");
    return result;
}

bool Film::fillRandomBuffer()
{
    if (!randomBuffer_host) {
        ZLOG_ERROR("randomBuffer_host is nullptr");
        return false;
    }
    if (useGpu && !randomBuffer_device && pixelCount() > 0) {
        ZLOG_ERROR("randomBuffer_device is nullptr");
        return false;
    }
    fillRandomPlane(randomBuffer_host, width, height);
    if (useGpu &&
        !ZDL_DEVICE_CALL_OK(zdl::deviceMemcpy(randomBuffer_device, randomBuffer_host, pixelCount() * sizeof(float),
                                              zdl::CopyKind::HostToDevice),
                            kMemoryError))
        return false;
    return true;
}

void Film::advancePass()
{
    ++totalPasses;
    ++passCounter;
    inversePassCount = 1.0f / static_cast<float>(passCounter);
}

void Film::accumulate(unsigned int x, unsigned int y, const Spectrum4& sample)
{
    if (accumulation_host && x < width && y < height)
        accumulatePixel(accumulation_host, x, y, sample);
}

void Film::accumulateImage(const Spectrum4* samples)
{
    if (!accumulation_host || !samples)
        return;
    const std::size_t pixels = pixelCount();
    for (std::size_t i = 0; i < pixels; ++i)
        accumulateSample(accumulation_host[i], samples[i], passCounter, inversePassCount);
}

void Film::convertOutput()
{
    if (!accumulation_host || !output_host)
        return;
    const Film& film = *this;
    zdl::hostThreadPool().parallelFor(height, [&film](std::size_t y) {
        for (std::uint32_t x = 0; x < film.width; ++x)
            film.convertPixel(film.accumulation_host, film.output_host, x, static_cast<unsigned int>(y));
    });
}

bool Film::copyOutputToHost()
{
    if (!output_host) {
        ZLOG_ERROR("There is a null pointer present");
        return false;
    }
    return ZDL_DEVICE_CALL_OK(zdl::deviceMemcpy(output_host, output_device, outputBytes(), zdl::CopyKind::DeviceToHost),
                              "Cuda memcpy error: ");
}

bool Film::saveImage(std::string name) const
{
    return savePngRGBA8("Save/RenderedImages/" + name + ".png", output_host, width, height);
}

bool Film::copyOutput(void* destination) const
{
    if (!destination || !output_host) {
        ZLOG_ERROR("There is a null pointer present");
        return false;
    }
    std::copy(output_host, output_host + outputBytes(), static_cast<unsigned char*>(destination));
    return true;
}

bool Film::releaseBuffers()
{
    bool result = zdl::freeDevicePlane(output_device, kPlanes, __LINE__);
    result = zdl::freePlanePair(accumulation_host, accumulation_device, kPlanes, __LINE__) && result;
    result = zdl::freePlanePair(planeA_host, planeA_device, kPlanes, __LINE__) && result;
    result = zdl::freePlanePair(planeB_host, planeB_device, kPlanes, __LINE__) && result;
    result = zdl::freePlanePair(randomBuffer_host, randomBuffer_device, kPlanes, __LINE__) && result;
    result = zdl::freePlanePair(planeC_host, planeC_device, kPlanes, __LINE__) && result;
    for (int k = 0; k < GBufferPlaneCount; ++k)
        result = zdl::freePlanePair(gBuffers_host[k], gBuffers_device[k], kPlanes, __LINE__) && result;
    result = zdl::freePlanePair(gBufferSpectrum_host, gBufferSpectrum_device, kPlanes, __LINE__) && result;
    return result;
}

bool Film::release()
{
    bool result = releaseBuffers();
    zdl::freeHostPlane(output_host);
    return releaseWatermark() && result;
}

bool Film::buildWatermark()
{
    if (!kWatermarkRows[0]) {
        ZLOG_ERROR("There is a null pointer present");
        return false;
    }
    releaseWatermark();
    const std::size_t canvasSize = std::size_t(WatermarkCanvasWidth) * WatermarkCanvasHeight;
    if (!zdl::allocateHostPlane(watermark_host, canvasSize, true, kHostFailure, kPlanes, __LINE__))
        return false;
    watermarkWidth = WatermarkCanvasWidth;
    watermarkHeight = WatermarkCanvasHeight;
    for (int y = 0; y < WatermarkImageHeight; ++y)
        for (int x = 0; x < WatermarkImageWidth; ++x)
            watermark_host[std::size_t(y + 15) * WatermarkCanvasWidth + (x + 25)] = watermarkValue(kWatermarkRows[y][x]);

    // Only a diagnostic picture: its result does not decide the init.
    savePngExposure("./Save/TestInfo/watermark.png", watermark_host, WatermarkCanvasWidth, WatermarkCanvasHeight, 1,
                    0.75f);

    watermarkUseGpu = useGpu;
    if (useGpu) {
        void* memory = nullptr;
        if (!ZDL_DEVICE_CALL_OK(zdl::deviceMalloc(&memory, canvasSize * sizeof(float)), kMemoryError))
            return false;
        watermark_device = static_cast<float*>(memory);
        if (!ZDL_DEVICE_CALL_OK(zdl::deviceMemcpy(watermark_device, watermark_host, canvasSize * sizeof(float),
                                                  zdl::CopyKind::HostToDevice),
                                kMemoryError))
            return false;
    }
    return true;
}

bool Film::releaseWatermark()
{
    const bool result = zdl::freePlanePair(watermark_host, watermark_device, kPlanes, __LINE__);
    watermarkWidth = watermarkHeight = 0;
    watermarkUseGpu = false;
    return result;
}

}  // namespace ZendralAlgorithm
