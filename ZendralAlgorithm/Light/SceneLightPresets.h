#pragma once

#include <vector>

#include "Light/Vis_DirectionalLightPreset.h"
#include "Light/Vis_PointLightPreset.h"
#include "Light/Vis_QuadAreaLightPreset.h"

namespace ZendralAlgorithm {

// Scene lights described like the visualisation lights. Reserved: nothing fills or reads
// these lists yet; the scene preset only empties them.
class SceneLightPresets {
public:
    void reset();
    void release();

    std::vector<Vis_PointLightPreset> pointLights;
    std::vector<Vis_QuadAreaLightPreset> quadAreaLights;
    std::vector<Vis_DirectionalLightPreset> directionalLights;
};

}  // namespace ZendralAlgorithm
