#pragma once

#include <array>
#include <string>

#include "Utility/PathType.h"

namespace ZendralAlgorithm {

// One model file of a mesh group, with its own placement: a vertex is rotated about y,
// then about x, then scaled, then translated. The file's coordinates are millimetres in the
// patient frame of the volume (LPS, as segmentation tools export surfaces; RAS files are
// turned into it), or the volume's own coordinates.
struct MedicalMeshDataPreset {
    void reset();

    // "LPS", "RAS" or "Volume", ignoring case.
    static constexpr const char* kFrameNames[] = {"LPS", "RAS", "Volume"};
    enum Frame { Frame_LPS = 0, Frame_RAS = 1, Frame_Volume = 2 };
    // The frame's value; -1 for an unknown name.
    int frameValue() const;

    std::string materialName;
    std::string filePath;
    PathType pathType = PathType::Absolute;
    std::array<float, 3> translation{0.0f, 0.0f, 0.0f};
    float rotationX = 0.0f;  // degrees
    float rotationY = 0.0f;  // degrees
    std::array<float, 3> scale{1.0f, 1.0f, 1.0f};
    std::string frame = "LPS";
};

}  // namespace ZendralAlgorithm
