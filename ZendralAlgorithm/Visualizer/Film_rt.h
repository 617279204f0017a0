#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Device/MirroredBuffer.h"
#include "Utility/LibcRandom.h"
#include "Utility/Spectrum.h"

namespace ZendralAlgorithm {

// What kernels see of the real-time renderer's own film: RGBA output, one random number
// per pixel per pass and the pass counters, on the host and (with the GPU) the device.
struct Film_rtView {
    std::size_t pixelCount() const { return std::size_t(width) * height; }

    bool useGpu = false;
    unsigned char* output_host = nullptr;  // W x H x 4 bytes
    unsigned char* output_device = nullptr;
    float* randomBuffer_host = nullptr;
    float* randomBuffer_device = nullptr;
    std::uint64_t passCounter = 0;
    float inversePassCount = 0.0f;
    std::uint64_t passCounter2 = 0;
    float inversePassCount2 = 0.0f;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Spectrum4* accumulation_device = nullptr;  // the kernels' running average
    float exposure = 0.75f;
    bool alphaOutput = false;
};

static_assert(std::is_trivially_copyable_v<Film_rtView>);

// The real-time film: owns the buffers its view points at.
class Film_rt : public Film_rtView {
public:
    Film_rt() = default;
    Film_rt(const Film_rt&) = delete;
    Film_rt& operator=(const Film_rt&) = delete;

    // Allocates every buffer for width x height, zero-filled; false (with an error line) on failure.
    bool init(std::uint32_t width, std::uint32_t height, bool useGpu);
    // Refills the random plane (x outer, y inner, from the generator) and copies it to
    // the device; false with an error line when a plane is missing or the copy failed.
    bool fillRandomBuffer(LibcRandom& random);
    // Frees every buffer; false when a device free failed.
    bool release();

    const Film_rtView& view() const { return *this; }

private:
    void bindBuffers();

    zdl::MirroredBuffer<unsigned char> m_output;
    zdl::MirroredBuffer<float> m_random;
    zdl::DeviceBuffer<Spectrum4> m_accumulation;
};

}  // namespace ZendralAlgorithm
