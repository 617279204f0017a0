#pragma once

#include <cstdint>
#include <type_traits>

#include "Utility/Vector3.h"

namespace ZendralAlgorithm {


// One cell of the octree, linked to its parent and children by array index.
struct OctreeNode {
    Vector3f boxMin{900000.0f, 900000.0f, 900000.0f};  // volume coordinates
    Vector3f boxMax{-900000.0f, -900000.0f, -900000.0f};
    Vector3i voxelMin{900000, 900000, 900000};  // first voxel covered per axis
    Vector3i voxelMax{-900000, -900000, -900000};  // last voxel covered per axis
    std::int32_t parent = 0;                       // -1 for the root
    std::int32_t children[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // -1 at the finest level
    Vector3f random{0.0f, 0.0f, 0.0f};             // three values in [0, 1)
};

static_assert(std::is_trivially_copyable_v<OctreeNode>);

// A complete octree over the volume's full extent: levels 0..topLevel, all nodes of all
// levels in one flat array, cell (x, y, z) of level l at firstNodeIndex[l] + x + E·(y + E·z)
// with E = 2^l. What kernels see: plain data copied with the scene record; the Octree
// that owns the node arrays fills it.
struct OctreeView {
    static constexpr int MaxLevelCount = 8;

    // Fills the level tables; no nodes.
    OctreeView();

    bool onDevice = false;
    std::uint32_t topLevel = 0;
    std::uint32_t nodeCount = 0;
    std::int32_t cellsPerAxis[MaxLevelCount] = {};
    std::int32_t nodesPerLevel[MaxLevelCount] = {};
    std::int32_t firstNodeIndex[MaxLevelCount] = {};
    OctreeNode* nodes = nullptr;
    OctreeNode* levelNodes[MaxLevelCount] = {};
    OctreeNode* deviceNodes = nullptr;
    OctreeNode* deviceLevelNodes[MaxLevelCount] = {};
    Vector3f cellSize[MaxLevelCount] = {};
    Vector3f cellSizeInv[MaxLevelCount] = {};

    // The preset's further octree settings, carried for the device renderers.
    bool flagA = false;
    bool flagB = false;
    std::int32_t settingA = 0;
    float valuePair[2] = {0.0f, 0.0f};
    std::int32_t settingB = 0;
};

static_assert(std::is_trivially_copyable_v<OctreeView>);

}  // namespace ZendralAlgorithm
