#pragma once

#include <cstdint>
#include <string>

namespace ZendralAlgorithm {

// Shading models named by a CLTF's SDF_type; the device renderers read the number.
enum ShadingModel : std::int32_t {
    SDF_None = 0,
    SDF_Emission = 1,
    SDF_PhongShading = 2,
    SDF_SphereScattering = 3,
    SDF_Lambertian = 4,
    SDF_BlinnMicrofacet = 5,
    SDF_KroesScattering = 6,
};

// The number of a shading-model name, ignoring case; unknown names give SDF_None.
std::int32_t shadingModelFromName(const std::string& name);

}  // namespace ZendralAlgorithm
