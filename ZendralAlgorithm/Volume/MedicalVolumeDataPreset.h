#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Volume/OctreeSettings.h"
#include "Volume/PreGenVolume.h"
#include "Volume/VolumeFile.h"
#include "Volume/VolumeHistograms.h"
#include "Volume/VolumeSize.h"

namespace ZendralAlgorithm {

// Description of the scene's medical volume: the files and generated volumes that
// supply its channels and the processing the load applies to them. The load writes
// its results (loaded resolution and spacing, min/max pairs, histograms) back here.
class MedicalVolumeDataPreset {
public:
    std::vector<VolumeFile> volumeFile;
    std::vector<PreGenVolume> preGenVol;

    // Channel presence, set by check.
    bool hasIntensity = false;
    bool hasGradientMagnitude = false;
    bool hasMask1 = false;
    bool hasMask2 = false;

    VolumeHistograms histograms;

    std::array<float, 2> intensityMinMax{};
    std::array<float, 2> gradientMinMax{};
    std::array<float, 2> maskData1MinMax{};
    std::array<float, 2> maskData2MinMax{};

    OctreeSettings octree;

    // Overall resolution of raw files and generated volumes, and raw voxel spacing before Scale.
    VolumeResolution resolution_load{0, 0, 0};
    std::array<float, 3> voxelPacing_load{0.5f, 0.5f, 0.5f};

    // Final resolution and spacing written back by the load; reset keeps them.
    VolumeResolution resolution{0, 0, 0};
    std::array<float, 3> voxelSpacing{0.0f, 0.0f, 0.0f};
    // Modality of the loaded DICOM series ("CT", "MR", ...); empty for other sources.
    std::string modality;

    float Scale = 0.1f;
    float ResizeScale = 1.0f;
    bool resizeSpacing = true;
    float MaxGradientMagnitude = 2000.0f;
    std::string structure = "Texture3D";
    std::string traversal = "Traversal_Voxel";

    // Carried unchanged into the volume object for the device renderers.
    int32_t deviceSetting = 0;
    float deviceValue = 4.0f;

    std::array<float, 2> dataClamp{-2000.0f, 3000.0f};  // lower, upper
    std::array<int32_t, 3> permute{0, 1, 2};            // source axis of each new axis
    std::array<bool, 3> flip{false, false, false};
    float rotationX = 0.0f;
    float rotationY = 0.0f;
    // The named view (row-major 3 x 3 rotation): patient directions (LPS) into the world the
    // camera looks at; the rotation angles turn the volume on top of it.
    std::array<float, 9> viewRotation{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    std::array<float, 3> translation{0.0f, 0.0f, 0.0f};
    // Crop box as fractions of the volume extent: bound[0] lower corner, bound[1] upper corner.
    std::array<std::array<float, 3>, 2> bound{{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}}};
    // Clip plane of the device renderers: a normal in the patient frame (LPS) and an offset in
    // millimetres from the volume's centre along it; what lies beyond (on the normal's side)
    // is cut away. A zero normal: no plane.
    std::array<float, 4> clipPlane{0.0f, 0.0f, 0.0f, 0.0f};

    // Noise perturbation, carried into the volume information for the device renderers.
    std::array<float, 4> perturbation{0.0f, 0.0f, 0.0f, 0.0f};

    MedicalVolumeDataPreset();
    ~MedicalVolumeDataPreset();
    // One preset, one pair of lifecycle lines: never copied or moved.
    MedicalVolumeDataPreset(const MedicalVolumeDataPreset&) = delete;
    MedicalVolumeDataPreset& operator=(const MedicalVolumeDataPreset&) = delete;

    // Every field with a default returns to it; binCount and the loaded resolution
    // and spacing keep their values.
    void reset();

    // Drops the volume files and generated volumes; every other field stays.
    void release();

    // Validates the preset and sets the four presence flags. May fill in the
    // resolution_load of raw files, generated volumes and the overall one.
    bool check();

private:
    bool checkResolutions();
    bool checkSettings() const;
    void countChannels();
};

}  // namespace ZendralAlgorithm
