#pragma once

#include <cstdint>

namespace ZendralAlgorithm {

// The role of one data channel of the medical volume. Stored as a 32-bit value;
// values outside 0..4 stay representable so that the checks can reject them.
enum class VolumeType : int32_t {
    Intensity = 0,
    GradientMagnitude = 1,  // only ever generated from the intensity
    Mask1 = 2,
    Mask2 = 3,
    Unset = 4,  // a new volume file's value, rejected by the check
};

}  // namespace ZendralAlgorithm
