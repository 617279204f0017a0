#pragma once

#include <cstdint>
#include <vector>

#include "Light/Vis_DirectionalLightPreset.h"
#include "Light/Vis_PointLightPreset.h"
#include "Light/Vis_QuadAreaLightPreset.h"

namespace ZendralAlgorithm {

// The scene's visualisation-light presets. The light presets log their own lifecycle
// once each, so the lists may grow and shuffle freely.
class VisLightPresets {
public:
    VisLightPresets();

    // Mode and flag back to their defaults, lists emptied.
    void reset();
    // Lists emptied; mode and flag stay.
    void release();

    std::int32_t visLightMode{};
    std::int32_t visLightFlag{};
    std::vector<Vis_PointLightPreset> pointLights;
    std::vector<Vis_QuadAreaLightPreset> quadAreaLights;
    std::vector<Vis_DirectionalLightPreset> directionalLights;
};

}  // namespace ZendralAlgorithm
