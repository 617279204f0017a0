/*
 * Builds and tears down the real-time film's buffers and keeps the view's raw pointers in step
 * with them. Both init and release end in bindBuffers, so the pointers follow every allocation and
 * free.
 */
#include "Visualizer/Film_rt.h"

#include "Camera/RandomPlane.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

bool Film_rt::init(std::uint32_t w, std::uint32_t h, bool gpu)
{
    // Releasing first lets init be called again on a film that already holds buffers.
    release();
    width = w;
    height = h;
    useGpu = gpu;
    passCounter = passCounter2 = 0;
    inversePassCount = inversePassCount2 = 0.0f;
    const std::size_t pixels = pixelCount();
    // One spare element each, so that an empty film still has buffers.
    const bool hostBuilt = m_output.allocateHost(pixels * 4 + 1, true, "Unable to apply for sufficient memory") &&
                           m_random.allocateHost(pixels + 1, true, "Unable to apply for sufficient memory");
    // Bound before the failure check, so after a partial host failure the view points at whatever
    // was allocated.
    bindBuffers();
    if (!hostBuilt)
        return false;
    // A CPU-only film or a 0 x 0 film needs no device buffers.
    if (!useGpu || pixels == 0)
        return true;
    const bool deviceBuilt = m_output.allocateDevice(pixels * 4, true, zdl::kMemoryError) &&
                             m_random.allocateDevice(pixels, true, zdl::kMemoryError) &&
                             m_accumulation.allocate(pixels, true, zdl::kMemoryError);
    bindBuffers();
    return deviceBuilt;
}

bool Film_rt::fillRandomBuffer(LibcRandom& random)
{
    return refillRandomPlane(m_random, width, height, useGpu, random);
}

bool Film_rt::release()
{
    bool ok = m_output.release(zdl::kMemoryError);
    // Each free runs even after an earlier one failed; putting ok last in the && keeps any earlier
    // failure.
    ok = m_random.release(zdl::kMemoryError) && ok;
    ok = m_accumulation.free(zdl::kMemoryError) && ok;
    bindBuffers();
    return ok;
}

void Film_rt::bindBuffers()
{
    output_host = m_output.host();
    output_device = m_output.device();
    randomBuffer_host = m_random.host();
    randomBuffer_device = m_random.device();
    accumulation_device = m_accumulation.get();
}

}  // namespace ZendralAlgorithm
