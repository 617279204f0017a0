#pragma once

#include "Device/DeviceBuffer.h"
#include "Utility/HostArray.h"
#include "Utility/LibcRandom.h"
#include "Volume/OctreeView.h"

namespace ZendralAlgorithm {

class OctreeSettings;
struct VolumeInfoView;

// The octree of the "Octree" storage structure: owns the node arrays its view points at.
class Octree : public OctreeView {
public:
    Octree() = default;
    Octree(const Octree&) = delete;
    Octree& operator=(const Octree&) = delete;

    // Builds (each node's three random values drawn from the generator, node by node),
    // verifies and (on the GPU path) copies the nodes to the device; frees an earlier
    // build first. False with an error line on failure; the host array then
    // stays for release.
    bool build(const OctreeSettings& settings, bool useGpu, const VolumeInfoView& volume, LibcRandom& random);

    // Frees the host array and the device array; false when freeing the device array failed.
    bool release();

    const OctreeView& view() const { return *this; }

private:
    void fillLevel(std::uint32_t level, const Vector3u& resolution);
    bool verify() const;
    void bindNodes();

    HostArray<OctreeNode> m_nodes;
    zdl::DeviceBuffer<OctreeNode> m_deviceNodes;
};

}  // namespace ZendralAlgorithm
