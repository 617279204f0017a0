#pragma once

#include <cstdint>
#include <cstring>

#include "Utility/HostDevice.h"

// Sentinels and checks for float values. The checks are written as comparisons
// rather than std::isnan/std::isfinite so that they mean the same in device code.
namespace ZendralAlgorithm {

// A distance no scene reaches: "no boundary ahead" in grid walks and shadow rays.
// Values at or beyond it count as infinite.
constexpr float kNoBoundary = 3.0e38f;

// The far end of every camera ray and of the slab test's starting interval.
constexpr float kRayFar = 999999.0f;

ZDL_HOST_DEVICE inline bool isNaN(float value)
{
    return !(value == value);
}

// Neither NaN nor beyond ±kNoBoundary.
ZDL_HOST_DEVICE inline bool isFinite(float value)
{
    return value == value && value < kNoBoundary && value > -kNoBoundary;
}

// The float's bit pattern, e.g. to seed a random stream from a random float.
ZDL_HOST_DEVICE inline std::uint32_t floatBits(float value)
{
    std::uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

}  // namespace ZendralAlgorithm
