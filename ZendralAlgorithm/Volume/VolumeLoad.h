#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "Volume/VolumeSize.h"

namespace ZendralAlgorithm {

class MedicalVolumeDataPreset;

// What a volume load needs from the rest of the scene description.
struct VolumeLoadSettings {
    // Each volume file's path as it is opened (in the order of the preset's list).
    std::vector<std::string> filePaths;
    // The transfer function reads the gradient magnitude, or a generated volume asks for it.
    bool needsGradientMagnitude = false;
    bool useGpu = false;
};

// What a volume load found, for the scene description: written back by the one caller
// that holds the description (the fields the load did not reach stay unset).
struct VolumeLoadReport {
    std::optional<VolumeResolution> resolution;
    std::optional<std::array<float, 3>> voxelSpacing;
    std::optional<std::array<float, 2>> minMax[4];     // by channel slot
    std::optional<std::vector<float>> histogram[4];    // log bins by channel slot
    float histogramMax[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::string modality;

    // Writes what was found into the volume description.
    void applyTo(MedicalVolumeDataPreset& preset) const;
};

}  // namespace ZendralAlgorithm
