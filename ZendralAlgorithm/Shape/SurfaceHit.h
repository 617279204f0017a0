#pragma once

#include <cstdint>
#include <type_traits>

#include "Utility/HostDevice.h"
#include "Utility/Vector3.h"

namespace ZendralAlgorithm {

// The nearest surface a ray met so far. The primitive tests write the geometry and the
// material; the traversal adds which primitive of which tree it was.
struct SurfaceHit {
    static constexpr std::int32_t kNone = -1;

    Vector3f position{};
    Vector3f normal{};  // interpolated, not normalised
    std::int32_t materialIndex = 0;
    float u = 0.0f;
    float v = 0.0f;
    float alpha = 0.0f;
    std::int32_t primitiveIndex = kNone;  // in the tree's leaf order
    std::int32_t treeIndex = kNone;
};

static_assert(std::is_trivially_copyable_v<SurfaceHit>);

}  // namespace ZendralAlgorithm
