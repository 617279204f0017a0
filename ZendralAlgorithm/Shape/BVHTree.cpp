/*
 * Builds a bounding volume hierarchy over spheres or triangles. Builder splits records at the
 * median centroid along the longest centroid axis until a node is small enough, collecting
 * primitive numbers in leaf order, and flatten then lays the tree out depth-first in one array.
 * buildFrom copies the primitives into that order in a mirrored buffer and uploads nodes and
 * primitives when the GPU is asked for. After every outcome, bindArrays refreshes the public
 * views.
 */
#include "Shape/BVHTree.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "Utility/Log.h"

namespace ZendralAlgorithm {

namespace {

// Counts the BuildNode objects alive; each BuildNode raises it in its constructor and lowers it in
// its destructor.
std::atomic<long> g_liveBuildNodes{0};

struct BuildRecord {
    std::int32_t primitiveNumber;
    Bounds3 bounds;
    Vector3f centroid;
};

struct BuildNode {
    BuildNode() { ++g_liveBuildNodes; }
    ~BuildNode() { --g_liveBuildNodes; }
    BuildNode(const BuildNode&) = delete;
    BuildNode& operator=(const BuildNode&) = delete;

    Bounds3 bounds;
    std::unique_ptr<BuildNode> children[2];
    int axis = 0;
    std::int32_t firstPrimitive = 0;
    std::int32_t primitiveCount = 0;
};

// The most a LinearBVHNode's 16-bit primitive count can hold.
constexpr std::size_t kMaxLeafPrimitives = 65535;

struct Builder {
    std::vector<BuildRecord>& records;
    std::vector<std::int32_t>& ordered;  // primitive numbers in leaf order
    int maxPrimitivesInNode;
    std::int32_t nodeCount = 0;

