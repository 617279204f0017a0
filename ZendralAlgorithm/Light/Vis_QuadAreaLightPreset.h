#pragma once

#include <type_traits>

#include "Utility/PresetLifecycle.h"
#include "Utility/Spectrum.h"
#include "Utility/Vector2.h"

namespace ZendralAlgorithm {

// A quad area light facing the origin, placed by distance and two angles.
class Vis_QuadAreaLightPreset {
public:
    Vis_QuadAreaLightPreset();

    void reset();

    Spectrum3 color{};
    float intensity{};
    Vector2<float> size{};  // handed to the light unchanged
    float distance{};
    float theta{};  // degrees from +y
    float phi{};    // degrees from +x towards +z

private:
    friend class PresetLifecycle<Vis_QuadAreaLightPreset>;
    static void logCreated();
    static void logDestroyed();

    PresetLifecycle<Vis_QuadAreaLightPreset> m_lifecycle;
};

// Lists move their presets when they grow; a throwing move would make them copy (and log).
static_assert(std::is_nothrow_move_constructible_v<Vis_QuadAreaLightPreset>);

}  // namespace ZendralAlgorithm
