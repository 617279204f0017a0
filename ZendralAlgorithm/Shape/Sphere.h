#pragma once

#include <math.h>

#include <cstdint>
#include <type_traits>

#include "Shape/Bounds3.h"

namespace ZendralAlgorithm {

// A sphere as the trees store it; device code reads its fields only.
struct Sphere {
    std::int32_t materialIndex = 0;
    Vector3f center{0.0f, 0.0f, 0.0f};
    float radius = 1.0f;

    // A negative radius still gives a valid box.
    ZDL_HOST_DEVICE Bounds3 WorldBound() const
    {
        const Vector3f r{radius, radius, radius};
        return {minimum(center - r, center + r), maximum(center - r, center + r)};
    }
};

static_assert(std::is_trivially_copyable_v<Sphere>);

}  // namespace ZendralAlgorithm
