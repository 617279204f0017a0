/*
 * Restores every field to its default: a unit sphere at the origin with no material name.
 */
#include "Shape/SpherePreset.h"

namespace ZendralAlgorithm {

void SpherePreset::reset() { *this = SpherePreset{}; }

}  // namespace ZendralAlgorithm
