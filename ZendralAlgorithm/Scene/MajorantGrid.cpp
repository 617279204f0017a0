/*
 * Builds a coarse grid of cells over the volume for majorant-based tracking. Each cell gets
 * normalised value ranges of the intensity and two mask channels, taken over its voxels plus a
 * one-voxel halo. From these, each cell gets an extinction bound from the transfer tables, a
 * chessboard distance to the nearest visible cell and, for one cell size, a 64-bit mask of visible
 * sub-blocks. prepare rebuilds the ranges only when a hash of the volume inputs changes, and the
 * majorants only when a hash of the transfer inputs, which includes the volume key, changes. The
 * host arrays are filled on the thread pool and uploaded when the device is used. bindArrays
 * follows every buffer change, so the view fields always match the buffers.
 */
#include "Scene/MajorantGrid.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "Device/DeviceApi.h"
#include "Device/ThreadPool.h"
#include "Scene/IsoValue.h"
#include "Scene/SceneRecord.h"
#include "Utility/FloatLimits.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

namespace {

// FNV-1a over the bytes of what a build depends on.
class KeyHash {
public:
    // Each byte is folded in with XOR and then multiplied by the FNV prime, so both the order and
    // the content of the bytes affect the key.
    void add(const void* data, std::size_t bytes)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < bytes; ++i) {
            m_value ^= p[i];
            m_value *= 1099511628211ull;
        }
    }
    template <class T>
    void add(const T& value)
    {
        add(&value, sizeof(T));
    }
    std::uint64_t value() const { return m_value ? m_value : 1; }  // 0 means "never built"

private:
    std::uint64_t m_value = 14695981039346656037ull;
};

// The channels whose ranges are kept, in the grid's order, without data when absent.
void rangeChannels(const VolumeInfoView& v, VolumeChannel out[MajorantGridView::RangeChannels])
{
    // The order of these slots fixes the layout of each cell's ranges: intensity, then mask 1,
    // then mask 2.
    const int slots[MajorantGridView::RangeChannels] = {VolumeInfoView::IntensitySlot, VolumeInfoView::Mask1Slot,
                                                        VolumeInfoView::Mask2Slot};
    for (int c = 0; c < MajorantGridView::RangeChannels; ++c) {
        out[c] = v.channel(slots[c]);
        // Later code tests only the data pointer, so an absent channel must not keep one.
        if (!out[c].present)
            out[c].data = nullptr;
    }
}

// The key covers the channel data pointers, ranges, gradient flag, resolution, spacing, cell size
// and device choice, not the voxel values themselves. A rebuild is therefore triggered by any of
// these changing.
std::uint64_t volumeKeyOf(const VolumeInfoView& v, std::int32_t cellVoxels, bool useDevice)
{
    KeyHash key;
    VolumeChannel channels[MajorantGridView::RangeChannels];
    rangeChannels(v, channels);
    for (const VolumeChannel& c : channels) {
        key.add(c.data);
        key.add(c.min);
        key.add(c.rangeInv);
    }
    key.add(v.hasGradientMagnitude);
    key.add(v.resolution);
    key.add(v.voxelSpacing);
    key.add(cellVoxels);
    // The device choice is part of the key, so switching to the device path rebuilds and uploads
    // the ranges.
    key.add(useDevice);
    return key.value();
}

void addTable(KeyHash& key, const SLTFTableView& table, SLTFScalarTable which)
{
    const float* T = table.scalarTables[which];
    // Hashing the presence flag keeps a missing table distinct from one whose bytes happen to hash
    // alike.
    key.add(T != nullptr);
    if (T)
        key.add(T, sizeof(float) * (static_cast<std::size_t>(table.tableResolution) + 1));
}

std::uint64_t transferKeyOf(const SceneRecord& scene, std::uint64_t volumeKey)
{
    KeyHash key;
    // Folding in the volume key means a new volume also forces new majorants, even when the
    // transfer tables are unchanged.
    key.add(volumeKey);
    const DataMapperManagerView& m = scene.dataMapper;
    key.add(m.mode);
    key.add(m.channelCombination);
    for (int c = 0; c < SLTF_ChannelCount; ++c) {
        const SLTFTableView& table = m.channelTables[c];
        key.add(m.channelPresent[c]);
        key.add(table.hasTable);
        key.add(table.tableResolution);
        key.add(table.globalDensityScale);
        addTable(key, table, SLTF_OpacityTable);
        addTable(key, table, SLTF_DensityScaleTable);
    }
    key.add(scene.visualizerConfig.stepLengthBenchMark);
    key.add(scene.visualizerConfig.dataClampCenter);
    return key.value();
}

