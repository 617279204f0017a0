/*
 * Gives reset, which restores every field of an instance placement.
 */
#include "Shape/MeshInstancePreset.h"

namespace ZendralAlgorithm {

void MeshInstancePreset::reset() { *this = MeshInstancePreset{}; }

}  // namespace ZendralAlgorithm
