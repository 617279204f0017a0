#pragma once

#include "Shape/SurfaceDataManager.h"
#include "Volume/VolumeInfoView.h"
#include "Volume/VolumeLoad.h"

namespace ZendralAlgorithm {

class LibcRandom;
class ScenePreset;

// What a volume load takes from the whole scene description: the volume files' paths as
// they are opened, whether the transfer function needs the gradient magnitude, the device.
VolumeLoadSettings volumeLoadSettings(const ScenePreset& preset);

// What the surfaces take from the description, the loaded volume and the scene: the mesh
// groups and sphere set, the material names, the files' paths, the patient frame of the
// volume and the generator the random spheres draw from.
SurfaceSources surfaceSources(const ScenePreset& preset, const VolumeInfoView& volume, LibcRandom& random);

// Patient millimetres (LPS) to the volume's coordinates: the inverse of the volume's patient
// placement, at the description's Scale.
Transform patientToVolume(const VolumeInfoView& volume, float scale);

}  // namespace ZendralAlgorithm
