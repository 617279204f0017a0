/*
 * Fixes the integer value of each material type, and those values double as positions in
 * kMaterialTypeNames, so a name is found by indexing with the type and the two lists must keep the
 * same order.
 */
#pragma once

namespace ZendralAlgorithm {

enum MaterialType : int {
    MaterialType_Lambertian = 0,
    MaterialType_AlphaWithPhong = 1,
    MaterialType_Mirror = 2,
    MaterialType_DifSpecMixed = 3,
    MaterialType_Glasses = 4,
    MaterialType_Metal = 5,
    MaterialType_Plastics = 6,
    MaterialType_FrostedGlass = 7,
    MaterialType_Color = 8,
};

// The types by number, as scene descriptions name them.
inline constexpr const char* kMaterialTypeNames[] = {"Lambertian", "AlphaWithPhong", "Mirror",  "DifSpecMixed", "Glasses",
                                                     "Metal",      "Plastics",       "FrostedGlass", "Color"};

}  // namespace ZendralAlgorithm
