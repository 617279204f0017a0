#pragma once

#include <type_traits>

#include "Utility/PresetLifecycle.h"
#include "Utility/Spectrum.h"

namespace ZendralAlgorithm {

// A point light placed on a sphere around the origin by distance and two angles.
class Vis_PointLightPreset {
public:
    Vis_PointLightPreset();

    void reset();

    Spectrum3 color{};
    float intensity{};
    float lightParameter{};  // handed to the light unchanged
    float distance{};
    float theta{};  // degrees from +y
    float phi{};    // degrees from +x towards +z

private:
    friend class PresetLifecycle<Vis_PointLightPreset>;
    static void logCreated();
    static void logDestroyed();

    PresetLifecycle<Vis_PointLightPreset> m_lifecycle;
};

// Lists move their presets when they grow; a throwing move would make them copy (and log).
static_assert(std::is_nothrow_move_constructible_v<Vis_PointLightPreset>);

}  // namespace ZendralAlgorithm
