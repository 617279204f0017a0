#include "Volume/PreGenVolume.h"

#include "Utility/Log.h"
#include "Utility/StringUtil.h"

namespace ZendralAlgorithm {

bool PreGenVolume::check() const
{
    if (hasZeroDimension(resolution_load)) {
        ZLOG_ERROR("invalid resolution_load in VolumeFile: some dims is zero");
        return false;
    }
    if (exceedsMaxVolumeSize(resolution_load)) {
        ZLOG_ERROR("invalid resolution_load in VolumeFile: exceeding the MaxVolumeSize range");
        return false;
    }
    const bool knownGenerator = stringEquals(generator, "zero", false) || stringEquals(generator, "copyIntensity", false);
    const bool generatedChannel = VolumeType == ZendralAlgorithm::VolumeType::GradientMagnitude ||
                                  VolumeType == ZendralAlgorithm::VolumeType::Mask1 ||
                                  VolumeType == ZendralAlgorithm::VolumeType::Mask2;
    return knownGenerator && generatedChannel;
}

}  // namespace ZendralAlgorithm
