#pragma once

#include <type_traits>

#include "Utility/HostDevice.h"
#include "Utility/Vector3.h"

namespace ZendralAlgorithm {

// An axis-aligned box. Geometry lies within +-kBoundsLimit on each axis, so the empty box
// (min above max by that much) grows correctly under union.
struct Bounds3 {
    static constexpr float kBoundsLimit = 900000.0f;

    Vector3f min{kBoundsLimit, kBoundsLimit, kBoundsLimit};
    Vector3f max{-kBoundsLimit, -kBoundsLimit, -kBoundsLimit};

    ZDL_HOST_DEVICE Vector3f centroid() const { return min * 0.5f + max * 0.5f; }
    ZDL_HOST_DEVICE Vector3f extent() const { return max - min; }
    ZDL_HOST_DEVICE bool operator==(const Bounds3& o) const { return min == o.min && max == o.max; }
    ZDL_HOST_DEVICE bool operator!=(const Bounds3& o) const { return !(*this == o); }
};

ZDL_HOST_DEVICE inline Bounds3 unite(const Bounds3& a, const Bounds3& b)
{
    return {minimum(a.min, b.min), maximum(a.max, b.max)};
}

ZDL_HOST_DEVICE inline Bounds3 unite(const Bounds3& a, const Vector3f& p)
{
    return {minimum(a.min, p), maximum(a.max, p)};
}

// The longest axis of a box: x only when strictly longer than both others, then y when
// strictly longer than z; ties go to the later axis.
ZDL_HOST_DEVICE inline int longestAxis(const Bounds3& b)
{
    const Vector3f e = b.extent();
    if (e.x > e.y && e.x > e.z)
        return 0;
    return e.y > e.z ? 1 : 2;
}

static_assert(std::is_trivially_copyable_v<Bounds3> && sizeof(Bounds3) == 24);

}  // namespace ZendralAlgorithm
