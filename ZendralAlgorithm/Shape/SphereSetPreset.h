#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Shape/RandomSpherePreset.h"
#include "Shape/SpherePreset.h"

namespace ZendralAlgorithm {

// Explicit and random spheres that become one BVH tree, placed by the set's transform.
struct SphereSetPreset {
    void reset();
    // Checks the random sphere presets in order, stopping at the first failure;
    // explicit spheres need no check.
    bool check() const;

    std::array<float, 3> translation{0.0f, 0.0f, 0.0f};
    float rotationX = 0.0f;  // degrees
    float rotationY = 0.0f;  // degrees
    std::array<std::int32_t, 3> reserved{0, 0, 0};  // kept for layout; not read
    std::vector<SpherePreset> spheres;
    std::vector<RandomSpherePreset> randomSpheres;
    std::uint32_t aggregateIndex = 0;  // written when the shapes are initialised
    bool setFlag = false;
};

}  // namespace ZendralAlgorithm
