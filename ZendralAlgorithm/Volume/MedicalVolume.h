#pragma once

#include <cstdint>
#include <string>

#include "Volume/MedicalVolumeView.h"
#include "Volume/Octree.h"
#include "Volume/VolumeInfo.h"
#include "Volume/VolumeLoad.h"

namespace ZendralAlgorithm {

class MedicalVolumeDataPreset;
class ScenePreset;

// The scene's loaded volume: channels, statistics, placement, device textures and,
// for the "Octree" structure, the octree.
class MedicalVolume {
public:
    MedicalVolume();
    MedicalVolume(const MedicalVolume&) = delete;
    MedicalVolume& operator=(const MedicalVolume&) = delete;
    // Its owner writes the Destroy line through this, in the scene's member order.
    static void logDestroyed();

    // Loads the volume described by preset; what the load found goes to report. The noise
    // cubes and the octree draw from random.
    bool init(const MedicalVolumeDataPreset& preset, const VolumeLoadSettings& settings, VolumeLoadReport& report,
              LibcRandom& random);
    // The same for a whole scene description, which then takes the load's report.
    bool init(ScenePreset& preset, LibcRandom& random);

    // Adds to the preset's rotation angles (degrees): the y increment is subtracted
    // while rotationX lies outside [-90, 90]; both angles are wrapped into [-180, 180].
    static void updateRotation(MedicalVolumeDataPreset& preset, float xAdd, float yAdd);

    // Rebuilds the placement transforms from the preset's current angles; always true.
    bool updateTransforms(const MedicalVolumeDataPreset& preset);

    std::string describe() const { return volumeInfo.describe(); }

    // Frees host arrays, device textures and arrays and the octree; false when a
    // noise texture or the octree's device array could not be freed.
    bool release();

    MedicalVolumeView view() const
    {
        return {structure, traversal, deviceSetting, volumeInfo.view(), octree.view(), deviceValue};
    }

    std::int32_t structure = 0;  // 0 "Texture3D", 1 "Octree"
    std::int32_t traversal = 0;  // 0 "Traversal_Voxel", 1 "Traversal_3D_DDA", 2 "Traversal_Octree"
    std::int32_t deviceSetting = 0;
    VolumeInfo volumeInfo;
    Octree octree;
    float deviceValue = 4.0f;
};

}  // namespace ZendralAlgorithm
