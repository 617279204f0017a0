/*
 * Owns the filter's six working planes, sized to the film, and keeps the pointer fields of its
 * FilterView base in step with them. init records the size and device choice and then builds the
 * planes. Building first frees any old planes, allocates all host planes and, on the device path,
 * a device twin of each, then copies every buffer's host and device pointers into the view.
 * release frees all planes and rebinds, so kernels never read pointers that outlive their buffers.
 */
#include "Postprocess/Filter.h"

#include "Utility/Log.h"

namespace ZendralAlgorithm {

namespace {

// The filter reports every device failure of its planes with the memcpy prefix.
constexpr const char* kPrefix = zdl::kMemcpyError;
// Host allocation failures report this text, while device allocation and release failures report
// the shared memcpy prefix.
constexpr const char* kHostFailure = "Unable to apply for sufficient memory.";

}  // namespace

Filter::Filter()
{
    ZLOG_INFO("Create Filter Object");
}

void Filter::logDestroyed()
{
    ZLOG_INFO("Destroy Filter Object");
}

bool Filter::init(std::uint32_t filmWidth, std::uint32_t filmHeight, bool onGpu)
{
    ZLOG_INFO("Init Filter Object");
    // These fields are set before the planes are built because buildPlanes reads the size and the
    // device flag from them.
    useGpu = onGpu;
    width = filmWidth;
    height = filmHeight;
    return buildPlanes();
}

bool Filter::buildPlanes()
{
    // Releasing first lets init be called again on a live filter without leaking its previous
    // planes.
    release();
    // Each step is written as call && result, so every plane is still attempted after an earlier
    // failure and the result is true only if all succeeded.
    bool result = true;
    // The product is taken in size_t so that a large film does not overflow 32 bits. For example,
    // 70000 by 70000 is about 4.9 billion pixels.
    const std::size_t pixels = std::size_t(width) * height;
    // The scalar planes are working space and start uninitialised; the colour planes start at zero.
    result = m_scalar1.allocateHost(pixels, false, kHostFailure) && result;
    result = m_scalar2.allocateHost(pixels, false, kHostFailure) && result;
    result = m_colour1.allocateHost(pixels, true, kHostFailure) && result;
    result = m_colour2.allocateHost(pixels, true, kHostFailure) && result;
    result = m_colourAlpha1.allocateHost(pixels, true, kHostFailure) && result;
    result = m_colourAlpha2.allocateHost(pixels, true, kHostFailure) && result;
    // The device twins are allocated without zeroing, unlike the host colour planes.
    if (useGpu) {
        result = m_scalar1.allocateDevice(pixels, false, kPrefix) && result;
        result = m_scalar2.allocateDevice(pixels, false, kPrefix) && result;
        result = m_colour1.allocateDevice(pixels, false, kPrefix) && result;
        result = m_colour2.allocateDevice(pixels, false, kPrefix) && result;
        result = m_colourAlpha1.allocateDevice(pixels, false, kPrefix) && result;
        result = m_colourAlpha2.allocateDevice(pixels, false, kPrefix) && result;
    }
    // Binding happens even when an allocation failed, so the view reflects exactly the buffers
    // that exist.
    bindPlanes();
    return result;
}

void Filter::bindPlanes()
{
    scalarPlane1_host = m_scalar1.host();
    scalarPlane1_device = m_scalar1.device();
    scalarPlane2_host = m_scalar2.host();
    scalarPlane2_device = m_scalar2.device();
    colourPlane1_host = m_colour1.host();
    colourPlane1_device = m_colour1.device();
    colourPlane2_host = m_colour2.host();
    colourPlane2_device = m_colour2.device();
    colourAlphaPlane1_host = m_colourAlpha1.host();
    colourAlphaPlane1_device = m_colourAlpha1.device();
    colourAlphaPlane2_host = m_colourAlpha2.host();
    colourAlphaPlane2_device = m_colourAlpha2.device();
}

bool Filter::release()
{
    // Every buffer is released even if an earlier release failed, and the result reports whether
    // all succeeded.
    bool result = m_scalar1.release(kPrefix);
    result = m_scalar2.release(kPrefix) && result;
    result = m_colour1.release(kPrefix) && result;
    result = m_colour2.release(kPrefix) && result;
    result = m_colourAlpha1.release(kPrefix) && result;
    result = m_colourAlpha2.release(kPrefix) && result;
    // Rebinding after the release keeps the view from holding pointers to freed planes.
    bindPlanes();
    return result;
}

}  // namespace ZendralAlgorithm
