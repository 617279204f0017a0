#pragma once

#include "Volume/VolumeLoad.h"

namespace ZendralAlgorithm {

class ScenePreset;

// What a volume load takes from the whole scene description: the volume files' paths as
// they are opened, whether the transfer function needs the gradient magnitude, the device.
VolumeLoadSettings volumeLoadSettings(const ScenePreset& preset);

}  // namespace ZendralAlgorithm
