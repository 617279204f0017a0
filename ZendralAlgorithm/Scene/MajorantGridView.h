#pragma once

#include <cstdint>
#include <type_traits>

#include "Device/MirroredArray.h"
#include "Utility/HostDevice.h"
#include "Utility/Vector3.h"

namespace ZendralAlgorithm {

// The classified volume as the physically based renderers track it: a coarse
// grid over the volume whose cells hold the value range of every channel and
// the largest extinction the transfer function gives over that range, plus the
// extinction scale and the iso-surface renderer's iso value. Built on the host;
// the value ranges only when the volume changes, the majorants whenever the
// transfer function (or the benchmark step) changes. What kernels see:
// plain data copied with the scene record; the MajorantGrid that owns the arrays fills it.
//
// Extinction per scene unit = opacity x density scale x global density scale x
// OpacityToExtinction / stepLengthBenchMark: an opacity is defined per
// benchmark step, and a small opacity alpha over one step stands for the
// extinction alpha / step; the factor makes opaque classes (opacity near 1)
// look solid instead of foggy at the scales CT volumes are placed at. With the
// usual single intensity transfer function (channel combination 0) the product
// is tabulated per table entry and interpolated linearly, one lookup per sample;
// in the masked form (gatedByMask2) times the mask's opacity.
struct MajorantGridView {
    static constexpr int DefaultCellVoxels = 8;
    static constexpr float OpacityToExtinction = 8.0f;
    // Mean free paths across one cell beyond which tracking would sample without end: the
    // kernels take such a cell as opaque where they enter it.
    static constexpr float OpaqueCellDepth = 256.0f;
    // Channels whose value ranges are kept per cell: intensity, mask 1, mask 2.
    static constexpr int RangeChannels = 3;
    static constexpr int MaxExtinctionEntries = 257;
    static constexpr std::uint8_t MaxReach = 255;

    // Cell of a volume-coordinate position, clamped into the grid.
    ZDL_HOST_DEVICE int cellIndex(int x, int y, int z) const { return x + cellCount.x * (y + cellCount.y * z); }

    // Setting: voxels per cell side; 0 makes one cell over the whole volume
    // (a single global majorant).
    std::int32_t cellVoxels = DefaultCellVoxels;

    Vector3i cellCount{0, 0, 0};
    Vector3f cellSize{0.0f, 0.0f, 0.0f};  // volume units
    Vector3f cellSizeInv{0.0f, 0.0f, 0.0f};
    float extinctionScale = 0.0f;         // extinction per unit of opacity x density scale
    float largestMajorant = 0.0f;
    float isoValue = 0.5f;                // normalised intensity
    bool tabulated = false;               // extinction read from extinctionTable
    bool finiteTables = false;            // opacity and emission entries all finite: opacity 0 adds nothing
    std::int32_t tableResolution = 0;     // entries - 1 of extinctionTable
    float extinctionTable[MaxExtinctionEntries] = {};  // by normalised intensity, scale included
    bool onDevice = false;
    zdl::MirroredArray<float> ranges;           // per cell and range channel: normalised min, max (host only)
    zdl::MirroredArray<float> intensityRanges;  // per cell: normalised intensity min, max
    zdl::MirroredArray<float> majorants;        // per cell: largest extinction
    // Per cell, for the ray caster: 0 where a transfer-function lookup can give
    // a non-zero opacity; else the chessboard distance in cells to the nearest
    // such cell (at most MaxReach), so every cell less than that far away gives
    // opacity 0 everywhere and its samples cannot add anything.
    zdl::MirroredArray<std::uint8_t> transparentReach;
    // Per cell with reach 0, when cells are BlockCellVoxels wide: bit x + 4y + 16z set
    // where a lookup in the block of 2 x 2 x 2 voxels at (x, y, z) within the cell can
    // give a non-zero opacity (the ray caster's kernels pass over the others). Empty
    // for other cell sizes.
    zdl::MirroredArray<std::uint64_t> visibleBlocks;
    static constexpr int BlockCellVoxels = 8;
};

static_assert(std::is_trivially_copyable_v<MajorantGridView>);

}  // namespace ZendralAlgorithm
