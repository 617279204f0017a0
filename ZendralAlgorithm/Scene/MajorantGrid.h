#pragma once

#include <cstdint>

#include "Device/MirroredBuffer.h"
#include "Scene/MajorantGridView.h"

namespace ZendralAlgorithm {

struct SceneRecord;
struct DataMapperManagerView;
struct VolumeInfoView;

// The majorant grid of a scene: builds the per-cell value ranges when the volume
// changes and the majorants whenever the transfer function (or the benchmark step)
// changes, and owns the arrays its view points at.
class MajorantGrid : public MajorantGridView {
public:
    MajorantGrid() = default;
    MajorantGrid(const MajorantGrid&) = delete;
    MajorantGrid& operator=(const MajorantGrid&) = delete;

    // Rebuilds what the scene's volume, transfer function or settings have made
    // stale; on the device path also the device copies. False (with an error
    // line) when a host or device allocation or copy failed.
    bool prepare(const SceneRecord& scene, bool useDevice);
    // Frees the host and device arrays; the settings stay.
    void release();

    const MajorantGridView& view() const { return *this; }

private:
    bool buildRanges(const SceneRecord& scene, bool useDevice);
    void buildExtinctionTable(const DataMapperManagerView& dataMapper);
    bool buildMajorants(const SceneRecord& scene, bool useDevice);
    template <class Bound>
    void buildVisibleBlocks(const VolumeInfoView& volume, const Bound& opacityBound);
    void bindArrays();

    std::uint64_t m_volumeKey = 0;    // what the ranges were built from
    std::uint64_t m_transferKey = 0;  // what the majorants were built from
    zdl::MirroredBuffer<float> m_ranges;
    zdl::MirroredBuffer<float> m_intensityRanges;
    zdl::MirroredBuffer<float> m_majorants;
    zdl::MirroredBuffer<std::uint8_t> m_transparentReach;
    zdl::MirroredBuffer<std::uint64_t> m_visibleBlocks;
};

// Largest value of a baked table (tableResolution + 1 entries) that a lookup at
// any x in [lo, hi] can return, on the host or through a linear texture.
float tableRangeMaximum(const float* table, int tableResolution, float lo, float hi);

// Largest magnitude of the same entries.
float tableRangeMagnitude(const float* table, int tableResolution, float lo, float hi);

}  // namespace ZendralAlgorithm
