#pragma once

#include <cstdint>
#include <vector>

#include "Shape/RandomSpherePreset.h"
#include "Shape/Sphere.h"
#include "Utility/LibcRandom.h"

namespace ZendralAlgorithm {

// Appends preset.count spheres: per sphere four draws of the generator (z, y, x of the
// centre in the preset's box, then the radius), the centre placed by the preset's
// translation and rotations. The generator is not seeded here.
void generateRandomSpheres(const RandomSpherePreset& preset, std::int32_t materialIndex, LibcRandom& random,
                           std::vector<Sphere>& spheres);

}  // namespace ZendralAlgorithm
