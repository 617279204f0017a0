#include "DataMapper/SLTFPreset.h"

namespace ZendralAlgorithm {

bool& SLTFPreset::propertyFlag(SLTFProperty property)
{
    switch (property) {
    case SLTF_DensityScale: return hasDensityScale;
    case SLTF_Opacity: return hasOpacity;
    case SLTF_Diffuse: return hasDiffuse;
    case SLTF_Specular: return hasSpecular;
    case SLTF_Roughness: return hasRoughness;
    case SLTF_Metallic: return hasMetallic;
    case SLTF_Emission: return hasEmission;
    case SLTF_Absorption: return hasAbsorption;
    case SLTF_Scattering: return hasScattering;
    case SLTF_HG_Phase:
    default: return hasHG_Phase;
    }
}

std::vector<float>* SLTFPreset::scalarValues(SLTFProperty property)
{
    switch (property) {
    case SLTF_DensityScale: return &densityScale;
    case SLTF_Opacity: return &opacity;
    case SLTF_Roughness: return &roughness;
    case SLTF_Metallic: return &metallic;
    case SLTF_HG_Phase: return &hgPhase;
    default: return nullptr;
    }
}

std::vector<Spectrum3>* SLTFPreset::colourValues(SLTFProperty property)
{
    switch (property) {
    case SLTF_Diffuse: return &diffuse;
    case SLTF_Specular: return &specular;
    case SLTF_Emission: return &emission;
    case SLTF_Absorption: return &absorption;
    case SLTF_Scattering: return &scattering;
    default: return nullptr;
    }
}

}  // namespace ZendralAlgorithm
