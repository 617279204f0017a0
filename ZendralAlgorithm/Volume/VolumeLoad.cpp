/*
 * Copies what a volume load found into the scene description, overwriting a preset field only
 * where the report holds a value.
 */
#include "Volume/VolumeLoad.h"

#include "Volume/MedicalVolumeDataPreset.h"

namespace ZendralAlgorithm {

void VolumeLoadReport::applyTo(MedicalVolumeDataPreset& preset) const
{
    if (resolution)
        preset.resolution = *resolution;
    if (voxelSpacing)
        preset.voxelSpacing = *voxelSpacing;
    // Indexed by channel slot: intensity, gradient, mask 1, mask 2.
    std::array<float, 2>* pairs[4] = {&preset.intensityMinMax, &preset.gradientMinMax, &preset.maskData1MinMax,
                                      &preset.maskData2MinMax};
    for (int slot = 0; slot < 4; ++slot) {
        if (minMax[slot])
            *pairs[slot] = *minMax[slot];
        if (histogram[slot]) {
            preset.histograms.bins[slot] = *histogram[slot];
            preset.histograms.maxBin[slot] = histogramMax[slot];
        }
    }
    // Copied on every call, unlike the optional fields above.
    preset.modality = modality;
}

}  // namespace ZendralAlgorithm
