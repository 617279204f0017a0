/*
 * Builds a complete octree over the volume's extent, stored level after level in one flat node
 * array, and optionally copies it to the device. OctreeView's constructor fills the per-level
 * tables that the other methods index by. build copies the settings, allocates levels 0 to
 * topLevel, draws each node's random triple, fills the levels in parallel, and checks the parent
 * and child links before any upload. bindNodes runs after every change to the host or device
 * array, because the level pointers point into them.
 */
#include "Volume/Octree.h"

#include <string>

#include "Device/DeviceApi.h"
#include "Device/ThreadPool.h"
#include "Utility/Log.h"
#include "Volume/OctreeSettings.h"
#include "Utility/LibcRandom.h"
#include "Volume/VolumeInfoView.h"

namespace ZendralAlgorithm {

// Level l has 2^l cells per axis and 8^l nodes, placed after all coarser levels. For example,
// level 2 has 4 cells, 64 nodes and first index 1 + 8 = 9.
OctreeView::OctreeView()
{
    int first = 0;
    for (int level = 0; level < MaxLevelCount; ++level) {
        cellsPerAxis[level] = 1 << level;
        nodesPerLevel[level] = cellsPerAxis[level] * cellsPerAxis[level] * cellsPerAxis[level];
        firstNodeIndex[level] = first;
        first += nodesPerLevel[level];
    }
}

bool Octree::build(const OctreeSettings& settings, bool useGpu, const VolumeInfoView& volume, LibcRandom& random)
{
    ZLOG_INFO("Initialize MedicalVolume Object");
    // Drops any earlier tree and device copy first, so a failed build leaves no stale nodes.
    release();
    topLevel = settings.topLevel;
    flagA = settings.flagA;
    flagB = settings.flagB;
    settingA = settings.settingA;
    valuePair[0] = settings.valuePair[0];
    valuePair[1] = settings.valuePair[1];
    settingB = settings.settingB;
    onDevice = useGpu;
    if (topLevel >= MaxLevelCount) {
        // The level tables end at level 7; an unchecked preset must not index past them.
        ZLOG_ERROR("topLevel cannot be greater than or equal to 8.");
        return false;
    }

    nodeCount = 0;
    // For example, topLevel 2 gives 1 + 8 + 64 = 73 nodes.
    for (std::uint32_t level = 0; level <= topLevel; ++level)
        nodeCount += static_cast<std::uint32_t>(nodesPerLevel[level]);
    m_nodes = allocateHostArray<OctreeNode>(nodeCount);
    if (!m_nodes) {
        nodeCount = 0;
        ZLOG_ERROR("Unable to apply for sufficient memory");
        return false;
    }
    // Sets nodes so the random loop and fillLevel below write into the new array.
    bindNodes();

    // Per axis, resolution times spacing; 512 voxels of 0.5 give 256. Cell sizes are filled for
    // all eight levels, not only the built ones.
    const Vector3f extent = vectorCast<float>(volume.resolution) * volume.voxelSpacing;
    for (int level = 0; level < MaxLevelCount; ++level) {
        cellSize[level] = extent / static_cast<float>(cellsPerAxis[level]);
        cellSizeInv[level] = {1.0f / cellSize[level].x, 1.0f / cellSize[level].y, 1.0f / cellSize[level].z};
    }

    // The generator's order fixes the values: node by node, the third component first.
    for (std::uint32_t i = 0; i < nodeCount; ++i) {
        nodes[i].random.z = static_cast<float>(low15Bits(random.next())) / 32768.0f;
        nodes[i].random.y = static_cast<float>(low15Bits(random.next())) / 32768.0f;
        nodes[i].random.x = static_cast<float>(low15Bits(random.next())) / 32768.0f;
    }

    for (std::uint32_t level = 0; level <= topLevel; ++level)
        fillLevel(level, volume.resolution);

    // Runs before any upload, so a tree with broken links is never copied to the device.
    if (!verify())
        return false;

    if (onDevice) {
        if (!m_deviceNodes.allocate(nodeCount, false, zdl::kMemoryError))
            return false;
        bindNodes();
        return ZDL_CHECK(zdl::deviceMemcpy(deviceNodes, nodes, std::size_t(nodeCount) * sizeof(OctreeNode),
                                           zdl::CopyKind::HostToDevice),
                         zdl::kMemoryError);
    }
    return true;
}

void Octree::bindNodes()
{
    nodes = m_nodes.get();
    deviceNodes = m_deviceNodes.get();
    for (std::uint32_t level = 0; level < MaxLevelCount; ++level) {
        const bool built = level <= topLevel && nodeCount > 0;
        levelNodes[level] = built && nodes ? nodes + firstNodeIndex[level] : nullptr;
        deviceLevelNodes[level] = built && deviceNodes ? deviceNodes + firstNodeIndex[level] : nullptr;
    }
}

void Octree::fillLevel(std::uint32_t level, const Vector3u& resolution)
{
    const int E = cellsPerAxis[level];
    const Vector3f c = cellSize[level];
    // Voxels per cell, kept fractional. For example, 100 voxels at level 3 (8 cells) give 12.5, so
    // cell 1 covers voxels 12 to 25.
    const Vector3f v = vectorCast<float>(resolution) / static_cast<float>(E);
    const Vector3i last{static_cast<int>(resolution.x) - 1, static_cast<int>(resolution.y) - 1,
                        static_cast<int>(resolution.z) - 1};
    const int first = firstNodeIndex[level];
    const bool finest = level == topLevel;
    const int parentFirst = level > 0 ? firstNodeIndex[level - 1] : 0;
    const int childFirst = finest ? 0 : firstNodeIndex[level + 1];
    const int half = E / 2;
    const int twice = 2 * E;

    const auto clampTo = [](int value, int upper) { return value < 0 ? 0 : (value > upper ? upper : value); };
    // Each task fills the nodes of one z layer, and no two tasks write the same node.
    zdl::hostThreadPool().parallelFor(std::size_t(E), [&](std::size_t zCell) {
        const int z = static_cast<int>(zCell);
        for (int y = 0; y < E; ++y) {
            for (int x = 0; x < E; ++x) {
                // Within a level's block, x varies fastest, then y, then z.
                OctreeNode& node = nodes[first + x + E * (y + E * z)];
                const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
                node.boxMin = {fx * c.x, fy * c.y, fz * c.z};
                node.boxMax = {(fx + 1.0f) * c.x, (fy + 1.0f) * c.y, (fz + 1.0f) * c.z};
                node.voxelMin = {static_cast<int>(fx * v.x), static_cast<int>(fy * v.y), static_cast<int>(fz * v.z)};
                // A node also covers the first voxel of its upper neighbour.
                node.voxelMax = {clampTo(static_cast<int>((fx + 1.0f) * v.x), last.x),
                                 clampTo(static_cast<int>((fy + 1.0f) * v.y), last.y),
                                 clampTo(static_cast<int>((fz + 1.0f) * v.z), last.z)};
                // The parent is the cell at half the coordinates one level up. At level 2, cell
                // (3, 1, 2) has parent (1, 0, 1), whose index is 1 + 1 + 2 × (0 + 2 × 1) = 6.
                node.parent = level == 0 ? -1 : parentFirst + x / 2 + half * (y / 2 + half * (z / 2));
                // Bit 0 steps x, bit 1 steps y and bit 2 steps z, so child 5 is (2x + 1, 2y, 2z +
                // 1). Nodes of the finest built level get -1 for all eight children.
                for (int child = 0; child < 8; ++child) {
                    const int dx = child & 1, dy = (child >> 1) & 1, dz = (child >> 2) & 1;
                    node.children[child] =
                        finest ? -1 : childFirst + (2 * x + dx) + twice * ((2 * y + dy) + twice * (2 * z + dz));
                }
            }
        }
    });
}

bool Octree::verify() const
{
    std::uint64_t leafLinks = 0;
    std::uint64_t wrongParents = 0;
    for (std::uint32_t i = 0; i < nodeCount; ++i) {
        for (int child : nodes[i].children) {
            if (child == -1)
                ++leafLinks;
            else if (child < 0 || static_cast<std::uint32_t>(child) >= nodeCount ||
                     nodes[child].parent != static_cast<std::int32_t>(i))
                ++wrongParents;
        }
    }
    bool ok = true;
    // Only the finest level should hold -1 links, eight per node: topLevel 2 expects 8 × 64 = 512.
    const std::uint64_t expected = 8ull * static_cast<std::uint64_t>(nodesPerLevel[topLevel]);
    if (leafLinks != expected) {
        ZLOG_ERROR("The number of nodes without child nodes (" + std::to_string(leafLinks) +
                   ") is incorrect (correct=" + std::to_string(expected) + ")");
        ok = false;
    }
    // Both counts are logged before returning, so one build reports every kind of mismatch it
    // found.
    if (wrongParents != 0) {
        ZLOG_ERROR(std::to_string(wrongParents) + " parent nodes have calculation errors");
        ok = false;
    }
    return ok;
}

bool Octree::release()
{
    m_nodes.reset();
    nodeCount = 0;
    // The result reflects only the device free; rebinding next leaves every level pointer null.
    const bool ok = m_deviceNodes.free(zdl::kMemoryError);
    bindNodes();
    return ok;
}

}  // namespace ZendralAlgorithm
