#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DataMapper/SLTFPreset.h"

namespace ZendralAlgorithm {

// The SLTFs of DM_Mode_CLTF, at most one per data channel once checked.
struct CLTFPreset {
    std::string SDF_type = "KroesScattering";
    // Set by checkCLTF for each channel that has exactly one SLTF.
    bool hasIntensitySLTF = false;
    bool hasGradientMagnitudeSLTF = false;
    bool hasMask1SLTF = false;
    bool hasMask2SLTF = false;
    std::vector<SLTFPreset> sltfs;
    // How the per-channel lookups combine (0 to 5).
    std::int32_t channelCombination = 0;

    void reset();
};

}  // namespace ZendralAlgorithm
