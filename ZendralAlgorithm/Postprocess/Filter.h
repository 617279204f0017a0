#pragma once

#include <cstdint>
#include <type_traits>

#include "Utility/Spectrum.h"

namespace ZendralAlgorithm {

class ScenePreset;

// Working planes of the outlier-removal post-process filter, sized to the
// film of the scene description, on the host and (on the device path) in
// device memory. A plain record inside the scene record; the owner frees the
// planes with release (destruction does not, so that copies stay harmless).
struct Filter {
    Filter();
    // The record keeps a trivial destructor; its owner writes the Destroy line through this.
    static void logDestroyed();

    bool init(const ScenePreset& preset);
    bool release();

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

private:
    bool buildPlanes();
};

static_assert(std::is_trivially_copyable_v<Filter>);

}  // namespace ZendralAlgorithm
