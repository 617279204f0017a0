#pragma once

#include <vector>

#include "Device/MirroredBuffer.h"
#include "Shape/BVHTreeView.h"

namespace ZendralAlgorithm {

// One tree over one kind of primitive: built on the host with a median split (one primitive
// per leaf unless centroids coincide), flattened depth-first, copied to the device when the
// device is the GPU. Owns the arrays its view points at.
class BVHTree : public BVHTreeView {
public:
    BVHTree() = default;
    BVHTree(const BVHTree&) = delete;
    BVHTree& operator=(const BVHTree&) = delete;
    ~BVHTree() { release(); }

    // Takes the primitives over (they come back in leaf order); false with an error line.
    bool build(std::vector<Sphere> primitives, bool onGpu);
    bool build(std::vector<Triangle> primitives, bool onGpu);
    // Frees the nodes and the primitives on both sides; counts go back to 0.
    void release();

    const BVHTreeView& view() const { return *this; }

    // Build nodes alive in the process: the build's information lines report them.
    static long liveBuildNodes();

private:
    template <class P>
    bool buildFrom(std::vector<P>& primitives, PrimitiveKind kind, bool onGpu, zdl::MirroredBuffer<P>& store);
    void bindArrays();

    zdl::MirroredBuffer<LinearBVHNode> m_nodes;
    zdl::MirroredBuffer<Sphere> m_spheres;
    zdl::MirroredBuffer<Triangle> m_triangles;
};

}  // namespace ZendralAlgorithm
