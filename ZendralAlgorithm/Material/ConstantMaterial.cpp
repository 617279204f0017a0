/*
 * Adds a material whose textures are all constants: one colour texture in the diffuse or specular
 * slot, an alpha of 1, and a roughness when one is given. Each texture is named after the
 * material, so the material manager later resolves the names to these entries.
 */
#include "Material/ConstantMaterial.h"

namespace ZendralAlgorithm {

namespace {

// A non-null colour makes a three-channel constant colour; otherwise only constantValue is set,
// and the channel keeps the preset's own default.
TexturePreset constant(const std::string& name, const Spectrum3* colour, float value)
{
    TexturePreset t;
    t.name = name;
    if (colour) {
        t.channel = 3;
        t.constantColor = *colour;
    } else {
        t.constantValue = value;
    }
    return t;
}

bool colourIsSpecular(MaterialType type)
{
    // These types take the colour in the specular slot; every other type takes it in the diffuse
    // slot.
    return type == MaterialType_Metal || type == MaterialType_Mirror || type == MaterialType_Glasses ||
           type == MaterialType_FrostedGlass;
}

}  // namespace

void addConstantMaterial(std::vector<TexturePreset>& textures, std::vector<MaterialPreset>& materials,
                         const std::string& name, MaterialType type, const Spectrum3& colour, float roughness)
{
    MaterialPreset m;
    m.name = name;
    m.type = type;
    // For a material named "Wall" the textures are "Wall colour", "Wall alpha" and, optionally,
    // "Wall roughness".
    const std::string colourName = name + " colour";
    textures.push_back(constant(colourName, &colour, 0.0f));
    if (colourIsSpecular(type))
        m.hasSpecTex = true, m.specTexName = colourName;
    else
        m.hasDiffTex = true, m.diffTexName = colourName;
    // A constant alpha of 1 makes the surface opaque.
    textures.push_back(constant(name + " alpha", nullptr, 1.0f));
    m.hasAlphaTex = true;
    m.alphaTexName = name + " alpha";
    // The default roughness of -1 adds no roughness texture, so the slot stays unflagged.
    if (roughness >= 0.0f) {
        textures.push_back(constant(name + " roughness", nullptr, roughness));
        m.hasRoughnessTex = true;
        m.roughnessTexName = name + " roughness";
    }
    materials.push_back(std::move(m));
}

}  // namespace ZendralAlgorithm
