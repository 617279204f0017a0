#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "Utility/PresetLifecycle.h"
#include "Utility/PathType.h"
#include "Utility/Spectrum.h"
#include "Utility/Vector2.h"

namespace ZendralAlgorithm {

// Description of the environment light: constant radiances, or an equirectangular image
// for illumination and one for the background.
class HdrEnvironmentLightPreset {
public:
    HdrEnvironmentLightPreset();

    void reset();
    // May correct the preset: modes of a constant light fall back to const mode, and an
    // empty background path takes the illumination path.
    bool check();

    std::int32_t useEnvironmentMap{};
    std::int32_t lightMode{};
    std::int32_t backgroundMode{};
    std::int32_t lightOptionFlag{};
    Vector2<float> scale{};
    Spectrum3 constantBackgroundRadiance{};
    Spectrum3 constantIlluminationRadiance{};
    std::string lightFilePath;
    PathType lightPathType{};
    std::string lightWeight;
    std::string backgroundFilePath;
    PathType backgroundPathType{};
    std::string backgroundWeight;
    Vector2<float> lightRotation{};
    std::int32_t backgroundOptionFlag{};
    Vector2<float> backgroundRotation{};

private:
    friend class PresetLifecycle<HdrEnvironmentLightPreset>;
    static void logCreated();
    static void logDestroyed();

    PresetLifecycle<HdrEnvironmentLightPreset> m_lifecycle;
};

// Lists move their presets when they grow; a throwing move would make them copy (and log).
static_assert(std::is_nothrow_move_constructible_v<HdrEnvironmentLightPreset>);

}  // namespace ZendralAlgorithm
