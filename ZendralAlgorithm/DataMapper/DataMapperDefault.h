#pragma once

#include "DataMapper/DataMapperManagerPreset.h"

namespace ZendralAlgorithm {

// Resets the preset and installs the built-in transfer function: an Intensity
// SLTF and, on request, a GradientMagnitude and a Mask1 ramp. Returns true.
bool setDefaultDataMapper(DataMapperManagerPreset& preset, bool withGradientMagnitude, bool withMask);

}  // namespace ZendralAlgorithm
