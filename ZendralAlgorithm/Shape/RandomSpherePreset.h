#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ZendralAlgorithm {

// Spheres scattered at random: centres uniform in a box, radii uniform in a range, then
// rotated about y, then x, then translated.
struct RandomSpherePreset {
    static constexpr std::uint32_t maxCount = 10000;

    void reset();
    // Stops at the first problem: radius range, centre box, count.
    bool check() const;

    std::string materialName;
    float radiusMin = 0.0f;
    float radiusMax = 0.0f;
    std::array<float, 3> centerBoundMin{0.0f, 0.0f, 0.0f};
    std::array<float, 3> centerBoundMax{0.0f, 0.0f, 0.0f};
    std::uint32_t count = 0;
    std::array<float, 3> translation{0.0f, 0.0f, 0.0f};
    float rotationX = 0.0f;  // degrees
    float rotationY = 0.0f;  // degrees
    std::array<std::int32_t, 2> reserved{0, 0};  // kept for layout; not read
};

}  // namespace ZendralAlgorithm
