#pragma once

#include <cstdint>
#include <type_traits>

#include "Shape/Bounds3.h"

namespace ZendralAlgorithm {

// One node of a flattened tree, in depth-first order: an interior node's first child is
// the next node, its second child sits at offset. One 32-byte load on the device.
struct alignas(32) LinearBVHNode {
    Bounds3 bounds;
    std::int32_t offset = 0;            // leaf: first primitive; interior: second child
    std::uint16_t primitiveCount = 0;   // 0 for an interior node
    std::uint8_t axis = 0;              // split axis of an interior node

    ZDL_HOST_DEVICE bool isLeaf() const { return primitiveCount > 0; }
};

static_assert(std::is_trivially_copyable_v<LinearBVHNode> && sizeof(LinearBVHNode) == 32);

}  // namespace ZendralAlgorithm
