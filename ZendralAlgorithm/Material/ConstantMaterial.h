#pragma once

#include <string>
#include <vector>

#include "Material/MaterialPreset.h"
#include "Material/TexturePreset.h"
#include "Utility/Spectrum.h"

namespace ZendralAlgorithm {

// A material made of constants, for surfaces given a colour rather than textures: appends its
// textures (named after it) and the material, opaque. The colour is the diffuse colour, or the
// specular colour of types without a diffuse slot (Metal, Mirror, glasses); a roughness below 0
// leaves the type's default.
void addConstantMaterial(std::vector<TexturePreset>& textures, std::vector<MaterialPreset>& materials,
                         const std::string& name, MaterialType type, const Spectrum3& colour, float roughness = -1.0f);

}  // namespace ZendralAlgorithm
