#pragma once

#include <type_traits>

#include "Utility/HostDevice.h"

namespace ZendralAlgorithm {

// One volume sample as the transfer-function lookups take it: every channel
// normalised to [0, 1] by the caller, 0 for an absent channel.
struct VolumeSample {
    float intensity = 0.0f;
    float gradient = 0.0f;
    float mask1 = 0.0f;
    float mask2 = 0.0f;

    // By data channel: 0 intensity, 1 gradient magnitude, 2 mask 1, 3 mask 2.
    ZDL_HOST_DEVICE float channel(int index) const
    {
        return index == 0 ? intensity : index == 1 ? gradient : index == 2 ? mask1 : mask2;
    }
};

static_assert(std::is_trivially_copyable_v<VolumeSample> && sizeof(VolumeSample) == 16);

}  // namespace ZendralAlgorithm
