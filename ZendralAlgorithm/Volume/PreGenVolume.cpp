/*
 * Checks a generated-channel record: the resolution must pass resolutionLoadFault, the generator
 * must be "zero" or "copyIntensity" in any letter case, and the channel must be one of three
 * types.
 */
#include "Volume/PreGenVolume.h"

#include "Utility/Log.h"
#include "Utility/StringUtil.h"

namespace ZendralAlgorithm {

bool PreGenVolume::check() const
{
    if (const char* fault = resolutionLoadFault(resolution_load)) {
        ZLOG_ERROR(fault);
        return false;
    }
    const bool knownGenerator = indexOfIgnoringCase(generator, {"zero", "copyIntensity"}) >= 0;
    // Any other channel type, Unset included, fails.
    const bool generatedChannel = VolumeType == ZendralAlgorithm::VolumeType::GradientMagnitude ||
                                  VolumeType == ZendralAlgorithm::VolumeType::Mask1 ||
                                  VolumeType == ZendralAlgorithm::VolumeType::Mask2;
    return knownGenerator && generatedChannel;
}

}  // namespace ZendralAlgorithm
