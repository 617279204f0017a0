/*
 * Builds the training-image generator's settings with their defaults and logs their creation and
 * destruction; reset restores those defaults.
 */
#include "DeepLearning/DL_GenerateImageData_Preset.h"

#include "Utility/Log.h"

namespace ZendralAlgorithm {

DL_GenerateImageData_Preset::DL_GenerateImageData_Preset()
{
    ZLOG_INFO("Create DL_GenerateImageData_Preset Object");
    // reset writes the same values the member initializers already gave.
    reset();
}

DL_GenerateImageData_Preset::~DL_GenerateImageData_Preset()
{
    ZLOG_INFO("Destroy DL_GenerateImageData_Preset Object");
}

void DL_GenerateImageData_Preset::reset()
{
    outputDirectory = "Save/RenderedImages/DLData/";
    modeSetting = 0;
    settingA = 1;
    settingB = 0;
    flagA = true;
    flagB = true;
    valueSetting = 70.0f;
}

}  // namespace ZendralAlgorithm