// The normalised [lo, hi] of raw values [a, b]; NaN (a flat channel) covers everything.
void normalisedRange(float a, float b, const VolumeChannel& c, float& lo, float& hi)
{
    // Taking min and max afterwards makes the order irrelevant. For example, with min 10 and
    // rangeInv 0.01, the raw values 20 and 60 map to 0.1 and 0.5.
    const float x = (a - c.min) * c.rangeInv;
    const float y = (b - c.min) * c.rangeInv;
    lo = std::min(x, y);
    hi = std::max(x, y);
    // A flat channel gives an infinite or NaN rangeInv, so its range cannot be trusted and the
    // whole table is allowed.
    if (isNaN(lo) || isNaN(hi)) {
        lo = 0.0f;
        hi = 1.0f;
    }
    lo = std::clamp(lo, 0.0f, 1.0f);
    hi = std::clamp(hi, 0.0f, 1.0f);
}

template <class T>
bool hostAllocate(zdl::MirroredBuffer<T>& buffer, std::size_t count)
{
    // Host arrays are left uninitialised, because every builder writes each element it later
    // reads.
    return buffer.allocateHost(count, false, "Unable to apply for sufficient memory");
}

// The host array's first count elements to the device, allocating the twin on first use.
template <class T>
bool deviceUpload(zdl::MirroredBuffer<T>& buffer, std::size_t count)
{
    // The device twin is allocated only when it is missing, so later uploads of the same arrays
    // reuse it.
    if (!buffer.device() && !buffer.allocateDevice(count, false, zdl::kMemoryError))
        return false;
    return buffer.upload(count, zdl::kMemcpyError);
}

// Index range of table entries that a lookup anywhere in [lo, hi] can blend.
void entryRange(int n, float lo, float hi, int& i0, int& i1)
{
    // For example, with n = 4, lo = 0.3 and hi = 0.6, i0 is floor(1.2) = 1 and i1 is floor(2.4) +
    // 1 = 3, so entries 1 to 3 are covered. An hi of 1 gives 5, which is clamped to 4.
    lo = std::clamp(lo, 0.0f, 1.0f);
    hi = std::clamp(hi, 0.0f, 1.0f);
    i0 = std::clamp(static_cast<int>(std::floor(n * lo)), 0, n);
    i1 = std::clamp(static_cast<int>(std::floor(n * hi)) + 1, 0, n);
    if (i1 < i0)
        i1 = i0;
}

// The opacity bound of the channels combined as lookupOpacity combines them,
// from per-channel bounds (largest values, or largest magnitudes).
float combinedOpacityBound(int combination, bool m1Usable, float oI, float oG, float oM1, float oM2)
{
    // Combination 3 multiplies all four channels, 4 takes the larger of mask 1 and intensity times
    // gradient, and 5 uses mask 1 if it is usable, else intensity times gradient. Any other value
    // has a bound of 0.
    float bound;
    switch (combination) {
    case 0: bound = oI; break;
    case 1: bound = oG; break;
    case 2: bound = oM1; break;
    // Negative bounds are raised to zero before multiplying, so two negatives cannot produce a
    // positive product that overstates the bound.
    case 3: bound = std::max(oI, 0.0f) * std::max(oG, 0.0f) * std::max(oM1, 0.0f) * std::max(oM2, 0.0f); break;
    case 4: bound = std::max(m1Usable ? oM1 : 0.0f, std::max(oI, 0.0f) * std::max(oG, 0.0f)); break;
    case 5: bound = m1Usable ? oM1 : std::max(oI, 0.0f) * std::max(oG, 0.0f); break;
    default: bound = 0.0f; break;
    }
    // A NaN bound is treated as fully opaque (1), so the cell is never skipped on an undefined
    // value.
    return !isNaN(bound) ? std::max(bound, 0.0f) : 1.0f;
}

