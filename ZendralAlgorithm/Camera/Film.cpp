/*
 * Owns the film's per-pixel planes, on the host and, for GPU rendering, on the device, and keeps
 * the raw pointers of the FilmView it is in step with their owners. init reads the film
 * description, seeds the given random source and allocates the host output. buildBuffers then
 * allocates the per-pixel planes and buildWatermark paints the mark into its own canvas. Each
 * allocation or release is followed by bindPlanes, since code using the view reads only those
 * pointers. convertOutput or copyOutputToHost fill the byte output that saveImage and copyOutput
 * pass on, and releaseBuffers and release free in two stages.
 */
#include "Camera/Film.h"

#include <algorithm>
#include <ctime>

#include "Camera/FilmPreset.h"
#include "Camera/RandomPlane.h"
#include "Device/DeviceApi.h"
#include "Device/ThreadPool.h"
#include "Utility/FileSystem.h"
#include "Utility/ImageFiles.h"
#include "Utility/LibcRandom.h"
#include "Utility/Log.h"
#include "Utility/StringUtil.h"

namespace ZendralAlgorithm {

namespace {

// The film's mark: the word ZENDRAL in a block font over a rule. '#' is full
// intensity, '=' the rule, '+' the soft rim, a blank is empty.
const char* const kWatermarkRows[FilmView::WatermarkImageHeight] = {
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

// Turns one character of the watermark rows into an intensity; any other character, the blank
// included, gives 0.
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

// The film's planes report a failed host allocation without a full stop, its G-buffers with one.
constexpr const char* kHostFailure = "Unable to apply for sufficient memory";
constexpr const char* kGBufferFailure = "Unable to apply for sufficient memory.";

}  // namespace

Film::Film()
{
    ZLOG_INFO("Create Film Object");
}

void Film::logDestroyed()
{
    ZLOG_INFO("Destroy Film Object");
}

// The steps run in a fixed order and stop at the first failure: host output, then the buffers,
// then the watermark. width and height are set here and set again by buildBuffers.
bool Film::init(const FilmPreset& film, float cameraExposure, bool onGpu, LibcRandom& random)
{
    ZLOG_INFO("Init Film Object");
    width = static_cast<std::uint32_t>(film.width);
    height = static_cast<std::uint32_t>(film.height);
    // Only the type name GBuffers selects film type 1 and turns the G-buffer planes on; any other
    // name gives type 0.
    filmType = stringEquals(film.type, "GBuffers", false) ? 1 : 0;
    gBuffersEnabled = filmType == 1;
    useGpu = onGpu;
    alphaOutput = film.alphaOutput;
    // These flags and the pass limit are copied as given; nothing here checks them.
    filmFlag = film.filmFlag;
    kernelValue = film.kernelValue;
    passLimitEnabled = film.passLimitEnabled;
    maxPasses = film.maxPasses;
    // The exposure comes from the camera, not from the film description.
    exposure = cameraExposure;

    // A seeded film gives the same random sequence on every run. Otherwise the seed is the current
    // time in seconds, so two films initialised within the same second share it.
    random.seed(film.seeded ? film.seed : static_cast<std::uint32_t>(std::time(nullptr)));
    totalPasses = 0;
    passCounter = 0;

    // Sized to the film itself, so any film the preset check admits fits.
    const bool output = m_output.allocateHost(outputBytes(), true, kHostFailure);
    // Bound before the result is checked, so even after a failed allocation the view holds the
    // owner's current pointer.
    bindPlanes();
    // Short-circuits: a failed host output skips both the buffers and the watermark, and failed
    // buffers skip the watermark.
    if (!output || !buildBuffers(film))
        return false;
    return buildWatermark();
}

// Rebuilds every per-pixel plane for the film's size, freeing the old ones first. Every allocation
// is attempted even after one fails, and one summary line is logged on failure. The G-buffer
// pointer check below is the only early return.
bool Film::buildBuffers(const FilmPreset& film)
{
    // The release's outcome starts the running result that the allocations below extend.
    bool result = releaseBuffers();
    // Size and pass counters are set here as well, so this does not depend on init having set
    // them.
    width = static_cast<std::uint32_t>(film.width);
    height = static_cast<std::uint32_t>(film.height);
    totalPasses = 0;
    passCounter = 0;

    const std::size_t pixels = pixelCount();
    // The output's device twin holds four elements per pixel, so an 800×400 film asks for
    // 1,280,000.
    if (useGpu)
        result = m_output.allocateDevice(pixels * 4, result, zdl::kMemoryError) && result;
    // These planes are handed useGpu, a host and a device failure message and the running result.
    // Their return is not folded into result the way the lines around them are.
    m_accumulation.allocate(pixels, useGpu, kHostFailure, zdl::kMemoryError, result);
    m_planeA.allocate(pixels, useGpu, kHostFailure, zdl::kMemoryError, result);
    m_planeB.allocate(pixels, useGpu, kHostFailure, zdl::kMemoryError, result);
    m_random.allocate(pixels, useGpu, kHostFailure, zdl::kMemoryError, result);
    m_planeC.allocate(pixels, useGpu, kHostFailure, zdl::kMemoryError, result);
    // albedo, normal and depth have only a device side and are allocated only on the GPU path.
    // clearFeaturePlanes and copyPlanes decide what to do by testing these pointers.
    if (useGpu) {
        // X && result evaluates X first, so each allocation is still tried after an earlier
        // failure, while a false result stays false.
        result = m_albedo.allocate(pixels, result, zdl::kMemoryError) && result;
        result = m_normal.allocate(pixels, result, zdl::kMemoryError) && result;
        result = m_depth.allocate(pixels, result, zdl::kMemoryError) && result;
    }

    // The host G-buffer planes come first for every film of this type, then their device twins on
    // the GPU path.
    if (gBuffersEnabled) {
        for (auto& plane : m_gBuffers)
            result = plane.allocateHost(pixels, true, kGBufferFailure) && result;
        if (useGpu) {
            for (auto& plane : m_gBuffers)
                result = plane.allocateDevice(pixels, result, zdl::kMemoryError) && result;
        }
        m_gBufferSpectrum.allocate(pixels, useGpu, kGBufferFailure, zdl::kMemoryError, result);
        // Bound here so the null check below reads the pointers just allocated.
        bindPlanes();

        // Device memory of no bytes is a null pointer by design.
        const bool deviceExpected = useGpu && pixels > 0;
        // A GPU film of 0 pixels expects no device pointers, so only the host ones are required.
        // Any missing pointer fails the build even when result is true.
        bool missing = !gBufferSpectrum_host || (deviceExpected && !gBufferSpectrum_device);
        for (int k = 0; k < GBufferPlaneCount; ++k)
            missing = missing || !gBuffers_host[k] || (deviceExpected && !gBuffers_device[k]);
        // This path returns before the bindPlanes and summary below; the pointers were already
        // bound above.
        if (missing) {
            ZLOG_ERROR("GBuffers have null pointers");
            ZLOG_INFO("Failed to initialize Buffers of Film");
            return false;
        }
    }
    // Binds the pointers on the path without G-buffers; after the G-buffer branch it binds them a
    // second time.
    bindPlanes();

    if (!result)
        ZLOG_INFO("Failed to initialize Buffers of Film");
    return result;
}

// Copies each owner's current host and device pointers into the view's raw fields. Any allocation
// or release that skips this leaves the view pointing at memory that may be gone.
void Film::bindPlanes()
{
    output_host = m_output.host();
    output_device = m_output.device();
    accumulation_host = m_accumulation.host();
    accumulation_device = m_accumulation.device();
    planeA_host = m_planeA.host();
    planeA_device = m_planeA.device();
    planeB_host = m_planeB.host();
    planeB_device = m_planeB.device();
    randomBuffer_host = m_random.host();
    randomBuffer_device = m_random.device();
    planeC_host = m_planeC.host();
    planeC_device = m_planeC.device();
    for (int k = 0; k < GBufferPlaneCount; ++k) {
        gBuffers_host[k] = m_gBuffers[k].host();
        gBuffers_device[k] = m_gBuffers[k].device();
    }
    gBufferSpectrum_host = m_gBufferSpectrum.host();
    gBufferSpectrum_device = m_gBufferSpectrum.device();
    watermark_host = m_watermark.host();
    watermark_device = m_watermark.device();
    // The feature planes have only a device side, so there is no host pointer to bind for them.
    albedo_device = m_albedo.get();
    normal_device = m_normal.get();
    depth_device = m_depth.get();
}

// Refills the random plane for the film's width and height from the given source, passing useGpu
// along.
bool Film::fillRandomBuffer(LibcRandom& random)
{
    return refillRandomPlane(m_random, width, height, useGpu, random);
}

void Film::advancePass()
{
    // totalPasses and passCounter both start at 0 in init and buildBuffers and rise together here.
    ++totalPasses;
    ++passCounter;
    // After 4 passes this is 0.25; the increment above keeps the divisor from being 0 after a
    // reset.
    inversePassCount = 1.0f / static_cast<float>(passCounter);
}

// Converts each pixel of the host accumulation into the host output, and does nothing when either
// host plane is null.
void Film::convertOutput()
{
    if (!accumulation_host || !output_host)
        return;
    const FilmView& film = *this;
    // One task per row on the host thread pool; each task converts the pixels of its row through
    // the const view.
    zdl::hostThreadPool().parallelFor(height, [&film](std::size_t y) {
        for (std::uint32_t x = 0; x < film.width; ++x)
            film.convertPixel(film.accumulation_host, film.output_host, x, static_cast<unsigned int>(y));
    });
}

// Copies outputBytes bytes from the device output to the host output. Only the host pointer is
// tested first, and a failed copy is reported through ZDL_CHECK with the memcpy error.
bool Film::copyOutputToHost()
{
    if (!output_host) {
        ZLOG_ERROR("There is a null pointer present");
        return false;
    }
    return ZDL_CHECK(zdl::deviceMemcpy(output_host, output_device, outputBytes(), zdl::CopyKind::DeviceToHost),
                     zdl::kMemcpyError);
}

// Writes the host output as a PNG at Save/RenderedImages/<name>.png, relative to the working
// directory; name carries no extension.
bool Film::saveImage(std::string name) const
{
    return savePngRGBA8("Save/RenderedImages/" + name + ".png", output_host, width, height);
}

// destination must have room for outputBytes bytes; only null pointers are caught.
bool Film::copyOutput(void* destination) const
{
    if (!destination || !output_host) {
        ZLOG_ERROR("There is a null pointer present");
        return false;
    }
    // Copies whatever the host output holds, which is what the last convertOutput or
    // copyOutputToHost wrote.
    std::copy(output_host, output_host + outputBytes(), static_cast<unsigned char*>(destination));
    return true;
}

// Zeroes each device feature plane that exists, and returns true when none exists. Every clear is
// tried even after one fails.
bool Film::clearFeaturePlanes()
{
    const std::size_t pixels = pixelCount();
    bool result = true;
    if (albedo_device)
        result = ZDL_CHECK(zdl::deviceMemset(albedo_device, 0, pixels * sizeof(Spectrum3)), zdl::kMemoryError) && result;
    if (normal_device)
        result = ZDL_CHECK(zdl::deviceMemset(normal_device, 0, pixels * sizeof(Vector3f)), zdl::kMemoryError) && result;
    if (depth_device)
        result = ZDL_CHECK(zdl::deviceMemset(depth_device, 0, pixels * sizeof(float)), zdl::kMemoryError) && result;
    return result;
}

// Fills caller buffers of pixelCount elements each. Radiance comes from the accumulation on the
// side useGpu selects, and albedo, normal and depth come from the device planes. All four
// destinations must be non-null, as must the accumulation on the selected side.
bool Film::copyPlanes(Spectrum4* radiance, Spectrum3* albedo, Vector3f* normal, float* depth) const
{
    const std::size_t pixels = pixelCount();
    const Spectrum4* accumulation = useGpu ? accumulation_device : accumulation_host;
    if (!radiance || !albedo || !normal || !depth || !accumulation) {
        ZLOG_ERROR("There is a null pointer present");
        return false;
    }
    // Every device copy below goes through this helper, which reports a failed copy with the
    // memcpy error.
    const auto fromDevice = [](void* destination, const void* source, std::size_t bytes) {
        return ZDL_CHECK(zdl::deviceMemcpy(destination, source, bytes, zdl::CopyKind::DeviceToHost), zdl::kMemcpyError);
    };
    bool result = true;
    // On the GPU path the first copy sets result outright; on the host the copy cannot fail and
    // result stays true.
    if (useGpu)
        result = fromDevice(radiance, accumulation, pixels * sizeof(Spectrum4));
    else
        std::copy(accumulation, accumulation + pixels, radiance);
    // The device features are copied only when all three exist. Otherwise the outputs are filled
    // with zero values, so the caller still gets defined data.
    if (albedo_device && normal_device && depth_device) {
        result = fromDevice(albedo, albedo_device, pixels * sizeof(Spectrum3)) && result;
        result = fromDevice(normal, normal_device, pixels * sizeof(Vector3f)) && result;
        result = fromDevice(depth, depth_device, pixels * sizeof(float)) && result;
    } else {
        std::fill(albedo, albedo + pixels, Spectrum3{});
        std::fill(normal, normal + pixels, Vector3f{});
        std::fill(depth, depth + pixels, 0.0f);
    }
    return result;
}

// Frees every per-pixel plane while keeping the output's host side and the watermark, so
// buildBuffers can rebuild the planes alone. Every release is tried even after one fails.
bool Film::releaseBuffers()
{
    // The output's host bytes belong to init; only its device twin goes with the planes.
    bool result = m_output.releaseDevice(zdl::kMemoryError);
    result = m_accumulation.release(zdl::kMemoryError) && result;
    result = m_planeA.release(zdl::kMemoryError) && result;
    result = m_planeB.release(zdl::kMemoryError) && result;
    result = m_random.release(zdl::kMemoryError) && result;
    result = m_planeC.release(zdl::kMemoryError) && result;
    for (auto& plane : m_gBuffers)
        result = plane.release(zdl::kMemoryError) && result;
    result = m_gBufferSpectrum.release(zdl::kMemoryError) && result;
    result = m_albedo.free(zdl::kMemoryError) && result;
    result = m_normal.free(zdl::kMemoryError) && result;
    result = m_depth.free(zdl::kMemoryError) && result;
    bindPlanes();
    return result;
}

// Frees everything releaseBuffers frees, then the whole output and the watermark, and rebinds so
// every view pointer reflects the release.
bool Film::release()
{
    bool result = releaseBuffers();
    result = m_output.release(zdl::kMemoryError) && result;
    result = releaseWatermark() && result;
    bindPlanes();
    return result;
}

// Paints the watermark rows into a host canvas of WatermarkCanvasWidth × WatermarkCanvasHeight
// cells, replacing any earlier one, and on the GPU path copies it to the device as well. It fails
// when the host or device allocation fails; the diagnostic PNG never affects the result.
bool Film::buildWatermark()
{
    // Guards against a null first row before the old canvas is released.
    if (!kWatermarkRows[0]) {
        ZLOG_ERROR("There is a null pointer present");
        return false;
    }
    // The old canvas is freed first; a failure to free it does not stop the rebuild.
    releaseWatermark();
    const std::size_t canvasSize = std::size_t(WatermarkCanvasWidth) * WatermarkCanvasHeight;
    const bool allocated = m_watermark.allocateHost(canvasSize, true, kHostFailure);
    bindPlanes();
    if (!allocated)
        return false;
    watermarkWidth = WatermarkCanvasWidth;
    watermarkHeight = WatermarkCanvasHeight;
    // The image sits 25 cells from the left and 15 from the top of the canvas, so row 0, column 0
    // of the image lands at index 15 × WatermarkCanvasWidth + 25.
    for (int y = 0; y < WatermarkImageHeight; ++y)
        for (int x = 0; x < WatermarkImageWidth; ++x)
            watermark_host[std::size_t(y + 15) * WatermarkCanvasWidth + (x + 25)] = watermarkValue(kWatermarkRows[y][x]);

    // Only a diagnostic picture: its result does not decide the init. Written where the module's
    // init() made its folder; a scene of the object API leaves the working directory alone.
    if (isDirectory("./Save/TestInfo"))
        savePngExposure("./Save/TestInfo/watermark.png", watermark_host, WatermarkCanvasWidth, WatermarkCanvasHeight,
                        1, 0.75f);

    // Recorded before the device upload is tried, so it stays true even when that upload fails.
    watermarkUseGpu = useGpu;
    if (useGpu) {
        // The upload is tried only when the device allocation succeeds.
        const bool onDevice = m_watermark.allocateDevice(canvasSize, false, zdl::kMemoryError) &&
                               m_watermark.upload(canvasSize, zdl::kMemoryError);
        bindPlanes();
        return onDevice;
    }
    return true;
}

// Frees both sides of the canvas and zeroes its size and GPU flag, so a later reader of the view
// sees no watermark.
bool Film::releaseWatermark()
{
    const bool result = m_watermark.release(zdl::kMemoryError);
    watermarkWidth = watermarkHeight = 0;
    watermarkUseGpu = false;
    bindPlanes();
    return result;
}

}  // namespace ZendralAlgorithm
