#pragma once

#include <cstdint>
#include <string>

#include "Volume/VolumeSize.h"
#include "Volume/VolumeType.h"

namespace ZendralAlgorithm {

// A channel that is generated instead of read: all zeros ("zero") or a copy of
// the intensity ("copyIntensity"); the gradient magnitude is derived.
class PreGenVolume {
public:
    VolumeResolution resolution_load{0, 0, 0};
    ZendralAlgorithm::VolumeType VolumeType = ZendralAlgorithm::VolumeType::Unset;
    int32_t filterMode = 1;  // as in VolumeFile
    std::string generator;

    void reset() { *this = PreGenVolume(); }

    // A wrong generator or channel fails without a message of its own.
    bool check() const;
};

}  // namespace ZendralAlgorithm
