#pragma once

#include <cstdint>
#include <type_traits>

#include "Shape/Bounds3.h"
#include "Utility/Vector2.h"

namespace ZendralAlgorithm {

// A triangle with vertex normals and texture coordinates, as the trees store it.
struct Triangle {
    std::int32_t materialIndex = 0;
    Vector3f p0{}, p1{}, p2{};
    Vector3f normal0{}, normal1{}, normal2{};
    Vector2<float> uv0{}, uv1{}, uv2{};

    ZDL_HOST_DEVICE Bounds3 WorldBound() const
    {
        return {minimum(minimum(p0, p1), p2), maximum(maximum(p0, p1), p2)};
    }
};

static_assert(std::is_trivially_copyable_v<Triangle>);

}  // namespace ZendralAlgorithm
