/*
 * Per-channel arithmetic for RGB (Spectrum3) and RGBA (Spectrum4) records, usable on host and
 * device. Every operator works channel by channel: a product of two spectra filters one colour by
 * another, and a scalar scales all channels alike. The static asserts pin the layouts to packed
 * floats.
 */
#pragma once

#include <type_traits>

#include "Utility/FloatLimits.h"
#include "Utility/HostDevice.h"

namespace ZendralAlgorithm {

// Colour and per-channel radiance; plain records that travel to the device.
struct Spectrum3 {
    // Defaults of zero make Spectrum3{} black, which the sampling code returns for "no
    // contribution".
    float r = 0.0f, g = 0.0f, b = 0.0f;

    ZDL_HOST_DEVICE Spectrum3 operator+(const Spectrum3& o) const { return {r + o.r, g + o.g, b + o.b}; }
    ZDL_HOST_DEVICE Spectrum3 operator-(const Spectrum3& o) const { return {r - o.r, g - o.g, b - o.b}; }
    // Componentwise: {1, 0.5, 0} * {0.2, 0.4, 1} gives {0.2, 0.2, 0}.
    ZDL_HOST_DEVICE Spectrum3 operator*(const Spectrum3& o) const { return {r * o.r, g * o.g, b * o.b}; }
    ZDL_HOST_DEVICE Spectrum3 operator*(float s) const { return {r * s, g * s, b * s}; }
    // s is not checked: dividing by 0 yields infinities, or NaN for a zero channel.
    ZDL_HOST_DEVICE Spectrum3 operator/(float s) const { return {r / s, g / s, b / s}; }
    ZDL_HOST_DEVICE Spectrum3& operator+=(const Spectrum3& o) { r += o.r; g += o.g; b += o.b; return *this; }
    ZDL_HOST_DEVICE Spectrum3& operator*=(const Spectrum3& o) { r *= o.r; g *= o.g; b *= o.b; return *this; }
    ZDL_HOST_DEVICE Spectrum3& operator*=(float s) { r *= s; g *= s; b *= s; return *this; }
    // Exact float comparison: 0 equals -0, and a NaN channel makes it false.
    ZDL_HOST_DEVICE bool operator==(const Spectrum3& o) const { return r == o.r && g == o.g && b == o.b; }
};

// Lets a scalar lead, as in 0.5f * c.
ZDL_HOST_DEVICE inline Spectrum3 operator*(float s, const Spectrum3& c) { return c * s; }

struct Spectrum4 {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;

    ZDL_HOST_DEVICE Spectrum4 operator+(const Spectrum4& o) const { return {r + o.r, g + o.g, b + o.b, a + o.a}; }
    ZDL_HOST_DEVICE Spectrum4 operator-(const Spectrum4& o) const { return {r - o.r, g - o.g, b - o.b, a - o.a}; }
    ZDL_HOST_DEVICE Spectrum4 operator*(const Spectrum4& o) const { return {r * o.r, g * o.g, b * o.b, a * o.a}; }
    ZDL_HOST_DEVICE Spectrum4 operator*(float s) const { return {r * s, g * s, b * s, a * s}; }
    ZDL_HOST_DEVICE Spectrum4 operator/(float s) const { return {r / s, g / s, b / s, a / s}; }
    ZDL_HOST_DEVICE Spectrum4& operator+=(const Spectrum4& o) { r += o.r; g += o.g; b += o.b; a += o.a; return *this; }
    ZDL_HOST_DEVICE Spectrum4& operator*=(float s) { r *= s; g *= s; b *= s; a *= s; return *this; }
    ZDL_HOST_DEVICE bool operator==(const Spectrum4& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

ZDL_HOST_DEVICE inline Spectrum4 operator*(float s, const Spectrum4& c) { return c * s; }

// A member added or padding introduced fails the build here.
static_assert(std::is_trivially_copyable_v<Spectrum3> && sizeof(Spectrum3) == 12);
static_assert(std::is_trivially_copyable_v<Spectrum4> && sizeof(Spectrum4) == 16);

// Whether the sum of the channels is finite: one NaN or overflow spoils a sample.
ZDL_HOST_DEVICE inline bool isFinite(const Spectrum3& c)
{
    // A NaN in any channel carries into the sum, and finite channels can still overflow together:
    // 3e38 + 3e38 is infinite.
    return isFinite(c.r + c.g + c.b);
}

}  // namespace ZendralAlgorithm
