#pragma once

#include <cstdint>
#include <type_traits>

#include "Shape/Bounds3.h"
#include "Utility/Spectrum.h"

namespace ZendralAlgorithm {

// One drawable group of surfaces: which tree it draws and the group's display settings.
struct Aggregate {
    Bounds3 bounds;  // the tree's root box, in the tree's own space
    std::int32_t treeIndex = 0;
    float edgeParameter = 0.0f;
    std::int32_t edgeMode = 0;  // edgeModeValue of the group
    Spectrum3 groupColor{1.0f, 1.0f, 1.0f};
    bool groupFlag = true;

    ZDL_HOST_DEVICE Bounds3 WorldBound() const { return bounds; }
};

static_assert(std::is_trivially_copyable_v<Aggregate>);

}  // namespace ZendralAlgorithm