// Turns 0 (visible) / MaxReach (transparent) per cell into the chessboard
// distance to the nearest visible cell, capped at MaxReach: two raster passes
// over the 13 neighbours before and after each cell give it exactly.
void chessboardDistances(std::uint8_t* reach, const Vector3i& count)
{
    // Cells are visited in raster order (x fastest), so after the forward pass each cell holds the
    // distance through neighbours before it, and the backward pass adds those after it.
    const auto pass = [&](int direction) {
        const int X = count.x, Y = count.y, Z = count.z;
        for (int i = 0; i < X * Y * Z; ++i) {
            const int index = direction > 0 ? i : X * Y * Z - 1 - i;
            const int x = index % X, y = (index / X) % Y, z = index / (X * Y);
            int best = reach[index];
            // Visible cells stay at distance 0 and need no neighbours.
            if (best == 0)
                continue;
            for (int dz = -1; dz <= 1; ++dz)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        // The neighbours this pass has already finished.
                        const int order = (dz * 3 + dy) * 3 + dx;
                        // order runs from -13 to 13 over the 26 neighbours. The forward pass uses
                        // only negative orders, such as dz = -1 giving -9, and the backward pass
                        // only positive ones. The cell itself, order 0, is never used.
                        if (order * direction >= 0)
                            continue;
                        const int nx = x + dx, ny = y + dy, nz = z + dz;
                        if (nx < 0 || ny < 0 || nz < 0 || nx >= X || ny >= Y || nz >= Z)
                            continue;
                        // best is an int, so reach + 1 cannot wrap the byte. Because values only
                        // ever decrease from MaxReach, the result stays within the cap.
                        best = std::min(best, reach[nx + X * (ny + Y * nz)] + 1);
                    }
            reach[index] = static_cast<std::uint8_t>(best);
        }
    };
    pass(1);
    pass(-1);
}

// Whether every opacity and emission entry of the present channels is finite.
bool allTablesFinite(const DataMapperManagerView& m)
{
    for (int c = 0; c < SLTF_ChannelCount; ++c) {
        const SLTFTableView& t = m.channelTables[c];
        if (!m.channelPresent[c])
            continue;
        // A negative resolution is treated as one entry, matching the tables' n + 1 layout.
        const std::size_t entries = static_cast<std::size_t>(std::max(t.tableResolution, 0)) + 1;
        if (const float* T = t.scalarTables[SLTF_OpacityTable])
            for (std::size_t i = 0; i < entries; ++i)
                if (!std::isfinite(T[i]))
                    return false;
        // Only the colour components of the emission entries are tested.
        if (const Spectrum4* T = t.colourTables[SLTF_EmissionTable])
            for (std::size_t i = 0; i < entries; ++i)
                if (!std::isfinite(T[i].r) || !std::isfinite(T[i].g) || !std::isfinite(T[i].b))
                    return false;
    }
    return true;
}

}  // namespace

// Requires tableResolution + 1 readable entries. entryRange guarantees i0 <= i1 within [0, n], so
// at least one entry is read.
float tableRangeMaximum(const float* table, int tableResolution, float lo, float hi)
{
    int i0, i1;
    entryRange(tableResolution, lo, hi, i0, i1);
    float best = table[i0];
    for (int j = i0 + 1; j <= i1; ++j)
        best = std::max(best, table[j]);
    return best;
}

// Same as tableRangeMaximum, but on absolute values, so a negative entry of large size still
// counts as non-zero.
float tableRangeMagnitude(const float* table, int tableResolution, float lo, float hi)
{
    int i0, i1;
    entryRange(tableResolution, lo, hi, i0, i1);
    float best = std::fabs(table[i0]);
    for (int j = i0 + 1; j <= i1; ++j)
        best = std::max(best, std::fabs(table[j]));
    return best;
}

// The volume step must run first, because the transfer key is built from m_volumeKey after any
// rebuild.
bool MajorantGrid::prepare(const SceneRecord& scene, bool useDevice)
{
    const VolumeInfoView& volume = scene.volume.volumeInfo;
    const std::uint64_t vKey = volumeKeyOf(volume, cellVoxels, useDevice);
    // A missing host range array, for example after release, forces a rebuild even when the key
    // matches.
    if (vKey != m_volumeKey || !m_ranges.host()) {
        // Both keys are cleared before building, so a failed build leaves them at 0 and the next
        // prepare tries again. The transfer key is cleared too because buildRanges frees the
        // majorant arrays.
        m_volumeKey = 0;
        m_transferKey = 0;
        const bool built = buildRanges(scene, useDevice);
        // The arrays are rebound even on failure, so the view drops pointers to buffers that were
        // freed.
        bindArrays();
        if (!built)
            return false;
        m_volumeKey = vKey;
    }
    const std::uint64_t tKey = transferKeyOf(scene, m_volumeKey);
    // After a range rebuild, the majorant host array is gone, so this branch always runs even if
    // the hash happened to repeat.
    if (tKey != m_transferKey || !m_majorants.host()) {
        m_transferKey = 0;
        const bool built = buildMajorants(scene, useDevice);
        bindArrays();
        if (!built)
            return false;
        m_transferKey = tKey;
    }
    return true;
}

