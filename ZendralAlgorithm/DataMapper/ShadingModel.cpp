/*
 * Maps a shading-model name to its ShadingModel number by its position in a list of names, case
 * ignored; "lambertian" gives 4.
 */
#include "DataMapper/ShadingModel.h"

#include "Utility/StringUtil.h"

namespace ZendralAlgorithm {

std::int32_t shadingModelFromName(const std::string& name)
{
    // Index is the model's value.
    const int model = indexOfIgnoringCase(name, {"None", "Emission", "PhongShading", "SphereScattering", "Lambertian",
                                                 "BlinnMicrofacet", "KroesScattering"});
    // An unmatched name's negative index becomes SDF_None.
    return model < 0 ? SDF_None : model;
}

}  // namespace ZendralAlgorithm
