#pragma once

#include <cstdint>
#include <type_traits>

#include "Device/DeviceTypes.h"

namespace ZendralAlgorithm {

// An 8-bit image texture: one byte per texel (single channel) or R, G, B, 255 (colour), row by
// row, and on the device path a linearly filtered, wrapping texture read as floats in [0, 1].
// The material manager owns the pixels and the device resources.
struct ImageTexture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float halfTexelU = 0.0f;  // device path only
    float halfTexelV = 0.0f;
    const unsigned char* pixels = nullptr;
    zdl::DeviceArray deviceArray = nullptr;
    zdl::TextureObject texture = 0;
    bool onDevice = false;
    float hostValue = 1.0f;  // what the image stands for on the host path
};

static_assert(std::is_trivially_copyable_v<ImageTexture>);

}  // namespace ZendralAlgorithm