void MajorantGrid::bindArrays()
{
    ranges = m_ranges.view();
    intensityRanges = m_intensityRanges.view();
    majorants = m_majorants.view();
    transparentReach = m_transparentReach.view();
    visibleBlocks = m_visibleBlocks.view();
}

bool MajorantGrid::buildRanges(const SceneRecord& scene, bool useDevice)
{
    const VolumeInfoView& volume = scene.volume.volumeInfo;
    // release clears the keys too, and prepare sets them again only on success.
    release();
    const Vector3u res = volume.resolution;
    const int X = static_cast<int>(res.x), Y = static_cast<int>(res.y), Z = static_cast<int>(res.z);
    const int cv = cellVoxels;
    // The counts are ceiling divisions, for example 100 voxels with cellVoxels 8 give 13 cells. A
    // cellVoxels of 0 or less makes a single cell over the whole volume.
    if (cv > 0)
        cellCount = {std::max(1, (X + cv - 1) / cv), std::max(1, (Y + cv - 1) / cv), std::max(1, (Z + cv - 1) / cv)};
    else
        cellCount = {1, 1, 1};
    // The cell size in world units is voxels times spacing. The inverse is 0 on a zero-sized axis
    // instead of infinite.
    const Vector3f voxels = cv > 0 ? Vector3f{float(cv), float(cv), float(cv)} : vectorCast<float>(res);
    cellSize = voxels * volume.voxelSpacing;
    cellSizeInv = {cellSize.x > 0.0f ? 1.0f / cellSize.x : 0.0f, cellSize.y > 0.0f ? 1.0f / cellSize.y : 0.0f,
                   cellSize.z > 0.0f ? 1.0f / cellSize.z : 0.0f};

    const std::size_t cells = std::size_t(cellCount.x) * cellCount.y * cellCount.z;
    // m_ranges holds lo and hi for each of the RangeChannels channels per cell. m_intensityRanges
    // keeps only the intensity pair, and it is the only one uploaded here.
    if (!hostAllocate(m_ranges, cells * RangeChannels * 2) || !hostAllocate(m_intensityRanges, cells * 2))
        return false;
    float* ranges_host = m_ranges.host();
    float* intensityRanges_host = m_intensityRanges.host();

    VolumeChannel channels[RangeChannels];
    rangeChannels(volume, channels);
    // On an empty volume every range stays 0 to 0.
    const bool empty = X <= 0 || Y <= 0 || Z <= 0;
    // Each cell covers its voxels and one more on every side: trilinear filtering
    // anywhere in the cell (and a position rounded across its border) reads no other.
    const auto span = [&](int cell, int size, int& lo, int& hi) {
        if (cv <= 0) {
            lo = 0;
            hi = size - 1;
            return;
        }
        // For example, with cellVoxels 8, cell 2 of a 100-voxel axis reads voxels 15 to 25. Both
        // ends are clamped to the volume.
        lo = std::clamp(cell * cv - 1, 0, size - 1);
        hi = std::clamp((cell + 1) * cv + 1, 0, size - 1);
    };
    // Work is split by (y, z) rows of cells, and each task writes only its own cells' entries, so
    // the tasks share no output.
    zdl::hostThreadPool().parallelFor(std::size_t(cellCount.y) * cellCount.z, [&](std::size_t row) {
        const int cy = static_cast<int>(row % cellCount.y), cz = static_cast<int>(row / cellCount.y);
        for (int cx = 0; cx < cellCount.x; ++cx) {
            const std::size_t cell = std::size_t(cellIndex(cx, cy, cz));
            for (int c = 0; c < RangeChannels; ++c) {
                float lo = 0.0f, hi = 0.0f;
                if (channels[c].data && !empty) {
                    int x0, x1, y0, y1, z0, z1;
                    span(cx, X, x0, x1);
                    span(cy, Y, y0, y1);
                    span(cz, Z, z0, z1);
                    float a = channels[c].data[x0 + std::size_t(X) * (y0 + std::size_t(Y) * z0)];
                    float b = a;
                    bool nan = false;
                    for (int z = z0; z <= z1; ++z)
                        for (int y = y0; y <= y1; ++y) {
                            const float* line = channels[c].data + std::size_t(X) * (y + std::size_t(Y) * z);
                            for (int x = x0; x <= x1; ++x) {
                                a = std::min(a, line[x]);
                                b = std::max(b, line[x]);
                                // Comparisons ignore NaN, so it is tracked separately: x != x
                                // holds only for NaN.
                                nan |= line[x] != line[x];
                            }
                        }
                    normalisedRange(a, b, channels[c], lo, hi);
                    if (nan)
                        lo = 0.0f;  // a NaN sample reads the table at 0
                }
                ranges_host[(cell * RangeChannels + c) * 2] = lo;
                ranges_host[(cell * RangeChannels + c) * 2 + 1] = hi;
            }
            // The intensity pair is the first pair of each cell's block in m_ranges.
            intensityRanges_host[cell * 2] = ranges_host[cell * RangeChannels * 2];
            intensityRanges_host[cell * 2 + 1] = ranges_host[cell * RangeChannels * 2 + 1];
        }
    });
    // onDevice is set before the upload, so a failed upload still marks the grid as device-bound.
    if (useDevice) {
        onDevice = true;
        if (!deviceUpload(m_intensityRanges, cells * 2))
            return false;
    }
    return true;
}

