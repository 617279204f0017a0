#pragma once

#include <type_traits>

#include "Utility/HostDevice.h"

namespace ZendralAlgorithm {

// A pair of values; Vector2<unsigned int> is an image resolution (width, height).
template <class T>
struct Vector2 {
    T x{}, y{};

    ZDL_HOST_DEVICE bool operator==(const Vector2& o) const { return x == o.x && y == o.y; }
    ZDL_HOST_DEVICE bool operator!=(const Vector2& o) const { return !(*this == o); }
};

using Resolution = Vector2<unsigned int>;

static_assert(std::is_trivially_copyable_v<Vector2<unsigned int>> && sizeof(Vector2<unsigned int>) == 8);
static_assert(std::is_trivially_copyable_v<Vector2<float>>);

}  // namespace ZendralAlgorithm
