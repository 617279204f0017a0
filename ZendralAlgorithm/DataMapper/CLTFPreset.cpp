/*
 * Restores a CLTF preset to its defaults, dropping every SLTF and clearing the four channel flags.
 */
#include "DataMapper/CLTFPreset.h"

namespace ZendralAlgorithm {

void CLTFPreset::reset()
{
    SDF_type = "KroesScattering";
    hasIntensitySLTF = false;
    hasGradientMagnitudeSLTF = false;
    hasMask1SLTF = false;
    hasMask2SLTF = false;
    sltfs.clear();
    channelCombination = 0;
}

}  // namespace ZendralAlgorithm
