#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "Volume/Octree.h"
#include "Volume/VolumeInfo.h"

namespace ZendralAlgorithm {

class MedicalVolumeDataPreset;
class ScenePreset;

// The scene's loaded volume: channels, statistics, placement, device textures and,
// for the "Octree" structure, the octree. A plain record inside the scene record:
// its owner frees it with release and writes the Destroy line through logDestroyed.
struct MedicalVolume {
    MedicalVolume();
    static void logDestroyed();

    // Loads the volume described by preset.volume and writes the load's results
    // (loaded resolution and spacing, min/max pairs, histograms) back into it. The
    // scene set-up hands its one mutable description on as const; this is the one
    // place that writes through it.
    bool init(const ScenePreset& preset);
    // The same, with the results written to outputs instead.
    bool init(const ScenePreset& preset, MedicalVolumeDataPreset& outputs);

    // Adds to the preset's rotation angles (degrees): the y increment is subtracted
    // while rotationX lies outside [-90, 90]; both angles are wrapped into [-180, 180].
    static void updateRotation(MedicalVolumeDataPreset& preset, float xAdd, float yAdd);

    // Rebuilds the placement transforms from the preset's current angles; always true.
    bool updateTransforms(const ScenePreset& preset);

    std::string describe() const { return volumeInfo.describe(); }

    // Frees host arrays, device textures and arrays and the octree; false when a
    // noise texture or the octree's device array could not be freed.
    bool release();

    std::int32_t structure = 0;  // 0 "Texture3D", 1 "Octree"
    std::int32_t traversal = 0;  // 0 "Traversal_Voxel", 1 "Traversal_3D_DDA", 2 "Traversal_Octree"
    std::int32_t deviceSetting = 0;
    VolumeInfo volumeInfo;
    Octree octree;
    float deviceValue = 4.0f;
};

static_assert(std::is_trivially_copyable_v<MedicalVolume>);

}  // namespace ZendralAlgorithm
