/*
 * Fills the fixed visualisation-light tables from a preset. init records the GPU flag and the mode
 * and flag, then does the same for each kind in turn. It caps the count at the table size through
 * loadableCount and initialises that many entries, in order, from the first presets. Presets past
 * the limit are dropped with one warning per kind. Table entries past the count are left as they
 * were.
 */
#include "Light/VisLightManager.h"

#include <cstddef>
#include <string>

#include "Light/VisLightPresets.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

namespace {

// Number of presets to load: all of them up to the table size, with one warning beyond it.
std::int32_t loadableCount(std::size_t presetCount, std::int32_t maximum, const char* kind)
{
    // With 7 point presets and a maximum of 5, this fails: one warning, and 5 is returned.
    if (presetCount <= static_cast<std::size_t>(maximum))
        return static_cast<std::int32_t>(presetCount);
    ZLOG_WARNING(std::string("The number of vis ") + kind + " lights in the preset file is greater than the " +
                 "maximum supported number of vis " + kind + " lights, so only the first " +
                 std::to_string(maximum) + " are loaded.");
    return maximum;
}

}  // namespace

VisLightManager::VisLightManager()
{
    ZLOG_INFO("Create VisLightManager Object");
}

void VisLightManager::logDestroyed()
{
    ZLOG_INFO("Destroy VisLightManager Object");
}

bool VisLightManager::init(const VisLightPresets& preset, bool useGpu)
{
    ZLOG_INFO("Init VisLightManager Object");
    onGpu = useGpu;
    // Only a value of exactly 1 turns these on; 2 leaves them off.
    visLightMode = preset.visLightMode == 1;
    visLightFlag = preset.visLightFlag == 1;

    pointLightCount = loadableCount(preset.pointLights.size(), maxVisPointLights, "point");
    for (std::int32_t i = 0; i < pointLightCount; ++i)
        pointLights[i].init(preset.pointLights[i]);

    quadLightCount = loadableCount(preset.quadAreaLights.size(), maxVisQuadAreaLights, "quad area");
    for (std::int32_t i = 0; i < quadLightCount; ++i)
        quadLights[i].init(preset.quadAreaLights[i]);

    directionalLightCount =
        loadableCount(preset.directionalLights.size(), maxVisDirectionalLights, "directional");
    for (std::int32_t i = 0; i < directionalLightCount; ++i)
        directionalLights[i].init(preset.directionalLights[i]);
    return true;
}

}  // namespace ZendralAlgorithm
