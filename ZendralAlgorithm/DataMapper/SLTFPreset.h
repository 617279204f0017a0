#pragma once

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

}  // namespace ZendralAlgorithm
