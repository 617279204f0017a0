#pragma once

#include <cstdint>
#include <type_traits>

#include "Utility/HostDevice.h"
#include "Light/Vis_DirectionalLight.h"
#include "Light/Vis_PointLight.h"
#include "Light/Vis_QuadAreaLight.h"
#include "Utility/Transform.h"

namespace ZendralAlgorithm {

class ScenePreset;
class VisLightPresets;

// The visualisation lights of a scene in fixed tables, as kernels see them: plain data
// copied with the scene record.
struct VisLightManagerView {
    static constexpr std::int32_t maxVisPointLights = 5;
    static constexpr std::int32_t maxVisQuadAreaLights = 5;
    static constexpr std::int32_t maxVisDirectionalLights = 5;

    // Moves every loaded light into the frame of localToVolume (the volume's frame on
    // the first pass of a new average).
    ZDL_HOST_DEVICE void update(const Transform& localToVolume)
    {
        for (std::int32_t i = 0; i < pointLightCount && i < maxVisPointLights; ++i)
            pointLights[i].update(localToVolume);
        for (std::int32_t i = 0; i < directionalLightCount && i < maxVisDirectionalLights; ++i)
            directionalLights[i].update(localToVolume);
        for (std::int32_t i = 0; i < quadLightCount && i < maxVisQuadAreaLights; ++i)
            quadLights[i].update(localToVolume);
    }

    std::int32_t pointLightCount = 0;
    std::int32_t directionalLightCount = 0;
    std::int32_t quadLightCount = 0;
    Vis_PointLight pointLights[maxVisPointLights] = {};
    Vis_DirectionalLight directionalLights[maxVisDirectionalLights] = {};
    Vis_QuadAreaLight quadLights[maxVisQuadAreaLights] = {};
    bool visLightMode = false;
    bool visLightFlag = true;
    bool onGpu = false;
};

static_assert(std::is_trivially_copyable_v<VisLightManagerView>);

// The visualisation lights of a scene, taken from its description.
struct VisLightManager : VisLightManagerView {
    VisLightManager();
    // Its owner writes the Destroy line through this, in the scene's member order.
    static void logDestroyed();

    // Converts the first five presets of each kind (warning about the rest). Always true.
    bool init(const VisLightPresets& preset, bool onGpu);
    bool init(const ScenePreset& preset);

    const VisLightManagerView& view() const { return *this; }
};

}  // namespace ZendralAlgorithm
