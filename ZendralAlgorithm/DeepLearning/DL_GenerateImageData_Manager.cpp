/*
 * Logs the generator state's creation and destruction, resets its counters and copies the preset's
 * flags and settings in init, and closes the input stream in release.
 */
#include "DeepLearning/DL_GenerateImageData_Manager.h"

#include "DeepLearning/DL_GenerateImageData_Preset.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

DL_GenerateImageData_Manager::DL_GenerateImageData_Manager()
{
    ZLOG_INFO("Create DL_GenerateImageData_Manager Object");
}

void DL_GenerateImageData_Manager::logDestroyed()
{
    ZLOG_INFO("Destroy DL_GenerateImageData_Manager Object");
}

bool DL_GenerateImageData_Manager::init(const DL_GenerateImageData_Preset& preset)
{
    ZLOG_INFO("Init DL_GenerateImageData_Manager Object");
    // The image counters restart, with imageNumber at 1 rather than 0; imageName is left
    // unchanged.
    imageIndex = 0;
    generatedCount = 0;
    imageNumber = 1;
    flagA = preset.flagA;
    flagB = preset.flagB;
    settingA = preset.settingA;
    settingB = preset.settingB;
    return true;
}

void DL_GenerateImageData_Manager::release()
{
    if (inputStream) {
        std::fclose(inputStream);
        inputStream = nullptr;
    }
}

}  // namespace ZendralAlgorithm
