#pragma once

#include <cstdint>
#include <type_traits>

#include "Volume/OctreeView.h"
#include "Volume/VolumeInfoView.h"

namespace ZendralAlgorithm {

// What kernels see of the scene's volume: the storage and traversal settings, the
// volume information and the octree. Plain data copied with the scene record.
struct MedicalVolumeView {
    std::int32_t structure = 0;  // 0 "Texture3D", 1 "Octree"
    std::int32_t traversal = 0;  // 0 "Traversal_Voxel", 1 "Traversal_3D_DDA", 2 "Traversal_Octree"
    std::int32_t deviceSetting = 0;
    VolumeInfoView volumeInfo;
    OctreeView octree;
    float deviceValue = 4.0f;
};

static_assert(std::is_trivially_copyable_v<MedicalVolumeView>);

}  // namespace ZendralAlgorithm
