#pragma once

#include <array>
#include <string>

#include "Utility/PathType.h"

namespace ZendralAlgorithm {

// One model file of a mesh group, with its own placement: a vertex is rotated about y,
// then about x, then scaled, then translated.
struct MedicalMeshDataPreset {
    void reset();

    std::string materialName;
    std::string filePath;
    PathType pathType = PathType::Absolute;
    std::array<float, 3> translation{0.0f, 0.0f, 0.0f};
    float rotationX = 0.0f;  // degrees
    float rotationY = 0.0f;  // degrees
    std::array<float, 3> scale{1.0f, 1.0f, 1.0f};
};

}  // namespace ZendralAlgorithm
