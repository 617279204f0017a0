#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "DataMapper/SLTFLayout.h"
#include "Utility/Spectrum.h"

namespace ZendralAlgorithm {

// One scalar linear transfer function: node positions in [0, 1] and, per
// property, one value per node. A plain value; copies copy every member.
struct SLTFPreset {
    bool hasGlobalDensityScale = false;
    // Property flags: the property gets a lookup table.
    bool hasDensityScale = true;
    bool hasOpacity = true;
    bool hasDiffuse = true;
    bool hasSpecular = true;
    bool hasRoughness = true;
    bool hasMetallic = true;
    bool hasEmission = true;
    bool hasAbsorption = true;
    bool hasScattering = true;
    bool hasHG_Phase = true;
    std::int32_t dataChannel = SLTF_Channel_Intensity;
    float globalDensityScale = 1.0f;
    std::vector<float> normalizedIntensity;
    std::vector<float> densityScale;
    std::vector<float> opacity;
    std::vector<float> hgPhase;
    std::vector<Spectrum3> emission;
    std::vector<Spectrum3> absorption;
    std::vector<Spectrum3> scattering;
    std::vector<Spectrum3> diffuse;
    std::vector<Spectrum3> specular;
    std::vector<float> roughness;
    std::vector<float> metallic;
    std::int32_t tableParameterA = 0;
    std::int32_t tableParameterB = 1;

    void reset() { *this = SLTFPreset{}; }

    bool& propertyFlag(SLTFProperty property);
    bool propertyFlag(SLTFProperty property) const { return const_cast<SLTFPreset*>(this)->propertyFlag(property); }

    // The node values of a scalar property (null for a colour property) and of a colour property.
    std::vector<float>* scalarValues(SLTFProperty property);
    std::vector<Spectrum3>* colourValues(SLTFProperty property);
    const std::vector<float>* scalarValues(SLTFProperty property) const
    {
        return const_cast<SLTFPreset*>(this)->scalarValues(property);
    }
    const std::vector<Spectrum3>* colourValues(SLTFProperty property) const
    {
        return const_cast<SLTFPreset*>(this)->colourValues(property);
    }
};

// What tells the SLTF properties apart: the keyword of the transfer-function
// file, the flag and node values in the preset (scalar or colour), the lookup
// table (a SLTFScalarTable or SLTFColourTable by kind) and the place in the
// order in which the check fits the values to the nodes.
struct SLTFPropertyInfo {
    SLTFProperty property;
    const char* keyword;
    bool SLTFPreset::*flag;
    std::vector<float> SLTFPreset::*scalars;      // null for a colour property
    std::vector<Spectrum3> SLTFPreset::*colours;  // null for a scalar property
    int table;
    int fitOrder;

    constexpr bool isColour() const { return colours != nullptr; }
    // Index into the texture handles and device arrays.
    constexpr int textureSlot() const
    {
        return isColour() ? tableSlot(static_cast<SLTFColourTable>(table))
                          : tableSlot(static_cast<SLTFScalarTable>(table));
    }
};

// In SLTFProperty order.
inline constexpr SLTFPropertyInfo kSLTFProperties[SLTF_PropertyCount] = {
    {SLTF_DensityScale, "DensityScale", &SLTFPreset::hasDensityScale, &SLTFPreset::densityScale, nullptr,
     SLTF_DensityScaleTable, 1},
    {SLTF_Opacity, "Opacity", &SLTFPreset::hasOpacity, &SLTFPreset::opacity, nullptr, SLTF_OpacityTable, 0},
    {SLTF_Diffuse, "Diffuse", &SLTFPreset::hasDiffuse, nullptr, &SLTFPreset::diffuse, SLTF_DiffuseTable, 2},
    {SLTF_Specular, "Specular", &SLTFPreset::hasSpecular, nullptr, &SLTFPreset::specular, SLTF_SpecularTable, 3},
    {SLTF_Roughness, "Roughness", &SLTFPreset::hasRoughness, &SLTFPreset::roughness, nullptr, SLTF_RoughnessTable,
     4},
    {SLTF_Metallic, "Metallic", &SLTFPreset::hasMetallic, &SLTFPreset::metallic, nullptr, SLTF_MetallicTable, 5},
    {SLTF_Emission, "Emission", &SLTFPreset::hasEmission, nullptr, &SLTFPreset::emission, SLTF_EmissionTable, 6},
    {SLTF_Absorption, "Absorption", &SLTFPreset::hasAbsorption, nullptr, &SLTFPreset::absorption,
     SLTF_AbsorptionTable, 7},
    {SLTF_Scattering, "Scattering", &SLTFPreset::hasScattering, nullptr, &SLTFPreset::scattering,
     SLTF_ScatteringTable, 8},
    {SLTF_HG_Phase, "HG_Phase", &SLTFPreset::hasHG_Phase, &SLTFPreset::hgPhase, nullptr, SLTF_HGPhaseTable, 9},
};

// The properties in the check's fitting order.
inline constexpr std::array<SLTFProperty, SLTF_PropertyCount> kSLTFFitOrder = [] {
    std::array<SLTFProperty, SLTF_PropertyCount> order{};
    for (const SLTFPropertyInfo& info : kSLTFProperties)
        order[info.fitOrder] = info.property;
    return order;
}();

namespace sltf_detail {

// Every property once, at its own index, with exactly one kind of values, a
// table of its kind, and a fitting place of its own.
constexpr bool consistentPropertyTable()
{
    bool usedFit[SLTF_PropertyCount] = {};
    bool usedSlot[SLTF_TableSlotCount] = {};
    for (int i = 0; i < SLTF_PropertyCount; ++i) {
        const SLTFPropertyInfo& info = kSLTFProperties[i];
        const int tables = info.isColour() ? int(SLTF_ColourTableCount) : int(SLTF_ScalarTableCount);
        if (info.property != i || (info.scalars == nullptr) == (info.colours == nullptr) || info.table < 0 ||
            info.table >= tables || info.fitOrder < 0 || info.fitOrder >= SLTF_PropertyCount ||
            usedFit[info.fitOrder] || usedSlot[info.textureSlot()])
            return false;
        usedFit[info.fitOrder] = true;
        usedSlot[info.textureSlot()] = true;
    }
    return true;
}

}  // namespace sltf_detail

static_assert(sltf_detail::consistentPropertyTable());

}  // namespace ZendralAlgorithm