bool MajorantGrid::buildMajorants(const SceneRecord& scene, bool useDevice)
{
    const DataMapperManagerView& m = scene.dataMapper;
    const VolumeInfoView& volume = scene.volume.volumeInfo;
    const std::size_t cells = std::size_t(cellCount.x) * cellCount.y * cellCount.z;
    // Existing arrays are reused because their size only changes in buildRanges, which frees them
    // first.
    if ((!m_majorants.host() && !hostAllocate(m_majorants, cells)) ||
        (!m_transparentReach.host() && !hostAllocate(m_transparentReach, cells)))
        return false;
    float* majorants_host = m_majorants.host();
    std::uint8_t* transparentReach_host = m_transparentReach.host();
    const float* ranges_host = m_ranges.host();

    const bool classified = m.mode == DM_Mode_CLTF;
    const SLTFTableView& intensityTable = m.channelTables[SLTF_Channel_Intensity];
    const bool intensityPresent = classified && m.channelPresent[SLTF_Channel_Intensity];
    const float globalDensityScale = intensityPresent ? intensityTable.globalDensityScale : 1.0f;
    const float benchmark = scene.visualizerConfig.stepLengthBenchMark;
    // For example, a globalDensityScale of 2 and a benchmark of 0.5 give 4 times
    // OpacityToExtinction. A benchmark of 0 or less is treated as 1.
    extinctionScale = OpacityToExtinction * globalDensityScale / (benchmark > 0.0f ? benchmark : 1.0f);
    // !(x >= 0) also catches NaN. A NaN, negative or too-large scale disables the bound by setting
    // it to 0.
    if (!(extinctionScale >= 0.0f) || extinctionScale > kNoBoundary)
        extinctionScale = 0.0f;
    // buildExtinctionTable reads extinctionScale and sets tabulated, so it must come after the
    // scale and before the per-cell loop.
    isoValue = isoValueOf(m, volume, scene.visualizerConfig);
    buildExtinctionTable(m);

    // The density table is used only when the intensity channel is classified and flags a density
    // scale.
    const float* density = intensityPresent && intensityTable.has(SLTF_DensityScale)
                               ? intensityTable.scalarTables[SLTF_DensityScaleTable]
                               : nullptr;
    const auto opacityTable = [&](int channel) -> const float* {
        const SLTFTableView& t = m.channelTables[channel];
        return m.channelPresent[channel] && t.has(SLTF_Opacity) ? t.scalarTables[SLTF_OpacityTable] : nullptr;
    };
    // The grid keeps no gradient ranges, so the gradient table is read at the single position 1
    // when the volume has gradient magnitude, and at 0 when it does not.
    const float gradientSample = volume.hasGradientMagnitude ? 1.0f : 0.0f;

    // Bounds of one channel's opacity over a value range (1 when unusable, as the
    // lookups): the largest value, and the largest magnitude.
    const auto channelMaximum = [&](int channel, float lo, float hi, bool magnitude) {
        // A channel without a usable opacity table bounds at 1, the most conservative value.
        const float* T = opacityTable(channel);
        if (!T)
            return 1.0f;
        const int n = m.channelTables[channel].tableResolution;
        return magnitude ? tableRangeMagnitude(T, n, lo, hi) : tableRangeMaximum(T, n, lo, hi);
    };
    const bool m1Usable = opacityTable(SLTF_Channel_Mask1) != nullptr;
    // Skipping transparent cells is exact only when a zero opacity composites nothing.
    const bool finite = classified && allTablesFinite(m);
    // finiteTables publishes whether transparent cells may be skipped.
    finiteTables = finite;
    const auto opacityBound = [&](const float* r, bool magnitude) {
        return combinedOpacityBound(m.channelCombination, m1Usable,
                                    channelMaximum(SLTF_Channel_Intensity, r[0], r[1], magnitude),
                                    channelMaximum(SLTF_Channel_GradientMagnitude, gradientSample, gradientSample,
                                                   magnitude),
                                    channelMaximum(SLTF_Channel_Mask1, r[2], r[3], magnitude),
                                    channelMaximum(SLTF_Channel_Mask2, r[4], r[5], magnitude));
    };

    // The gated form relies on tabulated having been set by buildExtinctionTable above.
    const bool gated = tabulated && gatedByMask2(m);  // the table times the mask's opacity
    // The tasks take rows of cellCount.x cells, and the min on the end clips the last row to the
    // cell count.
    const std::size_t rowLength = static_cast<std::size_t>(std::max(cellCount.x, 1));
    zdl::hostThreadPool().parallelFor((cells + rowLength - 1) / rowLength, [&](std::size_t row) {
        for (std::size_t cell = row * rowLength; cell < std::min(cells, (row + 1) * rowLength); ++cell) {
            const float* r = ranges_host + cell * RangeChannels * 2;
            // A cell is transparent only when the magnitude bound is exactly 0 with finite tables,
            // so a negative opacity still keeps a cell visible.
            transparentReach_host[cell] = finite && opacityBound(r, true) == 0.0f ? MaxReach : 0;
            float majorant;
            if (tabulated) {
                majorant = tableRangeMaximum(extinctionTable, tableResolution, r[0], r[1]);
                if (gated)
                    majorant *= std::max(channelMaximum(SLTF_Channel_Mask2, r[4], r[5], false), 0.0f);
            } else {
                // Without classification the bound is 1, so the majorant is extinctionScale
                // itself.
                float bound = classified ? opacityBound(r, false) : 1.0f;
                if (density)
                    bound *= std::max(tableRangeMaximum(density, intensityTable.tableResolution, r[0], r[1]), 0.0f);
                majorant = extinctionScale * bound;
            }
            // A hair above the bound, so a lookup rounded upwards never exceeds it.
            majorant *= 1.0001f;
            // A NaN majorant is stored as 0.
            majorants_host[cell] = !isNaN(majorant) ? majorant : 0.0f;
        }
    });
    // The largest majorant is found serially after the parallel pass has finished every cell.
    float largest = 0.0f;
    for (std::size_t cell = 0; cell < cells; ++cell)
        largest = std::max(largest, majorants_host[cell]);
    largestMajorant = largest;
    // This is the optical depth across a cell's diagonal. For example, a majorant of 10 and a
    // diagonal of 3 give 30 mean free paths.
    const float cellDepth = largest * length(cellSize);
    if (cellDepth > OpaqueCellDepth) {
        // The depth itself, as a float: a cast to an integer overflows for huge spacings.
        char depth[48];
        if (std::isfinite(cellDepth))
            std::snprintf(depth, sizeof(depth), "up to %.4g", static_cast<double>(cellDepth));
        else
            std::snprintf(depth, sizeof(depth), "more than %.4g", static_cast<double>(FLT_MAX));
        ZLOG_WARNING("The medium is too dense to track: " + std::string(depth) +
                     " mean free paths across one cell; cells beyond " +
                     std::to_string(static_cast<int>(OpaqueCellDepth)) + " render as opaque.");
    }
    // The distances are computed only after every cell's 0 or MaxReach is written, because each
    // cell reads its neighbours.
    chessboardDistances(transparentReach_host, cellCount);
    // Blocks are built only for finite tables at the block cell size. The short-circuit allocates
    // the mask array only then, and otherwise frees it so no stale masks reach the device.
    if (finite && cellVoxels == BlockCellVoxels && (m_visibleBlocks.host() || hostAllocate(m_visibleBlocks, cells)))
        buildVisibleBlocks(volume, opacityBound);
    else
        m_visibleBlocks.reset();
    // The mask array is uploaded only if it exists, since it is freed when blocks do not apply.
    if (useDevice) {
        onDevice = true;
        if (!deviceUpload(m_majorants, cells) || !deviceUpload(m_transparentReach, cells) ||
            (m_visibleBlocks.host() && !deviceUpload(m_visibleBlocks, cells)))
            return false;
    }
    return true;
}

