#include "DataMapper/ShadingModel.h"

#include "Utility/StringUtil.h"

namespace ZendralAlgorithm {

std::int32_t shadingModelFromName(const std::string& name)
{
    static const char* const names[] = {"None",       "Emission",        "PhongShading",   "SphereScattering",
                                        "Lambertian", "BlinnMicrofacet", "KroesScattering"};
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(sizeof(names) / sizeof(names[0])); ++i) {
        if (stringEquals(name, names[i], false))
            return i;
    }
    return SDF_None;
}

}  // namespace ZendralAlgorithm
