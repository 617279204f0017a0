#pragma once

#include <array>
#include <cstdint>

namespace ZendralAlgorithm {

// One placement of a whole mesh group: rotated about y, then x, then translated.
struct MeshInstancePreset {
    void reset();

    std::array<float, 3> translation{0.0f, 0.0f, 0.0f};
    float rotationX = 0.0f;  // degrees
    float rotationY = 0.0f;  // degrees
    std::array<std::int32_t, 3> reserved{0, 0, 0};  // kept for layout; not read
};

}  // namespace ZendralAlgorithm
