/*
 * Sets the environment-light preset to its defaults and validates it before use, correcting some
 * fields in place. reset gives a constant light with white radiances, scale 0.1 and "equation"
 * weights, and the constructor calls it, so a fresh preset passes check. check first demotes the
 * modes of a constant light to const mode, then rejects negative radiances or scales. Only when an
 * image is used does it require a light path and type, give an empty background path the light's,
 * and accept only known weight names.
 */
#include "Light/HdrEnvironmentLightPreset.h"

#include "Utility/Log.h"
#include "Utility/StringUtil.h"

namespace ZendralAlgorithm {

namespace {

// A NaN channel compares false here, so it is not counted as negative.
bool hasNegativeChannel(const Spectrum3& c) { return c.r < 0.0f || c.g < 0.0f || c.b < 0.0f; }

bool isKnownWeight(const std::string& name)
{
    // Names are compared without regard to letter case, so "Square" is accepted too.
    return stringEquals(name, "equation", false) || stringEquals(name, "square", false);
}

}  // namespace

HdrEnvironmentLightPreset::HdrEnvironmentLightPreset() { reset(); }

void HdrEnvironmentLightPreset::logCreated() { ZLOG_INFO("Create HdrEnvironmentLightPreset Object"); }

void HdrEnvironmentLightPreset::logDestroyed() { ZLOG_INFO("Destroy HdrEnvironmentLightPreset Object"); }

void HdrEnvironmentLightPreset::reset()
{
    useEnvironmentMap = 0;
    lightMode = 0;
    backgroundMode = 0;
    lightOptionFlag = 0;
    scale = {0.1f, 0.1f};
    constantBackgroundRadiance = {1.0f, 1.0f, 1.0f};
    constantIlluminationRadiance = {1.0f, 1.0f, 1.0f};
    lightFilePath.clear();
    lightPathType = PathType::Absolute;
    lightWeight = "equation";
    backgroundFilePath.clear();
    backgroundPathType = PathType::Absolute;
    backgroundWeight = "equation";
    lightRotation = {0.0f, 0.0f};
    backgroundOptionFlag = 0;
    backgroundRotation = {0.0f, 0.0f};
}

bool HdrEnvironmentLightPreset::check()
{
    // Wrong modes on a constant light are only warned about and reset; check still goes on.
    if (useEnvironmentMap == 0) {
        if (lightMode != 0) {
            ZLOG_WARNING("Constant HdrEnvironmentLight must use const mode.");
            lightMode = 0;
        }
        if (backgroundMode != 0) {
            ZLOG_WARNING("Constant HdrEnvironmentLight must use const mode.");
            backgroundMode = 0;
        }
    }
    if (hasNegativeChannel(constantBackgroundRadiance)) {
        ZLOG_ERROR("There are negative values in the channels of radiance for ConstantBackground.");
        return false;
    }
    if (hasNegativeChannel(constantIlluminationRadiance)) {
        ZLOG_ERROR("There are negative values in the channels of radiance for ConstantIllumination.");
        return false;
    }
    // Either scale being negative fails, whether or not an image is used.
    if (scale.x < 0.0f || scale.y < 0.0f) {
        ZLOG_ERROR("There are negative scale values in HdrEnvironmentLight.");
        return false;
    }
    // A constant light never reads paths or weights, so they are left unchecked.
    if (useEnvironmentMap == 0)
        return true;

    if (lightPathType == PathType::None) {
        ZLOG_ERROR("lightPathType cannot be none");
        return false;
    }
    if (lightFilePath.empty()) {
        ZLOG_ERROR("invalid lightFilePath in HdrEnvironmentLightPreset");
        return false;
    }
    // The type is copied with the path so both images are resolved the same way.
    if (backgroundFilePath.empty()) {
        // The background shows the illumination image unless told otherwise.
        backgroundFilePath = lightFilePath;
        backgroundPathType = lightPathType;
    } else if (backgroundPathType == PathType::None) {
        ZLOG_ERROR("backgroundPathType cannot be none");
        return false;
    }
    // Both weights are checked even when the background path was copied from the light.
    if (!isKnownWeight(lightWeight)) {
        ZLOG_ERROR("Unknown HdrEnvironmentLight lightWeight.");
        return false;
    }
    if (!isKnownWeight(backgroundWeight)) {
        ZLOG_ERROR("Unknown HdrEnvironmentLight backgroundWeight.");
        return false;
    }
    return true;
}

}  // namespace ZendralAlgorithm
