#pragma once

#include <cstdint>
#include <type_traits>

#include "Utility/Spectrum.h"

namespace ZendralAlgorithm {

// What kernels see of the outlier-removal filter: its working planes, sized to the
// film, on the host and (on the device path) in device memory. Plain data copied to
// the device with the scene record; the Filter that owns the planes fills it.
struct FilterView {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool useGpu = false;
    float* scalarPlane1_host = nullptr;
    float* scalarPlane1_device = nullptr;
    float* scalarPlane2_host = nullptr;
    float* scalarPlane2_device = nullptr;
    Spectrum3* colourPlane1_host = nullptr;
    Spectrum3* colourPlane1_device = nullptr;
    Spectrum3* colourPlane2_host = nullptr;
    Spectrum3* colourPlane2_device = nullptr;
    Spectrum4* colourAlphaPlane1_host = nullptr;
    Spectrum4* colourAlphaPlane1_device = nullptr;
    Spectrum4* colourAlphaPlane2_host = nullptr;
    Spectrum4* colourAlphaPlane2_device = nullptr;
};

static_assert(std::is_trivially_copyable_v<FilterView>);

}  // namespace ZendralAlgorithm