    std::unique_ptr<BuildNode> build(std::size_t start, std::size_t end)
    {
        // The box covers every record in range; an interior node's box is set again from its
        // children below.
        auto node = std::make_unique<BuildNode>();
        ++nodeCount;
        for (std::size_t i = start; i < end; ++i)
            node->bounds = unite(node->bounds, records[i].bounds);
        if (end - start > static_cast<std::size_t>(maxPrimitivesInNode)) {
            Bounds3 centroids;
            for (std::size_t i = start; i < end; ++i)
                centroids = unite(centroids, records[i].centroid);
            const int axis = longestAxis(centroids);
            // With 10 records starting at 0, mid is 5: records 5 to 9 go to children[1] and
            // records 0 to 4 go to children[0].
            const std::size_t mid = (start + end) / 2;
            // A NaN extent counts as a split. Coinciding centroids make one leaf unless it would
            // hold more primitives than a node can count: then the records are halved as they lie.
            const bool spread = !(centroids.max[axis] == centroids.min[axis]);
            if (spread || end - start > kMaxLeafPrimitives) {
                // nth_element puts the median centroid at mid with no larger one before it, which
                // is all the split needs.
                if (spread)
                    std::nth_element(records.begin() + start, records.begin() + mid, records.begin() + end,
                                 [axis](const BuildRecord& a, const BuildRecord& b) {
                                     return a.centroid[axis] < b.centroid[axis];
                                 });
                // The upper half first: its primitives lead the ordered list.
                node->children[1] = build(mid, end);
                node->children[0] = build(start, mid);
                node->bounds = unite(node->children[0]->bounds, node->children[1]->bounds);
                node->axis = axis;
                return node;
            }
        }
        // A leaf's primitives are the next run of the ordered list, starting at the list's current
        // size.
        node->firstPrimitive = static_cast<std::int32_t>(ordered.size());
        for (std::size_t i = start; i < end; ++i)
            ordered.push_back(records[i].primitiveNumber);
        node->primitiveCount = static_cast<std::int32_t>(end - start);
        return node;
    }
};

std::int32_t flatten(const BuildNode& node, LinearBVHNode* nodes, std::int32_t& counter)
{
    // Nodes are numbered in preorder: a node takes the next index, its first child directly
    // follows it, and the second child's index is kept in offset. A leaf's offset is instead its
    // first primitive in the ordered list.
    const std::int32_t k = counter++;
    LinearBVHNode& out = nodes[k];
    out.bounds = node.bounds;
    if (node.primitiveCount > 0) {
        out.offset = node.firstPrimitive;
        // The coinciding-centroid case in build keeps such leaves at kMaxLeafPrimitives or fewer.
        out.primitiveCount = static_cast<std::uint16_t>(node.primitiveCount);
        return k;
    }
    out.axis = static_cast<std::uint8_t>(node.axis);
    out.primitiveCount = 0;
    flatten(*node.children[0], nodes, counter);
    out.offset = flatten(*node.children[1], nodes, counter);
    return k;
}

}  // namespace

long BVHTree::liveBuildNodes()
{
    return g_liveBuildNodes.load();
}

bool BVHTree::build(std::vector<Sphere> primitives, bool onGpu)
{
    return buildFrom(primitives, PrimitiveKind_Sphere, onGpu, m_spheres);
}

bool BVHTree::build(std::vector<Triangle> primitives, bool onGpu)
{
    return buildFrom(primitives, PrimitiveKind_Triangle, onGpu, m_triangles);
}

template <class P>
bool BVHTree::buildFrom(std::vector<P>& primitives, PrimitiveKind kind, bool onGpu, zdl::MirroredBuffer<P>& store)
{
    onDevice = onGpu;
    if (primitives.empty()) {
        ZLOG_ERROR("Primitive array is an empty array");
        return false;
    }
    // Each record keeps its primitive's index, so the reordered list can be mapped back to the
    // input.
    std::vector<BuildRecord> records(primitives.size());
    for (std::size_t i = 0; i < primitives.size(); ++i) {
        const Bounds3 b = primitives[i].WorldBound();
        records[i] = {static_cast<std::int32_t>(i), b, b.centroid()};
    }
    std::vector<std::int32_t> ordered;
    ordered.reserve(primitives.size());
    Builder builder{records, ordered, maxPrimitivesInNode};
    std::unique_ptr<BuildNode> root = builder.build(0, records.size());
    if (!root) {
        ZLOG_ERROR("RecursiveBuild error");
        return false;
    }
    ZLOG_INFO("Create " + std::to_string(liveBuildNodes()) + " BVHNodes");
    ZLOG_INFO("totalNodes=[" + std::to_string(builder.nodeCount) + "]");

    // Buffers from an earlier build are freed only after the new tree exists, and onDevice is set
    // again afterwards.
    release();
    onDevice = onGpu;
    nodeCount = builder.nodeCount;
    // flatten writes exactly one entry per build node, so nodeCount slots suffice.
    if (!m_nodes.allocateHost(static_cast<std::size_t>(nodeCount), true, "Unable to apply for sufficient memory"))
        return false;
    std::int32_t counter = 0;
    flatten(*root, m_nodes.host(), counter);
    std::int32_t withPrimitives = 0;
    for (std::int32_t i = 0; i < nodeCount; ++i)
        withPrimitives += m_nodes.host()[i].primitiveCount != 0;
    ZLOG_INFO("Node has primitives count:[" + std::to_string(withPrimitives) + "]");
    // The pointer tree is no longer needed; the next log line shows how many build nodes remain.
    root.reset();
    ZLOG_INFO("Now, " + std::to_string(liveBuildNodes()) + " BVHNodes lefts");

    primitiveCount = static_cast<std::int32_t>(ordered.size());
    primitiveKind = kind;
    if (onGpu && !(m_nodes.allocateDevice(static_cast<std::size_t>(nodeCount), false, zdl::kMemoryError) &&
                   m_nodes.upload(static_cast<std::size_t>(nodeCount), zdl::kMemoryError))) {
        // The views are rebound on failure too, so the public views match whatever buffers now
        // exist.
        bindArrays();
        return false;
    }
    if (!store.allocateHost(ordered.size(), false, "Unable to apply for sufficient memory")) {
        bindArrays();
        return false;
    }
    // Slot i receives the input primitive that leaf order puts at position i.
    for (std::size_t i = 0; i < ordered.size(); ++i)
        store.host()[i] = primitives[static_cast<std::size_t>(ordered[i])];
    // The ordered list replaces the input list.
    primitives.assign(store.host(), store.host() + ordered.size());
    if (onGpu && !(store.allocateDevice(ordered.size(), false, zdl::kMemoryError) &&
                   store.upload(ordered.size(), zdl::kMemoryError))) {
        bindArrays();
        return false;
    }
    bindArrays();

    // A leaf's box must equal its first primitive's box.
    int errorBounds = 0;
    for (std::int32_t i = 0; i < nodeCount; ++i) {
        const LinearBVHNode& node = m_nodes.host()[i];
        // A leaf whose box differs from its first primitive's box, as one holding several
        // primitives may, is only counted and logged; the build still succeeds.
        if (node.primitiveCount != 0 && node.bounds != store.host()[node.offset].WorldBound())
            ++errorBounds;
    }
    ZLOG_INFO("Error bounds count:[" + std::to_string(errorBounds) + "]");
    ZLOG_INFO("Successfully constructed BVH tree!");
    return true;
}

void BVHTree::bindArrays()
{
    // Views of all three buffers are taken, including the kind not built, which the release during
    // build has emptied.
    nodes = m_nodes.view();
    spheres = m_spheres.view();
    triangles = m_triangles.view();
}

void BVHTree::release()
{
    // Frees all three buffers and zeroes the counts, then rebinds the views to the emptied
    // buffers.
    m_nodes.release(zdl::kMemoryError);
    m_spheres.release(zdl::kMemoryError);
    m_triangles.release(zdl::kMemoryError);
    nodeCount = 0;
    primitiveCount = 0;
    bindArrays();
}

}  // namespace ZendralAlgorithm
