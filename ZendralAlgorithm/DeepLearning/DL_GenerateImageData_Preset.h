#pragma once

#include <cstdint>
#include <string>

namespace ZendralAlgorithm {

// Settings of the training-image generator; the manager copies settingA, settingB,
// flagA and flagB, the rest is kept for the generation itself.
class DL_GenerateImageData_Preset {
public:
    std::string outputDirectory = "Save/RenderedImages/DLData/";
    int32_t modeSetting = 0;
    int32_t settingA = 1;
    int32_t settingB = 0;
    bool flagA = true;
    bool flagB = true;
    float valueSetting = 70.0f;

    DL_GenerateImageData_Preset();
    ~DL_GenerateImageData_Preset();
    // One preset, one pair of lifecycle lines: never copied or moved.
    DL_GenerateImageData_Preset(const DL_GenerateImageData_Preset&) = delete;
    DL_GenerateImageData_Preset& operator=(const DL_GenerateImageData_Preset&) = delete;

    // Restores the defaults; writes no log line.
    void reset();

    // Every setting is accepted.
    bool check() const { return true; }
};

}  // namespace ZendralAlgorithm
