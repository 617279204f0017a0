/*
 * Holds a material preset's defaults and a per-type check that the texture names the type needs
 * are filled in. check tests the names, not the has* flags that MaterialManager::addMaterial
 * tests, so the two checks can disagree for the same preset. Construction applies the defaults
 * through reset.
 */
#include "Material/MaterialPreset.h"

#include "Utility/Log.h"

namespace ZendralAlgorithm {

MaterialPreset::MaterialPreset() { reset(); }

// Only the destruction of a material preset is reported.
void MaterialPreset::logCreated() {}

void MaterialPreset::logDestroyed() { ZLOG_INFO("Destroy MaterialPreset Object"); }

// Restores an empty Lambertian preset that has no texture flags and no names, so it fails check
// until diffuse and alpha names are given.
void MaterialPreset::reset()
{
    type = MaterialType_Lambertian;
    name.clear();
    hasDiffTex = false;
    diffTexName.clear();
    hasSpecTex = false;
    specTexName.clear();
    hasRoughnessTex = false;
    roughnessTexName.clear();
    hasAuxTex = false;
    auxTexName.clear();
    hasAlphaTex = false;
    alphaTexName.clear();
    hasEtaInTex = false;
    etaInTexName.clear();
    etaOutTexName.clear();
}

// A name counts as present when it is non-empty; whether it names a real texture is left to
// initialisation.
bool MaterialPreset::check() const
{
    const bool diffuse = !diffTexName.empty();
    const bool specular = !specTexName.empty();
    const bool roughness = !roughnessTexName.empty();
    const bool alpha = !alphaTexName.empty();
    // Glass needs both eta names; either one empty fails the check.
    const bool eta = !etaInTexName.empty() && !etaOutTexName.empty();

    bool ok = true;
    const char* message = nullptr;
    switch (type) {
    // Only AlphaWithPhong requires a roughness name.
    case MaterialType_AlphaWithPhong:
        ok = diffuse && specular && roughness && alpha;
        message = "For AlphaWithPhong material, diffTexName, specTexName, roughnessTexName and alphaTexName are needed "
                  "in MaterialPreset";
        break;
    case MaterialType_Mirror:
        ok = specular && alpha;
        message = "For Mirror material, specTexName and alphaTexName are needed in MaterialPreset";
        break;
    case MaterialType_DifSpecMixed:
        ok = diffuse && specular && alpha;
        message = "For DifSpecMixed material, diffTexName, specTexName and alphaTexName are needed in MaterialPreset";
        break;
    case MaterialType_Glasses:
        ok = eta && specular && alpha;
        message = "For Glasses material, etaInTexName, etaOutTexName, specTexName and alphaTexName are needed in "
                  "MaterialPreset";
        break;
    case MaterialType_Metal:
        ok = specular && alpha;
        message = "For Metal material, specTexName and alphaTexName are needed in MaterialPreset";
        break;
    // Plastics, like Metal and FrostedGlass, requires only the specular and alpha names.
    case MaterialType_Plastics:
        ok = specular && alpha;
        message = "For Plastics material, specTexName and alphaTexName are needed in MaterialPreset";
        break;
    case MaterialType_FrostedGlass:
        ok = specular && alpha;
        message = "For FrostedGlass material, specTexName and alphaTexName are needed in MaterialPreset";
        break;
    case MaterialType_Color:
        ok = diffuse && alpha;
        message = "For Color material, diffTexName and alphaTexName are needed in MaterialPreset";
        break;
    case MaterialType_Lambertian:
    default:  // unknown types are held to Lambertian's needs here; initialisation rejects them
        ok = diffuse && alpha;
        message = "For Lambertian material, diffTexName and alphaTexName are needed in MaterialPreset";
        break;
    }
    // For example, a Metal preset with specTexName set and an empty alphaTexName logs the Metal
    // message and returns false.
    if (!ok)
        ZLOG_ERROR(message);
    return ok;
}

}  // namespace ZendralAlgorithm
