#include "Camera/Film.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <new>

#include "Device/DeviceApi.h"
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

bool deviceOk(const zdl::Status& status, const char* prefix, int line)
{
    if (status.ok())
        return true;
    logError(std::string(prefix) + zdl::getErrorString(status), __FILE__, line);
    return false;
}

#define FILM_DEVICE_OK(call, prefix) deviceOk((call), (prefix), __LINE__)

constexpr const char* kMemoryError = "Cuda memory error: ";

template <class T>
bool allocateHost(T*& pointer, std::size_t count, const char* failure, int line)
{
    pointer = new (std::nothrow) T[count]();
    if (pointer)
        return true;
    logError(failure, __FILE__, line);
    return false;
}

// Allocates count elements of device memory and zero-fills them while result
// still holds; a success with a null pointer counts as a failure.
template <class T>
void allocateDevice(T*& pointer, std::size_t count, bool& result, int line)
{
    void* memory = nullptr;
    const std::size_t bytes = count * sizeof(T);
    zdl::Status status = zdl::deviceMalloc(&memory, bytes);
    if (!deviceOk(status, kMemoryError, line)) {
        result = false;
        return;
    }
    if (!memory && bytes > 0) {
        deviceOk(zdl::hostStatus(zdl::ErrorCode::MemoryAllocation), kMemoryError, line);
        result = false;
        return;
    }
    pointer = static_cast<T*>(memory);
    if (result && !deviceOk(zdl::deviceMemset(memory, 0, bytes), kMemoryError, line))
        result = false;
}

template <class T>
void freeHost(T*& pointer)
{
    delete[] pointer;
    pointer = nullptr;
}

// Device memory is freed whenever it exists, whatever the current device
// setting says, so switching devices between inits leaks nothing.
template <class T>
void freeDevice(T*& pointer, bool& result, int line)
{
    if (!pointer)
        return;
    if (!deviceOk(zdl::deviceFree(pointer), kMemoryError, line))
        result = false;
    pointer = nullptr;
}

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

    std::srand(static_cast<unsigned>(std::time(nullptr)));
    totalPasses = 0;
    passCounter = 0;

    // Sized to the film itself, so any film the preset check admits fits.
    freeHost(output_host);
    if (!allocateHost(output_host, outputBytes(), "Unable to apply for sufficient memory", __LINE__))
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
    const char* hostFailure = "Unable to apply for sufficient memory";
    if (useGpu)
        allocateDevice(output_device, pixels * 4, result, __LINE__);
    result = allocateHost(accumulation_host, pixels, hostFailure, __LINE__) && result;
    if (useGpu)
        allocateDevice(accumulation_device, pixels, result, __LINE__);
    result = allocateHost(planeA_host, pixels, hostFailure, __LINE__) && result;
    if (useGpu)
        allocateDevice(planeA_device, pixels, result, __LINE__);
    result = allocateHost(planeB_host, pixels, hostFailure, __LINE__) && result;
    if (useGpu)
        allocateDevice(planeB_device, pixels, result, __LINE__);
    result = allocateHost(randomBuffer_host, pixels, hostFailure, __LINE__) && result;
    if (useGpu)
        allocateDevice(randomBuffer_device, pixels, result, __LINE__);
    result = allocateHost(planeC_host, pixels, hostFailure, __LINE__) && result;
    if (useGpu)
        allocateDevice(planeC_device, pixels, result, __LINE__);

    if (gBuffersEnabled) {
        for (float*& plane : gBuffers_host)
            result = allocateHost(plane, pixels, "Unable to apply for sufficient memory.", __LINE__) && result;
        if (useGpu) {
            for (float*& plane : gBuffers_device)
                allocateDevice(plane, pixels, result, __LINE__);
        }
        result = allocateHost(gBufferSpectrum_host, pixels, "Unable to apply for sufficient memory.", __LINE__) &&
                 result;
        if (useGpu)
            allocateDevice(gBufferSpectrum_device, pixels, result, __LINE__);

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
    // Column by column, in the generator's order; the low 15 bits keep every
    // value in [0, 1) on libraries whose RAND_MAX is larger than 32767.
    for (std::uint32_t x = 0; x < width; ++x)
        for (std::uint32_t y = 0; y < height; ++y)
            randomBuffer_host[std::size_t(y) * width + x] = static_cast<float>(std::rand() & 0x7FFF) * (1.0f / 32768.0f);
    if (useGpu &&
        !FILM_DEVICE_OK(zdl::deviceMemcpy(randomBuffer_device, randomBuffer_host, pixelCount() * sizeof(float),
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
    return FILM_DEVICE_OK(zdl::deviceMemcpy(output_host, output_device, outputBytes(), zdl::CopyKind::DeviceToHost),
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
    bool result = true;
    freeHost(accumulation_host);
    freeHost(planeA_host);
    freeHost(planeB_host);
    freeHost(randomBuffer_host);
    freeHost(planeC_host);
    freeDevice(output_device, result, __LINE__);
    freeDevice(accumulation_device, result, __LINE__);
    freeDevice(planeA_device, result, __LINE__);
    freeDevice(planeB_device, result, __LINE__);
    freeDevice(randomBuffer_device, result, __LINE__);
    freeDevice(planeC_device, result, __LINE__);
    for (int k = 0; k < GBufferPlaneCount; ++k) {
        freeHost(gBuffers_host[k]);
        freeDevice(gBuffers_device[k], result, __LINE__);
    }
    freeHost(gBufferSpectrum_host);
    freeDevice(gBufferSpectrum_device, result, __LINE__);
    return result;
}

bool Film::release()
{
    bool result = releaseBuffers();
    freeHost(output_host);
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
    if (!allocateHost(watermark_host, canvasSize, "Unable to apply for sufficient memory", __LINE__))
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
        if (!FILM_DEVICE_OK(zdl::deviceMalloc(&memory, canvasSize * sizeof(float)), kMemoryError))
            return false;
        watermark_device = static_cast<float*>(memory);
        if (!FILM_DEVICE_OK(zdl::deviceMemcpy(watermark_device, watermark_host, canvasSize * sizeof(float),
                                              zdl::CopyKind::HostToDevice),
                            kMemoryError))
            return false;
    }
    return true;
}

bool Film::releaseWatermark()
{
    bool result = true;
    freeHost(watermark_host);
    freeDevice(watermark_device, result, __LINE__);
    watermarkWidth = watermarkHeight = 0;
    watermarkUseGpu = false;
    return result;
}

}  // namespace ZendralAlgorithm
