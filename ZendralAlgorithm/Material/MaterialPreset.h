#pragma once

#include <string>
#include <type_traits>

#include "Utility/PresetLifecycle.h"
#include "Material/MaterialType.h"

namespace ZendralAlgorithm {

// Description of one named material. Every parameter is a texture referred to by name;
// each slot has a presence flag, except etaOutTexName, which goes with the etaIn flag.
class MaterialPreset {
public:
    MaterialPreset();

    void reset();
    // The texture names the material type needs must be given (flags are not looked at).
    bool check() const;

    MaterialType type{};
    std::string name;
    bool hasDiffTex{};
    std::string diffTexName;
    bool hasSpecTex{};
    std::string specTexName;
    bool hasRoughnessTex{};
    std::string roughnessTexName;
    bool hasAuxTex{};
    std::string auxTexName;
    bool hasAlphaTex{};
    std::string alphaTexName;
    bool hasEtaInTex{};
    std::string etaInTexName;
    std::string etaOutTexName;

private:
    friend class PresetLifecycle<MaterialPreset>;
    static void logCreated();
    static void logDestroyed();

    PresetLifecycle<MaterialPreset> m_lifecycle;
};

// Lists move their presets when they grow; a throwing move would make them copy (and log).
static_assert(std::is_nothrow_move_constructible_v<MaterialPreset>);

}  // namespace ZendralAlgorithm
