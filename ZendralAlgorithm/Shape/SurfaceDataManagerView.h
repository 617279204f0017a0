#pragma once

#include <cstdint>
#include <type_traits>

#include "Shape/Aggregate.h"
#include "Shape/BVHTreeView.h"

namespace ZendralAlgorithm {

// Every surface of the scene as the scene record carries it: one tree per mesh group and
// one for the sphere set, each drawn by an aggregate. Fixed tables, so one copy of the
// record hands the trees' device pointers to the kernels.
struct SurfaceDataManagerView {
    static constexpr int kMaxTrees = 10;
    static constexpr int kMaxAggregates = 20;

    bool onGpu = false;
    std::int32_t treeCount = 0;
    BVHTreeView trees[kMaxTrees];
    std::int32_t aggregateCount = 0;
    Aggregate aggregates[kMaxAggregates];

    ZDL_HOST_DEVICE bool empty() const { return aggregateCount <= 0; }

    // The nearest surface along a ray in volume coordinates, over every aggregate and every
    // placement of its tree (a tree without placements is drawn where it was built). Fills
    // hit in volume coordinates, with a geometric normal facing no particular side. With
    // occlusion, ends at the first surface that casts a shadow.
    template <class Materials>
    ZDL_HOST_DEVICE bool intersect(Ray& ray, SurfaceHit& hit, Vector3f& geometricNormal, const Materials& materials,
                                   bool occlusion) const
    {
        bool any = false;
        for (int a = 0; a < aggregateCount && a < kMaxAggregates; ++a) {
            const std::int32_t treeIndex = aggregates[a].treeIndex;
            if (treeIndex < 0 || treeIndex >= treeCount || treeIndex >= kMaxTrees)
                continue;
            const BVHTreeView& tree = trees[treeIndex];
            const int placements = tree.instanceCount > 0 ? (tree.instanceCount < BVHTreeView::kMaxInstances
                                                                  ? tree.instanceCount
                                                                  : BVHTreeView::kMaxInstances)
                                                          : 0;
            for (int i = 0; i < (placements > 0 ? placements : 1); ++i) {
                Ray local = placements > 0 ? tree.instanceInverses[i].transformRay(ray) : ray;
                SurfaceHit h;
                if (!tree.intersect(local, h, materials, occlusion, occlusion))
                    continue;
                any = true;
                ray.tMax = local.tMax;
                if (occlusion)
                    return true;
                Vector3f g = tree.primitiveKind == PrimitiveKind_Triangle ? triangleNormal(tree, h.primitiveIndex)
                                                                           : h.normal;
                if (placements > 0) {
                    const Transform& m = tree.instanceTransforms[i];
                    h.position = m.transformPoint(h.position);
                    h.normal = m.transformNormal(h.normal);
                    g = m.transformNormal(g);
                }
                h.treeIndex = treeIndex;
                hit = h;
                geometricNormal = g;
            }
        }
        return any;
    }

private:
    ZDL_HOST_DEVICE static Vector3f triangleNormal(const BVHTreeView& tree, std::int32_t index)
    {
        const Triangle& t = tree.triangles.get()[index];
        return cross(t.p1 - t.p0, t.p2 - t.p0);
    }

};

static_assert(std::is_trivially_copyable_v<SurfaceDataManagerView>);

}  // namespace ZendralAlgorithm
