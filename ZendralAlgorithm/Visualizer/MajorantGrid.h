#pragma once

#include <cstdint>
#include <type_traits>

#include "Device/HostDevice.h"
#include "Utility/Vector3.h"

namespace ZendralAlgorithm {

struct SceneRecord;
struct DataMapperManager;
struct VolumeInfo;
struct VisualizerConfig;

// The classified volume as the physically based renderers track it: a coarse
// grid over the volume whose cells hold the value range of every channel and
// the largest extinction the transfer function gives over that range, plus the
// extinction scale and the iso-surface renderer's iso value. Built on the host;
// the value ranges only when the volume changes, the majorants whenever the
// transfer function (or the benchmark step) changes. A plain record inside the
// scene record: the owner frees it with release.
//
// Extinction per scene unit = opacity x density scale x global density scale x
// OpacityToExtinction / stepLengthBenchMark: an opacity is defined per
// benchmark step, and a small opacity alpha over one step stands for the
// extinction alpha / step; the factor makes opaque classes (opacity near 1)
// look solid instead of foggy at the scales CT volumes are placed at. With the
// usual single intensity transfer function (channel combination 0) the product
// is tabulated per table entry and interpolated linearly, one lookup per sample.
struct MajorantGrid {
    static constexpr int DefaultCellVoxels = 8;
    static constexpr float OpacityToExtinction = 8.0f;
    // Channels whose value ranges are kept per cell: intensity, mask 1, mask 2.
    static constexpr int RangeChannels = 3;
    static constexpr int MaxExtinctionEntries = 257;
    static constexpr std::uint8_t MaxReach = 255;

    // Rebuilds what the scene's volume, transfer function or settings have made
    // stale; on the device path also the device copies. False (with an error
    // line) when a host or device allocation or copy failed.
    bool prepare(const SceneRecord& scene, bool useDevice);
    // Frees the host and device arrays; the settings stay.
    void release();

    // Cell of a volume-coordinate position, clamped into the grid.
    ZDL_HOST_DEVICE int cellIndex(int x, int y, int z) const { return x + cellCount.x * (y + cellCount.y * z); }

    // The arrays a kernel reads: device copies on the GPU, else whichever exists.
    ZDL_HOST_DEVICE const float* majorants() const
    {
#if ZDL_GPU_CODE
        return majorants_device;
#else
        return majorants_device ? majorants_device : majorants_host;
#endif
    }
    ZDL_HOST_DEVICE const float* intensityRanges() const
    {
#if ZDL_GPU_CODE
        return intensityRanges_device;
#else
        return intensityRanges_device ? intensityRanges_device : intensityRanges_host;
#endif
    }

    // Per cell, for the ray caster: 0 where a transfer-function lookup can give
    // a non-zero opacity; else the chessboard distance in cells to the nearest
    // such cell (at most MaxReach), so every cell less than that far away gives
    // opacity 0 everywhere and its samples cannot add anything.
    ZDL_HOST_DEVICE const std::uint8_t* transparentReach() const
    {
#if ZDL_GPU_CODE
        return transparentReach_device;
#else
        return transparentReach_device ? transparentReach_device : transparentReach_host;
#endif
    }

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
    std::uint64_t volumeKey = 0;          // what the ranges were built from
    std::uint64_t transferKey = 0;        // what the majorants were built from
    float* ranges_host = nullptr;         // per cell and range channel: normalised min, max
    float* intensityRanges_host = nullptr;  // per cell: normalised intensity min, max
    float* intensityRanges_device = nullptr;
    float* majorants_host = nullptr;      // per cell: largest extinction
    float* majorants_device = nullptr;
    std::uint8_t* transparentReach_host = nullptr;
    std::uint8_t* transparentReach_device = nullptr;

private:
    bool buildRanges(const VolumeInfo& volume, bool useDevice);
    void buildExtinctionTable(const DataMapperManager& dataMapper);
    bool buildMajorants(const SceneRecord& scene, bool useDevice);
    void freeDevice();
};

static_assert(std::is_trivially_copyable_v<MajorantGrid>);

// Largest value of a baked table (tableResolution + 1 entries) that a lookup at
// any x in [lo, hi] can return, on the host or through a linear texture.
float tableRangeMaximum(const float* table, int tableResolution, float lo, float hi);

// Largest magnitude of the same entries.
float tableRangeMagnitude(const float* table, int tableResolution, float lo, float hi);

// The iso value of a transfer function: the first normalised intensity where the
// intensity channel's opacity reaches 0.5; without one, the data clamp centre
// mapped to the intensity channel.
float isoValueOf(const DataMapperManager& dataMapper, const VolumeInfo& volume, const VisualizerConfig& config);

}  // namespace ZendralAlgorithm
