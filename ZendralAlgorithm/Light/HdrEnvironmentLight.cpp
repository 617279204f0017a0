#include "Light/HdrEnvironmentLight.h"

#include "Light/HdrEnvironmentLightPreset.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

void HdrEnvironmentLight::logDestroyed()
{
    ZLOG_INFO("Destroy HdrEnvironmentLight Object");
}

bool HdrEnvironmentLight::init(const HdrEnvironmentLightPreset& preset)
{
    ZLOG_INFO("Init HdrEnvironmentLight Object");
    enabled = preset.useEnvironmentMap;
    lightOptionFlag = preset.lightOptionFlag == 1;
    backgroundFromImage = preset.backgroundMode != 0 && preset.useEnvironmentMap != 0;
    illuminationFromImage = preset.lightMode != 0 && preset.useEnvironmentMap != 0;
    scale = preset.scale;
    constantBackgroundRadiance = preset.constantBackgroundRadiance;
    constantIlluminationRadiance = preset.constantIlluminationRadiance;
    if (enabled == 0)
        return true;  // a constant environment has no images and no device resources
    ZLOG_ERROR("Environment maps are not available in this build yet");
    return false;
}

}  // namespace ZendralAlgorithm
