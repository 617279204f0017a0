#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ZendralAlgorithm {

// One explicit sphere of a sphere set, in the set's own space.
struct SpherePreset {
    void reset();

    std::string materialName;
    std::array<float, 3> center{0.0f, 0.0f, 0.0f};
    float radius = 1.0f;
    std::array<std::int32_t, 2> reserved{0, 0};  // kept for layout; not read
};

}  // namespace ZendralAlgorithm
