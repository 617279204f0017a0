#pragma once

#include <cstdint>
#include <type_traits>

#include "Device/MirroredArray.h"
#include "Shape/LinearBVHNode.h"
#include "Shape/ShapeIntersection.h"
#include "Utility/Transform.h"

namespace ZendralAlgorithm {

enum PrimitiveKind : std::int32_t { PrimitiveKind_Sphere = 0, PrimitiveKind_Triangle = 1 };

// What kernels and the host path see of one tree: its nodes, its primitives in leaf order
// and up to ten placements of the whole tree. Filled by BVHTree, which owns the arrays.
struct BVHTreeView {
    static constexpr int kMaxInstances = 10;
    static constexpr int kStackSize = 64;

    bool onDevice = false;
    std::int32_t nodeCount = 0;
    zdl::MirroredArray<LinearBVHNode> nodes;
    std::int32_t primitiveKind = PrimitiveKind_Sphere;
    std::int32_t primitiveCount = 0;
    zdl::MirroredArray<Sphere> spheres;
    zdl::MirroredArray<Triangle> triangles;
    Transform instanceTransforms[kMaxInstances];
    Transform instanceInverses[kMaxInstances];
    std::int32_t instanceCount = 0;
    std::int32_t maxPrimitivesInNode = 1;

    // The nearest hit along the ray in the tree's own space: visits the nearer child first
    // by the sign of the direction on the node's axis, and every primitive of a leaf the ray's
    // box test meets. A hit shortens ray.tMax and fills hit (with the primitive's index). With
    // firstHit (shadow rays of the kernels) the search ends at the first success.
    template <class Materials>
    ZDL_HOST_DEVICE bool intersect(Ray& ray, SurfaceHit& hit, const Materials& materials, bool occlusion,
                                   bool firstHit = false) const
    {
        const LinearBVHNode* nodeArray = nodes.get();
        if (nodeCount <= 0 || !nodeArray)
            return false;
        const Vector3f inv{static_cast<float>(1.0 / static_cast<double>(ray.direction.x)),
                           static_cast<float>(1.0 / static_cast<double>(ray.direction.y)),
                           static_cast<float>(1.0 / static_cast<double>(ray.direction.z))};
        const int dirIsNeg[3] = {inv.x < 0.0f, inv.y < 0.0f, inv.z < 0.0f};
        const Sphere* sphereArray = spheres.get();
        const Triangle* triangleArray = triangles.get();
        std::int32_t stack[kStackSize];
        int stackSize = 0;
        std::int32_t current = 0;
        bool any = false;
        for (;;) {
            const LinearBVHNode& node = nodeArray[current];
            if (meetsBox(node.bounds, ray, inv, dirIsNeg)) {
                if (node.isLeaf()) {
                    for (int i = 0; i < node.primitiveCount; ++i) {
                        const std::int32_t index = node.offset + i;
                        const bool found = primitiveKind == PrimitiveKind_Triangle
                                               ? intersectTriangle(triangleArray[index], ray, hit, materials, occlusion)
                                               : intersectSphere(sphereArray[index], ray, hit, materials, occlusion);
                        if (!found)
                            continue;
                        any = true;
                        if (!occlusion)
                            hit.primitiveIndex = index;
                        if (firstHit)
                            return true;
                    }
                } else {
                    const std::int32_t first = current + 1;
                    const std::int32_t second = node.offset;
                    const bool secondNearer = dirIsNeg[node.axis] != 0;
                    if (stackSize < kStackSize)  // a median split never nests this deep
                        stack[stackSize++] = secondNearer ? first : second;
                    current = secondNearer ? second : first;
                    continue;
                }
            }
            if (stackSize == 0)
                break;
            current = stack[--stackSize];
        }
        return any;
    }

    // The slab test of a node box: entry before the ray's tMax and exit after 0.
    ZDL_HOST_DEVICE static bool meetsBox(const Bounds3& b, const Ray& ray, const Vector3f& inv, const int dirIsNeg[3])
    {
        const Vector3f& o = ray.origin;
        float t0 = ((dirIsNeg[0] ? b.max.x : b.min.x) - o.x) * inv.x;
        float t1 = ((dirIsNeg[0] ? b.min.x : b.max.x) - o.x) * inv.x;
        const float ty0 = ((dirIsNeg[1] ? b.max.y : b.min.y) - o.y) * inv.y;
        const float ty1 = ((dirIsNeg[1] ? b.min.y : b.max.y) - o.y) * inv.y;
        if (t0 > ty1 || ty0 > t1)
            return false;
        t0 = ty0 > t0 ? ty0 : t0;
        t1 = ty1 < t1 ? ty1 : t1;
        const float tz0 = ((dirIsNeg[2] ? b.max.z : b.min.z) - o.z) * inv.z;
        const float tz1 = ((dirIsNeg[2] ? b.min.z : b.max.z) - o.z) * inv.z;
        if (t0 > tz1 || tz0 > t1)
            return false;
        t0 = tz0 > t0 ? tz0 : t0;
        t1 = tz1 < t1 ? tz1 : t1;
        return t0 < ray.tMax && t1 > 0.0f;
    }
};

static_assert(std::is_trivially_copyable_v<BVHTreeView>);

}  // namespace ZendralAlgorithm
