#pragma once

#include "DataMapper/CLTFPreset.h"
#include "DataMapper/DataMapperManagerPreset.h"
#include "DataMapper/SLTFPreset.h"
#include "Utility/LibcRandom.h"

// Checks of the data-mapper preset, run by the scene preset's check stages.
// They report by error lines and false; what a failed check already
// normalised stays normalised.
namespace ZendralAlgorithm {

// Shading model, every SLTF (until the first failure), one SLTF per channel, fewer than five SLTFs.
// Sets the CLTF's has-flags of channels with exactly one SLTF.
bool checkCLTF(CLTFPreset& cltf, LibcRandom& random);

// At least two nodes; every flagged property cut or padded (draws of the scene's
// generator) to the node count; GlobalDensityScale only on Intensity; positions sorted
// and the ends snapped to exactly 0 and 1.
bool checkSLTF(SLTFPreset& sltf, LibcRandom& random);

// checkCLTF in DM_Mode_CLTF; every other mode passes.
bool checkDataMapperPreset(DataMapperManagerPreset& preset, LibcRandom& random);

// In DM_Mode_CLTF every channel with an SLTF must have data.
bool checkDataMatch(const DataMapperManagerPreset& preset, bool hasIntensity, bool hasGradientMagnitude, bool hasMask1,
                    bool hasMask2);

// True when the CLTF holds a GradientMagnitude SLTF or the volume preset lists a
// generated gradient-magnitude volume.
bool needsGradientMagnitude(const DataMapperManagerPreset& preset, bool hasGeneratedGradientMagnitude);

}  // namespace ZendralAlgorithm