// Each block's bound covers its voxels and one more on every side, like a cell's:
// a trilinear read anywhere in the block (or rounded across its border) reads no
// other. A block's value ranges are the cell's with the intensity's own, its
// minimum and maximum over its window of 4 voxels a side in the cell's region of
// 8 + 2 voxels a side.
template <class Bound>
void MajorantGrid::buildVisibleBlocks(const VolumeInfoView& volume, const Bound& opacityBound)
{
    // Blocks along an axis overlap, because block b reads region entries 2b to 2b + 3. Blocks
    // cubed bits must fit in the 64-bit mask.
    constexpr int Cv = BlockCellVoxels, Blocks = Cv / 2, Span = Cv + 2;
    const std::uint8_t* reach = m_transparentReach.host();
    const float* ranges_host = m_ranges.host();
    std::uint64_t* blocks = m_visibleBlocks.host();
    VolumeChannel channels[RangeChannels];
    rangeChannels(volume, channels);
    const VolumeChannel& intensity = channels[0];
    const int X = static_cast<int>(volume.resolution.x), Y = static_cast<int>(volume.resolution.y),
              Z = static_cast<int>(volume.resolution.z);
    const std::size_t rowLength = static_cast<std::size_t>(std::max(cellCount.x, 1));
    const std::size_t cells = std::size_t(cellCount.x) * cellCount.y * cellCount.z;
    zdl::hostThreadPool().parallelFor((cells + rowLength - 1) / rowLength, [&](std::size_t row) {
        // Per line of the region [z][y], minimum and maximum over each block's 4 voxels along x.
        float lo[Span][Span][Blocks], hi[Span][Span][Blocks];
        // The lo and hi scratch arrays live on each task's stack and are overwritten for every
        // cell, so tasks share nothing.
        for (std::size_t cell = row * rowLength; cell < std::min(cells, (row + 1) * rowLength); ++cell) {
            // A non-zero reach means the cell is transparent, so none of its blocks are visible.
            if (reach[cell] != 0) {
                blocks[cell] = 0;
                continue;
            }
            // Without intensity data, no block can be narrowed, so all are marked visible.
            if (!intensity.data || X <= 0 || Y <= 0 || Z <= 0) {
                blocks[cell] = ~std::uint64_t(0);
                continue;
            }
            // The cell coordinates are recovered from the flat index with x fastest, matching the
            // row split.
            const int cx = static_cast<int>(cell % cellCount.x), cy = static_cast<int>(cell / cellCount.x % cellCount.y),
                      cz = static_cast<int>(cell / (std::size_t(cellCount.x) * cellCount.y));
            // Voxel j of the region is cell * Cv - 1 + j, clamped as the sampler clamps.
            const auto voxel = [](int cellStart, int j, int size) { return std::clamp(cellStart - 1 + j, 0, size - 1); };
            // The minimum and maximum are separable: the first pass reduces along x per line, and
            // the second reduces those results over y and z.
            bool nan = false;
            for (int k = 0; k < Span; ++k)
                for (int j = 0; j < Span; ++j) {
                    // Rows and slices outside the volume are clamped to the edge, as a clamping
                    // sampler reads them.
                    const float* line = intensity.data +
                                        std::size_t(X) * (voxel(cy * Cv, j, Y) + std::size_t(Y) * voxel(cz * Cv, k, Z));
                    float v[Span];
                    for (int i = 0; i < Span; ++i) {
                        v[i] = line[voxel(cx * Cv, i, X)];
                        nan |= v[i] != v[i];
                    }
                    for (int b = 0; b < Blocks; ++b) {
                        // For example, block 1 uses region entries 2 to 5, which are voxels
                        // cellStart + 1 to cellStart + 4: its own two voxels and one on each side.
                        float a = v[2 * b], c = v[2 * b];
                        for (int i = 2 * b + 1; i < 2 * b + 4; ++i) {
                            a = std::min(a, v[i]);
                            c = std::max(c, v[i]);
                        }
                        lo[k][j][b] = a;
                        hi[k][j][b] = c;
                    }
                }
            std::uint64_t mask = 0;
            const float* cellRange = ranges_host + cell * RangeChannels * 2;
            for (int bz = 0; bz < Blocks; ++bz)
                for (int by = 0; by < Blocks; ++by)
                    for (int bx = 0; bx < Blocks; ++bx) {
                        // The extremes are seeded so that the first real sample replaces them.
                        float a = kNoBoundary, c = -kNoBoundary;
                        for (int k = 2 * bz; k < 2 * bz + 4; ++k)
                            for (int j = 2 * by; j < 2 * by + 4; ++j) {
                                a = std::min(a, lo[k][j][bx]);
                                c = std::max(c, hi[k][j][bx]);
                            }
                        float r[RangeChannels * 2];
                        // The mask channels keep the whole cell's ranges. Only the intensity range
                        // is narrowed to the block.
                        std::copy(cellRange, cellRange + RangeChannels * 2, r);
                        normalisedRange(a, c, intensity, r[0], r[1]);
                        if (nan)
                            r[0] = 0.0f;  // a NaN sample reads the table at 0
                        // Bit bx + Blocks * (by + Blocks * bz) is set when the block may be
                        // visible.
                        if (opacityBound(r, true) != 0.0f)
                            mask |= std::uint64_t(1) << (bx + Blocks * (by + Blocks * bz));
                    }
            blocks[cell] = mask;
        }
    });
}

