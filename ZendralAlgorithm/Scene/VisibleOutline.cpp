#include "Scene/VisibleOutline.h"

#include <algorithm>
#include <cstdint>

#include "DataMapper/DataMapperManagerView.h"
#include "Device/ThreadPool.h"
#include "Volume/VolumeInfoView.h"

namespace ZendralAlgorithm {

namespace {

// Voxels looked at, at most: a few million lookups take tens of milliseconds.
constexpr std::uint64_t kLookedAt = 4u << 20;

// First and last index inside the share cut from each end of counts; false when all are zero.
bool innerRange(const std::vector<std::uint64_t>& counts, double share, int& first, int& last)
{
    std::uint64_t total = 0;
    for (std::uint64_t c : counts)
        total += c;
    if (total == 0)
        return false;
    const auto cut = static_cast<std::uint64_t>(share * static_cast<double>(total));
    std::uint64_t below = 0, above = 0;
    first = 0;
    while (below + counts[first] <= cut)
        below += counts[first++];
    last = static_cast<int>(counts.size()) - 1;
    while (above + counts[last] <= cut)
        above += counts[last--];
    return first <= last;
}

}  // namespace

std::vector<Vector3f> visibleOutline(const VolumeInfoView& volume, const DataMapperManagerView& dataMapper)
{
    std::vector<Vector3f> corners;
    if (dataMapper.mode != DM_Mode_CLTF || !volume.hasIntensity || !volume.intensityData)
        return corners;
    const int size[3] = {static_cast<int>(volume.resolution.x), static_cast<int>(volume.resolution.y),
                         static_cast<int>(volume.resolution.z)};
    if (size[0] <= 0 || size[1] <= 0 || size[2] <= 0)
        return corners;
    int stride = 1;
    while (std::uint64_t(size[0] / stride + 1) * (size[1] / stride + 1) * (size[2] / stride + 1) > kLookedAt)
        ++stride;
    // Cells a whole number of strides wide, so each looked-at voxel falls in one cell.
    const int longest = std::max({size[0], size[1], size[2]});
    const int cell = stride * std::max(1, (longest + kOutlineCells * stride - 1) / (kOutlineCells * stride));
    int cells[3];
    for (int a = 0; a < 3; ++a)
        cells[a] = (size[a] + cell - 1) / cell;
    std::vector<std::uint32_t> shown(std::size_t(cells[0]) * cells[1] * cells[2], 0);
    // Shown voxels per index along each axis; x and y counted per layer of cells, so that no
    // two threads count into one counter (a layer is one task).
    std::vector<std::uint64_t> alongX(std::size_t(cells[2]) * size[0], 0), alongY(std::size_t(cells[2]) * size[1], 0);
    std::vector<std::uint64_t> along[3] = {std::vector<std::uint64_t>(size[0], 0),
                                           std::vector<std::uint64_t>(size[1], 0),
                                           std::vector<std::uint64_t>(size[2], 0)};
    zdl::hostThreadPool().parallelFor(static_cast<std::size_t>(cells[2]), [&](std::size_t layer) {
        std::uint64_t* xs = alongX.data() + layer * size[0];
        std::uint64_t* ys = alongY.data() + layer * size[1];
        const int kEnd = std::min(size[2], static_cast<int>(layer + 1) * cell);
        for (int k = static_cast<int>(layer) * cell; k < kEnd; k += stride)
            for (int j = 0; j < size[1]; j += stride)
                for (int i = 0; i < size[0]; i += stride) {
                    const Vector3f p = Vector3f{float(i), float(j), float(k)} * volume.voxelSpacing;
                    if (lookupOpacity(dataMapper, volume.sampleChannels(p)) < kVisibleOpacity)
                        continue;
                    ++shown[i / cell + cells[0] * (j / cell + std::size_t(cells[1]) * layer)];
                    ++xs[i];
                    ++ys[j];
                    ++along[2][k];
                }
    });
    for (int layer = 0; layer < cells[2]; ++layer) {
        for (int i = 0; i < size[0]; ++i)
            along[0][i] += alongX[std::size_t(layer) * size[0] + i];
        for (int j = 0; j < size[1]; ++j)
            along[1][j] += alongY[std::size_t(layer) * size[1] + j];
    }
    // The trimmed extent of the shown voxels, each voxel reaching half a spacing either side of
    // its centre (voxel i at i spacings): the same patient extent whichever way the grid runs.
    int first[3], last[3], firstCell[3], lastCell[3];
    for (int a = 0; a < 3; ++a) {
        if (!innerRange(along[a], kVisibleOutlierShare, first[a], last[a]))
            return corners;
        firstCell[a] = first[a] / cell;
        lastCell[a] = last[a] / cell;
    }
    const Vector3f lo = Vector3f{first[0] - 0.5f, first[1] - 0.5f, first[2] - 0.5f} * volume.voxelSpacing;
    const Vector3f hi = Vector3f{std::min(last[0] + stride, size[0]) - 0.5f, std::min(last[1] + stride, size[1]) - 0.5f,
                                 std::min(last[2] + stride, size[2]) - 0.5f} *
                        volume.voxelSpacing;
    const auto shows = [&](int x, int y, int z) {
        return x >= firstCell[0] && x <= lastCell[0] && y >= firstCell[1] && y <= lastCell[1] && z >= firstCell[2] &&
               z <= lastCell[2] && shown[x + cells[0] * (y + std::size_t(cells[1]) * z)] != 0;
    };
    const Vector3f cellSize = Vector3f{float(cell), float(cell), float(cell)} * volume.voxelSpacing;
    const Vector3f halfVoxel = volume.voxelSpacing * 0.5f;
    for (int z = firstCell[2]; z <= lastCell[2]; ++z)
        for (int y = firstCell[1]; y <= lastCell[1]; ++y)
            for (int x = firstCell[0]; x <= lastCell[0]; ++x) {
                // Only cells on the outline: a cell shown on all six sides cannot be an extreme.
                if (!shows(x, y, z) || (shows(x - 1, y, z) && shows(x + 1, y, z) && shows(x, y - 1, z) &&
                                        shows(x, y + 1, z) && shows(x, y, z - 1) && shows(x, y, z + 1)))
                    continue;
                for (int c = 0; c < 8; ++c) {
                    const Vector3f at{float(x + (c & 1)), float(y + ((c >> 1) & 1)), float(z + ((c >> 2) & 1))};
                    corners.push_back(minimum(maximum(at * cellSize - halfVoxel, lo), hi));
                }
            }
    return corners;
}

}  // namespace ZendralAlgorithm
