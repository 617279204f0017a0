/*
 * Tests Octree: the level tables of an empty octree, builds from a scene preset's octree settings
 * and a volume description, parent and child links, cell boxes and voxel ranges, the per-node
 * random values, the device copy and its release, the refusal of topLevel 8, identical results
 * under different host thread counts, and the kernel that takes each node's largest opacity.
 * BuiltOctree runs the build in its constructor, recording the result and the error and warning
 * lines, and releases the octree before destroying the scene.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Device/DeviceApi.h"
#include "Device/Kernel.h"
#include "Device/ThreadPool.h"
#include "Scene/ScenePreset.h"
#include "Volume/Octree.h"
#include "Volume/VolumeInfo.h"
#include "Visualizer/Volume_zendral.h"

#include "LogCapture.h"

using namespace ZendralAlgorithm;
using namespace testlog;

namespace {

// The device string sets the visualizer device, and isGpuDevice() later decides whether build
// makes a device copy.
std::unique_ptr<ScenePreset> makeScene(const char* device, uint32_t topLevel)
{
    auto scene = makeQuietly<ScenePreset>();
    scene->visualizer.device = device;
    scene->volume.octree.topLevel = topLevel;
    return scene;
}

// Only the resolution and voxel spacing are set; build reads nothing else from the view in these
// tests.
VolumeInfoView volumeOf(Vector3u resolution, Vector3f spacing)
{
    VolumeInfoView info;
    info.resolution = resolution;
    info.voxelSpacing = spacing;
    return info;
}

// An octree built from a scene preset, released at scope end.
struct BuiltOctree {
    BuiltOctree(const char* device, uint32_t topLevel, Vector3u resolution, Vector3f spacing = {0.5f, 0.5f, 0.5f},
                std::uint32_t seed = 1)
        : scene(makeScene(device, topLevel)), random(seed)
    {
        // messages(..., "EW") keeps error and warning lines, so a clean build leaves errors empty.
        errors = messages(capture([&] { ok = octree.build(scene->volume.octree, scene->isGpuDevice(), volumeOf(resolution, spacing), random); }), "EW");
    }
    ~BuiltOctree()
    {
        // The octree is released before the scene it was built from is destroyed.
        octree.release();
        destroyQuietly(scene);
    }
    std::unique_ptr<ScenePreset> scene;
    LibcRandom random;
    Octree octree;
    bool ok = false;
    std::vector<std::string> errors;
};

}  // namespace

TEST(Octree, LevelTables)
{
    const Octree octree;
    // A level's first index is the sum of 8^k over the coarser levels: level 3 starts at 1 + 8 +
    // 64 = 73.
    const int first[8] = {0, 1, 9, 73, 585, 4681, 37449, 299593};
    for (int level = 0; level < 8; ++level) {
        EXPECT_EQ(octree.cellsPerAxis[level], 1 << level);
        EXPECT_EQ(octree.nodesPerLevel[level], (1 << level) * (1 << level) * (1 << level));
        EXPECT_EQ(octree.firstNodeIndex[level], first[level]);
    }
    EXPECT_EQ(octree.nodes, nullptr);
}

TEST(Octree, EveryValidTopLevelBuildsAndVerifies)
{
    const struct {
        uint32_t topLevel;
        uint32_t nodes;
    } cases[] = {{4, 4681}, {5, 37449}, {6, 299593}, {7, 2396745}};
    for (const auto& c : cases) {
        BuiltOctree built("CPU", c.topLevel, {13, 7, 5});
        EXPECT_TRUE(built.ok) << c.topLevel;
        EXPECT_TRUE(built.errors.empty()) << c.topLevel << ": " << built.errors.front();
        EXPECT_EQ(built.octree.nodeCount, c.nodes);
        // Every node of the finest level has no children; every other link points back.
        const Octree& o = built.octree;
        const OctreeNode* finest = o.levelNodes[c.topLevel];
        EXPECT_EQ(finest, o.nodes + o.firstNodeIndex[c.topLevel]);
        // The finest level has no children, so even the last node's last child link is -1.
        EXPECT_EQ(finest[o.nodesPerLevel[c.topLevel] - 1].children[7], -1);
        EXPECT_EQ(o.deviceNodes, nullptr);  // CPU visualizer: host only
    }
}

TEST(Octree, LinksOfTheFirstLevels)
{
    BuiltOctree built("CPU", 4, {16, 16, 16});
    ASSERT_TRUE(built.ok);
    const OctreeNode* n = built.octree.nodes;
    EXPECT_EQ(n[0].parent, -1);
    // The root's eight children are the whole of level 1, at indices 1 to 8.
    EXPECT_EQ(std::vector<int>(n[0].children, n[0].children + 8), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(n[1].parent, 0);
    // Node 1 is level-1 cell (0,0,0); its children are level-2 cells with x, y, z in {0, 1} at 9 +
    // x + 4(y + 4z), i.e. 9, 10, 13, 14, 25, 26, 29, 30.
    EXPECT_EQ(std::vector<int>(n[1].children, n[1].children + 8),
              (std::vector<int>{9, 10, 13, 14, 25, 26, 29, 30}));
    // Level 2 cell (3, 1, 2) hangs under level 1 cell (1, 0, 1).
    EXPECT_EQ(n[9 + 3 + 4 * (1 + 4 * 2)].parent, 1 + 1 + 2 * (0 + 2 * 1));
}

TEST(Octree, BoxesAndVoxelRanges)
{
    // 64 voxels along x with 128 cells at level 7: half a voxel per cell.
    BuiltOctree fine("CPU", 7, {64, 16, 128}, {0.5f, 1.0f, 0.25f});
    ASSERT_TRUE(fine.ok);
    const Octree& o = fine.octree;
    const OctreeNode& cell5 = o.levelNodes[7][5];
    // Along x, 128 cells over 64 voxels: cell 5 starts at voxel 5 x 64 / 128 = 2 and also covers
    // voxel 3, the first voxel of the next cell.
    EXPECT_EQ(cell5.voxelMin.x, 2);
    EXPECT_EQ(cell5.voxelMax.x, 3);
    // Cell size is the full extent (32, 16, 32) over 2^level.
    EXPECT_EQ(o.cellSize[0], (Vector3f{32.0f, 16.0f, 32.0f}));
    EXPECT_EQ(o.cellSize[7], (Vector3f{0.25f, 0.125f, 0.25f}));
    // Cell 5 spans 5 x 0.25 to 6 x 0.25 in x, and the first cell in y and z.
    EXPECT_EQ(cell5.boxMin, (Vector3f{1.25f, 0.0f, 0.0f}));
    EXPECT_EQ(cell5.boxMax, (Vector3f{1.5f, 0.125f, 0.25f}));
    EXPECT_EQ(o.cellSizeInv[7], (Vector3f{4.0f, 8.0f, 4.0f}));
    // As many cells as voxels along z: the last cell ends on the last voxel, not past it.
    const OctreeNode& lastZ = o.levelNodes[7][0 + 128 * (0 + 128 * 127)];
    EXPECT_EQ(lastZ.voxelMin.z, 127);
    EXPECT_EQ(lastZ.voxelMax.z, 127);
    // Other cells also cover the first voxel of their upper neighbour.
    const OctreeNode& level4 = o.levelNodes[4][1 + 16 * (2 + 16 * 3)];
    // Level-4 cell (1, 2, 3) with 16 cells per axis starts at voxels (1 x 64/16, 2 x 16/16, 3 x
    // 128/16) = (4, 2, 24) and ends one voxel into the next cell.
    EXPECT_EQ(level4.voxelMin, (Vector3i{4, 2, 24}));
    EXPECT_EQ(level4.voxelMax, (Vector3i{8, 3, 32}));
    // The root's range ends on the last voxel, one less than the resolution on each axis.
    EXPECT_EQ(o.levelNodes[0][0].voxelMax, (Vector3i{63, 15, 127}));
}

TEST(Octree, RandomValuesFollowTheGenerator)
{
    BuiltOctree built("CPU", 4, {8, 8, 8}, {0.5f, 0.5f, 0.5f}, 77);
    ASSERT_TRUE(built.ok);
    // Replaying the seed shows three draws per node in index order; each takes the low 15 bits
    // over 32768, so values lie in [0, 1).
    LibcRandom replay(77);
    for (uint32_t i = 0; i < built.octree.nodeCount; ++i) {
        const Vector3f r = built.octree.nodes[i].random;
        const float z = float(replay.next() & 0x7FFF) / 32768.0f;  // the first draw goes to z
        const float y = float(replay.next() & 0x7FFF) / 32768.0f;
        const float x = float(replay.next() & 0x7FFF) / 32768.0f;
        ASSERT_EQ(r, (Vector3f{x, y, z})) << i;
        ASSERT_TRUE(r.x >= 0.0f && r.x < 1.0f);
    }
}

TEST(Octree, DeviceCopyOnTheGpuPath)
{
    BuiltOctree built("GPU", 5, {20, 10, 30});
    ASSERT_TRUE(built.ok);
    const Octree& o = built.octree;
    ASSERT_NE(o.deviceNodes, nullptr);
    // The device level pointers use the same offsets as the host ones: level 3 starts at node 73.
    EXPECT_EQ(o.deviceLevelNodes[3], o.deviceNodes + 73);
    std::vector<OctreeNode> copy(o.nodeCount);
    ASSERT_TRUE(zdl::deviceMemcpy(copy.data(), o.deviceNodes, o.nodeCount * sizeof(OctreeNode),
                                  zdl::CopyKind::DeviceToHost)
                    .ok());
    EXPECT_EQ(std::memcmp(copy.data(), o.nodes, o.nodeCount * sizeof(OctreeNode)), 0);

    Octree& tree = built.octree;
    // release frees both the host and the device nodes and sets their pointers to null.
    EXPECT_TRUE(tree.release());
    EXPECT_EQ(tree.nodes, nullptr);
    EXPECT_EQ(tree.deviceNodes, nullptr);
    EXPECT_TRUE(tree.release());  // nothing left to free
}

TEST(Octree, TopLevelBeyondTheTablesIsRefused)
{
    BuiltOctree built("CPU", 8, {4, 4, 4});
    EXPECT_FALSE(built.ok);
    // Top level 8 gives exactly one error line and allocates no nodes.
    EXPECT_EQ(built.errors, std::vector<std::string>{"topLevel cannot be greater than or equal to 8."});
    EXPECT_EQ(built.octree.nodes, nullptr);
}

TEST(Octree, SameNodesForAnyThreadCount)
{
    std::vector<OctreeNode> results[2];
    const unsigned threads[2] = {1, 3};
    for (int i = 0; i < 2; ++i) {
        // One and then three host threads with the same seed must produce byte-identical nodes.
        zdl::setHostThreadCount(threads[i]);
        BuiltOctree built("CPU", 5, {37, 21, 11}, {0.5f, 0.5f, 0.5f}, 3);
        ASSERT_TRUE(built.ok);
        results[i].assign(built.octree.nodes, built.octree.nodes + built.octree.nodeCount);
    }
    // Restores the thread count so that later tests do not run single-threaded.
    zdl::setHostThreadCount(std::thread::hardware_concurrency());
    ASSERT_EQ(results[0].size(), results[1].size());
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(OctreeNode)), 0);
}

TEST(Octree, NodeInformationKernelTakesTheLargestCoveredOpacity)
{
    const Vector3u r{9, 6, 5};
    BuiltOctree built("CPU", 4, r);
    ASSERT_TRUE(built.ok);
    std::vector<float> opacity(std::size_t(r.x) * r.y * r.z);
    for (std::size_t i = 0; i < opacity.size(); ++i)
        opacity[i] = float((i * 37) % 101) / 100.0f;
    for (uint32_t level = 1; level <= 3; ++level) {
        const int E = built.octree.cellsPerAxis[level];
        // Filled with -1 so that any entry the kernel leaves unwritten fails the comparison.
        std::vector<float> info(std::size_t(E) * E * E, -1.0f);
        OctreeNodesInfoParams params{built.octree.levelNodes[level], E, opacity.data(), r, info.data()};
        // Launch shape {E, E x E}, matching the E^3 nodes of the level.
        ASSERT_TRUE(zdl::launchKernel<GenerateOctreeNodesInfo_DEVICE>(
                        {static_cast<unsigned>(E), static_cast<unsigned>(E * E)}, params)
                        .ok());
        for (int i = 0; i < E * E * E; ++i) {
            const OctreeNode& node = built.octree.levelNodes[level][i];
            float expected = 0.0f;
            // The reference is the largest opacity over the node's inclusive voxel range,
            // including the shared border voxel.
            for (int z = node.voxelMin.z; z <= node.voxelMax.z; ++z)
                for (int y = node.voxelMin.y; y <= node.voxelMax.y; ++y)
                    for (int x = node.voxelMin.x; x <= node.voxelMax.x; ++x)
                        expected = std::max(expected, opacity[x + r.x * (y + r.y * z)]);
            ASSERT_EQ(info[i], expected) << "level " << level << " node " << i;
        }
    }
}