// Precomputes the extinction for each intensity table entry, so that per-cell majorants need only
// a range maximum. It requires extinctionScale to be set first.
void MajorantGrid::buildExtinctionTable(const DataMapperManagerView& m)
{
    const SLTFTableView& t = m.channelTables[SLTF_Channel_Intensity];
    const float* opacity = t.scalarTables[SLTF_OpacityTable];
    // density is null when the flag is off. The check below refuses a set flag that has no table.
    const float* density = t.has(SLTF_DensityScale) ? t.scalarTables[SLTF_DensityScaleTable] : nullptr;
    // The masked form multiplies the table's value by the mask's opacity per sample.
    tabulated = m.mode == DM_Mode_CLTF && (m.channelCombination == 0 || gatedByMask2(m)) &&
                m.channelPresent[SLTF_Channel_Intensity] &&
                t.has(SLTF_Opacity) && opacity && (density || !t.has(SLTF_DensityScale)) &&
                t.tableResolution > 0 && t.tableResolution < MaxExtinctionEntries;
    // Tabulation needs combination 0 or the mask-2 gated form, a present classified intensity
    // channel with opacity, and a resolution above 0 and below MaxExtinctionEntries.
    tableResolution = tabulated ? t.tableResolution : 0;
    for (int i = 0; i < MaxExtinctionEntries; ++i) {
        float value = 0.0f;
        // Entries beyond the table's resolution, and all entries when not tabulated, are 0.
        if (tabulated && i <= tableResolution) {
            value = extinctionScale * std::max(opacity[i], 0.0f);
            if (density)
                value *= std::max(density[i], 0.0f);
            // A NaN or oversized entry is stored as 0.
            if (isNaN(value) || value > kNoBoundary)
                value = 0.0f;
        }
        extinctionTable[i] = value;
    }
}

// Also clears both keys, so the next prepare rebuilds everything.
void MajorantGrid::release()
{
    m_ranges.reset();
    m_intensityRanges.reset();
    m_majorants.reset();
    m_transparentReach.reset();
    m_visibleBlocks.reset();
    bindArrays();
    onDevice = false;
    finiteTables = false;
    m_volumeKey = 0;
    m_transferKey = 0;
}

}  // namespace ZendralAlgorithm
