#pragma once

#include <type_traits>

#include "Utility/PresetLifecycle.h"
#include "Utility/Spectrum.h"

namespace ZendralAlgorithm {

// A directional light shining towards the origin from the direction given by two angles.
class Vis_DirectionalLightPreset {
public:
    Vis_DirectionalLightPreset();

    void reset();

    Spectrum3 color{};
    float intensity{};
    float theta{};  // degrees from +y
    float phi{};    // degrees from +x towards +z

private:
    friend class PresetLifecycle<Vis_DirectionalLightPreset>;
    static void logCreated();
    static void logDestroyed();

    PresetLifecycle<Vis_DirectionalLightPreset> m_lifecycle;
};

// Lists move their presets when they grow; a throwing move would make them copy (and log).
static_assert(std::is_nothrow_move_constructible_v<Vis_DirectionalLightPreset>);

}  // namespace ZendralAlgorithm
