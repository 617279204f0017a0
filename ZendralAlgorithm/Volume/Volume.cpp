/*
 * Host-side passes over float volumes stored x fastest, then y, then z: they limit, measure,
 * reorder, differentiate, resize and generate voxel data. Most passes split the work by z slice on
 * the host thread pool, and each task writes only its own slice or its own per-slice slot; a
 * serial loop then combines those slots in slice order, so results do not depend on scheduling.
 * computeLogHistogram expects the statistics of a successful computeStatistics call, and the noise
 * cube is drawn before it is smoothed. Most allocation failures log one error line and return
 * false or null.
 */
#include "Volume/Volume.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Device/ThreadPool.h"
#include "Utility/LibcRandom.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

namespace {

// printf's %f writes six digits after the decimal point.
std::string formatFloat(float value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
    return text;
}

// Runs task(z) for every z slice on the host pool.
template <class Task>
void forEachSlice(std::uint32_t slices, const Task& task)
{
    // Callers write only into slot z of their own arrays, so no two tasks share an output.
    zdl::hostThreadPool().parallelFor(slices, [&](std::size_t z) { task(static_cast<std::uint32_t>(z)); });
}


}  // namespace

// Limits every voxel in place to [lower, upper] and counts the changes: with bounds 0 and 100, -5
// becomes 0 and counts as low, and 130 becomes 100 and counts as high. A NaN fails both tests and
// is kept. When lower exceeds upper, a value below lower only counts as low and becomes lower,
// which is why high excludes isLow.
ClampCounts clampVolume(float* data, const Vector3u& resolution, float lower, float upper)
{
    const std::size_t sliceSize = std::size_t(resolution.x) * resolution.y;
    // One count pair per slice, summed serially below, so no task touches a shared counter.
    std::vector<ClampCounts> perSlice(resolution.z);
    forEachSlice(resolution.z, [&](std::uint32_t z) {
        float* v = data + sliceSize * z;
        // Branch-free: out-of-range voxels are common in CT data (air, metal).
        std::uint32_t low = 0, high = 0;
        for (std::size_t i = 0; i < sliceSize; ++i) {
            const float value = v[i];
            const bool isLow = value < lower;
            const bool isHigh = value > upper;
            low += isLow;
            high += isHigh && !isLow;
            v[i] = isLow ? lower : (isHigh ? upper : value);
        }
        perSlice[z] = {low, high};
    });
    ClampCounts total;
    for (const ClampCounts& c : perSlice) {
        total.low += c.low;
        total.high += c.high;
    }
    // The warning is written only when at least one voxel changed.
    if (total.low != 0 || total.high != 0) {
        ZLOG_WARNING(std::to_string(total.low) + " voxel value lower the bound, and " + std::to_string(total.high) +
                     " voxel value higher the bound.");
    }
    return total;
}

// Finds the smallest and largest voxel using only < and >, so NaN voxels never replace a running
// value. Min and Max are stored even on failure. The call fails when the largest value is not
// above the smallest, as in a constant volume. Range and RangeInv are set only on success.
bool computeStatistics(const float* data, const Vector3u& resolution, ChannelStatistics& stats)
{
    const std::size_t sliceSize = std::size_t(resolution.x) * resolution.y;
    std::vector<float> sliceMin(resolution.z, kStatisticsMinStart);
    std::vector<float> sliceMax(resolution.z, kStatisticsMaxStart);
    forEachSlice(resolution.z, [&](std::uint32_t z) {
        const float* v = data + sliceSize * z;
        // Independent lanes let the compiler keep several comparisons in flight; they
        // are combined in a fixed order, so the result never depends on scheduling.
        constexpr std::size_t kLanes = 8;
        float mn[kLanes], mx[kLanes];
        for (std::size_t l = 0; l < kLanes; ++l) {
            mn[l] = kStatisticsMinStart;
            mx[l] = kStatisticsMaxStart;
        }
        std::size_t i = 0;
        // Whole groups of kLanes voxels go here; the tail loop below folds the fewer than eight
        // voxels left into lane 0.
        for (; i + kLanes <= sliceSize; i += kLanes) {
            for (std::size_t l = 0; l < kLanes; ++l) {
                mn[l] = v[i + l] < mn[l] ? v[i + l] : mn[l];
                mx[l] = v[i + l] > mx[l] ? v[i + l] : mx[l];
            }
        }
        for (; i < sliceSize; ++i) {
            mn[0] = v[i] < mn[0] ? v[i] : mn[0];
            mx[0] = v[i] > mx[0] ? v[i] : mx[0];
        }
        // Lanes fold into lane 0 in index order, so the slice result is the same on every run.
        for (std::size_t l = 1; l < kLanes; ++l) {
            mn[0] = mn[l] < mn[0] ? mn[l] : mn[0];
            mx[0] = mx[l] > mx[0] ? mx[l] : mx[0];
        }
        sliceMin[z] = mn[0];
        sliceMax[z] = mx[0];
    });
    float mn = kStatisticsMinStart;
    float mx = kStatisticsMaxStart;
    for (std::uint32_t z = 0; z < resolution.z; ++z) {
        mn = sliceMin[z] < mn ? sliceMin[z] : mn;
        mx = sliceMax[z] > mx ? sliceMax[z] : mx;
    }
    stats.Min = mn;
    stats.Max = mx;
    if (!(mx > mn)) {
        ZLOG_ERROR("Cannot calculate min value and max value correctly! dataMin:" + formatFloat(mn) +
                   " dataMax:" + formatFloat(mx));
        return false;
    }
    stats.Range = mx - mn;
    stats.RangeInv = 1.0f / stats.Range;
    return true;
}

// Counts voxels per bin over [Min, Min + Range] and stores log2(count + 1), returning the largest
// stored value. When binCount is 0, bins is not touched and 0 is returned. Example: Min 0, Range
// 100 and 10 bins give width 10; a voxel of 35 lands at 3.5, in bin 3; a voxel of 100 lands at 10
// and is clamped into bin 9, as is anything above Max; a bin holding 7 voxels stores 3.
float computeLogHistogram(const float* data, const Vector3u& resolution, const ChannelStatistics& stats,
                          std::uint32_t binCount, float* bins)
{
    if (binCount == 0)
        return 0.0f;
    const std::size_t sliceSize = std::size_t(resolution.x) * resolution.y;
    const float binWidth = stats.Range / static_cast<float>(binCount);
    const float lastBin = static_cast<float>(binCount - 1);
    // Integer counts per slice, added up in slice order afterwards.
    std::vector<std::uint32_t> counts(std::size_t(resolution.z) * binCount, 0u);
    forEachSlice(resolution.z, [&](std::uint32_t z) {
        const float* v = data + sliceSize * z;
        // Two interleaved partial counts: neighbouring voxels often share a bin, and
        // alternating arrays breaks the chain of increments to one counter.
        std::vector<std::uint32_t> partial(2 * std::size_t(binCount), 0u);
        // The divisions a block at a time, in a loop of their own that the compiler
        // vectorises (the same quotients: IEEE division rounds alike in every lane).
        constexpr std::size_t Block = 1024;
        float position[Block];
        for (std::size_t start = 0; start < sliceSize; start += Block) {
            const std::size_t count = std::min(Block, sliceSize - start);
            for (std::size_t j = 0; j < count; ++j)
                position[j] = (v[start + j] - stats.Min) / binWidth;
            for (std::size_t j = 0; j < count; ++j) {
                if (!(position[j] >= 0.0f))
                    continue;  // NaN, or below Min (not after the statistics of this same array)
                // A voxel equal to Max lands on binCount: it belongs to the last bin.
                const float bin = position[j] < lastBin ? position[j] : lastBin;
                // The parity of j picks one of the two halves of partial; both halves are added
                // per bin when the slice is done.
                ++partial[(j & 1) * binCount + static_cast<std::uint32_t>(bin)];
            }
        }
        std::uint32_t* sliceCounts = counts.data() + std::size_t(z) * binCount;
        for (std::uint32_t b = 0; b < binCount; ++b)
            sliceCounts[b] = partial[b] + partial[binCount + b];
    });
    float largest = 0.0f;
    for (std::uint32_t b = 0; b < binCount; ++b) {
        // Summed in 64 bits because one bin's total over all slices can exceed what a 32-bit slice
        // count holds.
        std::uint64_t count = 0;
        for (std::uint32_t z = 0; z < resolution.z; ++z)
            count += counts[std::size_t(z) * binCount + b];
        bins[b] = static_cast<float>(std::log2(static_cast<double>(count) + 1.0));
        largest = bins[b] > largest ? bins[b] : largest;
    }
    return largest;
}

// Output axis a takes the size of input axis permute[a]; for example, 4 x 3 x 2 with permute (2,
// 0, 1) gives 2 x 4 x 3.
Vector3u permutedResolution(const Vector3u& resolution, const Vector3i& permute)
{
    return {resolution[permute.x], resolution[permute.y], resolution[permute.z]};
}

// Replaces data by a copy whose axis a is input axis permute[a]. permute must be a permutation of
// 0, 1 and 2, so the voxel count stays the same. Output voxel (i, j, k) reads the source at i·si +
// j·sj + k·sk, each s being the input stride of the chosen axis; for 4 x 3 x 2 and (2, 0, 1) these
// are 12, 1 and 4. On allocation failure data is left unchanged.
bool permuteVolume(HostArray<float>& data, const Vector3u& resolution, const Vector3i& permute)
{
    const std::size_t stride[3] = {1, resolution.x, std::size_t(resolution.x) * resolution.y};
    const Vector3u out = permutedResolution(resolution, permute);
    const std::size_t si = stride[permute.x], sj = stride[permute.y], sk = stride[permute.z];
    HostArray<float> permuted = allocateHostArray<float>(voxelCount(resolution));
    if (!permuted) {
        ZLOG_ERROR("Unable to request sufficient amount of memory!");
        return false;
    }
    const float* source = data.get();
    // Each task writes its output slice contiguously and reads the source with strides.
    forEachSlice(out.z, [&](std::uint32_t k) {
        float* target = permuted.get() + std::size_t(out.x) * out.y * k;
        for (std::uint32_t j = 0; j < out.y; ++j) {
            const float* row = source + j * sj + k * sk;
            for (std::uint32_t i = 0; i < out.x; ++i)
                *target++ = row[i * si];
        }
    });
    data = std::move(permuted);
    return true;
}

// Mirrors the volume in place along each requested axis, one axis after another; an axis of size 1
// is skipped. Each flip swaps element i with element n - 1 - i for i below n / 2, so an odd middle
// row, column or slice stays where it is. Fails only on a null pointer.
bool flipVolume(float* data, const Vector3u& resolution, bool flipX, bool flipY, bool flipZ)
{
    if (!data) {
        ZLOG_ERROR("Null data pointer, flip failed.");
        return false;
    }
    const std::size_t X = resolution.x, Y = resolution.y, Z = resolution.z;
    const std::size_t sliceSize = X * Y;
    if (flipX && X > 1) {
        forEachSlice(resolution.z, [&](std::uint32_t z) {
            for (std::size_t y = 0; y < Y; ++y) {
                float* row = data + sliceSize * z + X * y;
                for (std::size_t i = 0; i < X / 2; ++i)
                    std::swap(row[i], row[X - 1 - i]);
            }
        });
    }
    if (flipY && Y > 1) {
        forEachSlice(resolution.z, [&](std::uint32_t z) {
            float* slice = data + sliceSize * z;
            for (std::size_t j = 0; j < Y / 2; ++j)
                std::swap_ranges(slice + X * j, slice + X * (j + 1), slice + X * (Y - 1 - j));
        });
    }
    if (flipZ && Z > 1) {
        // There is one task per pair of mirrored slices, Z / 2 in all, so no slice is touched by
        // two tasks.
        forEachSlice(static_cast<std::uint32_t>(Z / 2), [&](std::uint32_t k) {
            float* a = data + sliceSize * k;
            std::swap_ranges(a, a + sliceSize, data + sliceSize * (Z - 1 - k));
        });
    }
    return true;
}

// Takes central differences per axis without halving them, so an interior step spans two voxels.
// At a border the missing neighbour is clamped to the voxel itself, giving a one-voxel difference,
// and an axis of size 1 contributes 0. Example: the row 0, 2, 6 gives gx values of 2, 6 and 4 at x
// = 0, 1 and 2. Returns a new array of the same size, or null after an error line.
HostArray<float> generateGradientMagnitude(const float* intensity, const Vector3u& resolution)
{
    HostArray<float> gradient = allocateHostArray<float>(voxelCount(resolution));
    if (!gradient) {
        ZLOG_ERROR("Unable to request sufficient amount of memory!");
        return nullptr;
    }
    const std::size_t X = resolution.x, Y = resolution.y, Z = resolution.z;
    const std::size_t sliceSize = X * Y;
    forEachSlice(resolution.z, [&](std::uint32_t z) {
        // Neighbour indices are clamped into [0, Z - 1]; y below works the same way.
        const std::size_t zm = z > 0 ? z - 1 : 0;
        const std::size_t zp = z + 1 < Z ? z + 1 : Z - 1;
        for (std::size_t y = 0; y < Y; ++y) {
            const std::size_t ym = y > 0 ? y - 1 : 0;
            const std::size_t yp = y + 1 < Y ? y + 1 : Y - 1;
            const float* row = intensity + sliceSize * z + X * y;
            const float* rowYm = intensity + sliceSize * z + X * ym;
            const float* rowYp = intensity + sliceSize * z + X * yp;
            const float* rowZm = intensity + sliceSize * zm + X * y;
            const float* rowZp = intensity + sliceSize * zp + X * y;
            float* out = gradient.get() + sliceSize * z + X * y;
            const auto magnitude = [&](std::size_t x, std::size_t xm, std::size_t xp) {
                const float gx = row[xp] - row[xm];
                const float gy = rowYp[x] - rowYm[x];
                const float gz = rowZp[x] - rowZm[x];
                out[x] = std::sqrt(gx * gx + gy * gy + gz * gz);
            };
            // Only the two border columns need clamped neighbours.
            magnitude(0, 0, X > 1 ? 1 : 0);
            for (std::size_t x = 1; x + 1 < X; ++x)
                magnitude(x, x - 1, x + 1);
            if (X > 1)
                magnitude(X - 1, X - 2, X - 1);
        }
    });
    return gradient;
}

namespace {

// Catmull-Rom interpolates (a kept size stays exact); Mitchell avoids ringing when shrinking.
stbir_filter filterFor(std::uint32_t from, std::uint32_t to)
{
    return to >= from ? STBIR_FILTER_CATMULLROM : STBIR_FILTER_MITCHELL;
}

// Resizes one packed single-channel float image (stride 0 lets the library derive the row stride
// from the width), clamping at the edges and choosing the filter per axis. Returns true when the
// library reports success.
bool resize2D(const float* input, std::uint32_t inWidth, std::uint32_t inHeight, float* output,
              std::uint32_t outWidth, std::uint32_t outHeight)
{
    return stbir_resize(input, int(inWidth), int(inHeight), 0, output, int(outWidth), int(outHeight), 0,
                        STBIR_TYPE_FLOAT, 1, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP,
                        filterFor(inWidth, outWidth), filterFor(inHeight, outHeight), STBIR_COLORSPACE_LINEAR,
                        nullptr) != 0;
}

}  // namespace

// Resizes separably: pass 1 scales each z slice in x and y, and pass 2 scales each x' plane along
// z. At most two full copies exist at once (the input and pass 1's output, then that output and
// the result), plus two plane buffers per running task. Once pass 1 succeeds the input is
// released, so a failure in pass 2 returns false with data empty. Every failure, a failed resize
// included, logs the same memory message.
bool resampleVolume(HostArray<float>& data, const Vector3u& resolution, const Vector3u& newResolution)
{
    const std::size_t inSlice = std::size_t(resolution.x) * resolution.y;
    const std::size_t outSlice = std::size_t(newResolution.x) * newResolution.y;

    // Pass 1: every z slice to X' x Y'.
    HostArray<float> slices = allocateHostArray<float>(outSlice * resolution.z);
    if (!slices) {
        ZLOG_ERROR("Unable to apply for sufficient memory.");
        return false;
    }
    // A char per slice rather than vector<bool>, so each task writes its own byte and shares no
    // word with another task.
    std::vector<char> sliceOk(resolution.z, 0);
    forEachSlice(resolution.z, [&](std::uint32_t z) {
        sliceOk[z] = resize2D(data.get() + inSlice * z, resolution.x, resolution.y, slices.get() + outSlice * z,
                              newResolution.x, newResolution.y);
    });
    for (char ok : sliceOk) {
        if (!ok) {
            ZLOG_ERROR("Unable to apply for sufficient memory.");
            return false;
        }
    }
    data.reset();  // no longer needed: keep at most two copies alive

    // Pass 2: every x' plane (y along the width, z along the height) to Y' x Z'.
    HostArray<float> result = allocateHostArray<float>(outSlice * newResolution.z);
    if (!result) {
        ZLOG_ERROR("Unable to apply for sufficient memory.");
        return false;
    }
    const std::uint32_t Xn = newResolution.x, Yn = newResolution.y, Z = resolution.z, Zn = newResolution.z;
    std::vector<char> planeOk(Xn, 0);
    // Each task gathers column x' of every slice into a Yn x Z plane (y fastest), resizes that
    // plane to Yn x Zn, and scatters it back into the result.
    zdl::hostThreadPool().parallelFor(Xn, [&](std::size_t x) {
        HostArray<float> plane = allocateHostArray<float>(std::size_t(Yn) * Z);
        HostArray<float> resized = allocateHostArray<float>(std::size_t(Yn) * Zn);
        // An early return leaves planeOk[x] at 0, which the check below reports.
        if (!plane || !resized)
            return;
        for (std::size_t z = 0; z < Z; ++z)
            for (std::size_t y = 0; y < Yn; ++y)
                plane[y + Yn * z] = slices[x + Xn * (y + Yn * z)];
        if (!resize2D(plane.get(), Yn, Z, resized.get(), Yn, Zn))
            return;
        for (std::size_t z = 0; z < Zn; ++z)
            for (std::size_t y = 0; y < Yn; ++y)
                result[x + Xn * (y + Yn * z)] = resized[y + Yn * z];
        planeOk[x] = 1;
    });
    // The pass 1 output is freed before the check, so on failure only the error line remains.
    slices.reset();
    for (char ok : planeOk) {
        if (!ok) {
            ZLOG_ERROR("Unable to apply for sufficient memory.");
            return false;
        }
    }
    data = std::move(result);
    return true;
}

// Draws 4·edge³ values from the generator, four consecutive values per voxel with voxels in
// x-fastest order. The low 15 bits v of each value map to (v / 32768 - 0.5)·2, which lies in [-1,
// 1): 0 gives -1, 16384 gives 0, and 32767 gives just under 1. Returns null on allocation failure,
// without an error line of its own.
HostArray<float> drawNoiseValues(std::uint32_t edge, LibcRandom& random)
{
    const std::size_t voxels = std::size_t(edge) * edge * edge;
    HostArray<float> noise = allocateHostArray<float>(voxels * 4);
    if (!noise)
        return nullptr;
    // The generator's call order fixes the cube: voxel after voxel, four values each
    // (their low 15 bits), drawn in blocks.
    constexpr std::size_t Block = 4096;
    std::int32_t drawn[Block];
    for (std::size_t start = 0; start < voxels * 4; start += Block) {
        const std::size_t count = std::min(Block, voxels * 4 - start);
        random.draw(drawn, count);
        for (std::size_t j = 0; j < count; ++j)
            noise[start + j] = (static_cast<float>(low15Bits(drawn[j])) / 32768.0f - 0.5f) * 2.0f;
    }
    return noise;
}

// A failed draw reaches smoothNoiseVolume as null, and that call writes the error line.
HostArray<float> generateNoiseVolume(std::uint32_t edge, LibcRandom& random)
{
    return smoothNoiseVolume(drawNoiseValues(edge, random), edge);
}

// Takes ownership of the noise cube and smooths each of its four interleaved channels with 3-tap
// passes along x, then y, then z. The passes alternate between the input and a second array; the
// second array is returned and the input is freed on return. A null input or a failed allocation
// gives null after an error line.
HostArray<float> smoothNoiseVolume(HostArray<float> noise, std::uint32_t edge)
{
    const std::size_t voxels = std::size_t(edge) * edge * edge;
    HostArray<float> smoothed = noise ? allocateHostArray<float>(voxels * 4) : nullptr;
    if (!smoothed) {
        ZLOG_ERROR("Unable to apply for sufficient memory.");
        return nullptr;
    }

    // exp(-(dx² + dy² + dz²) / 2) is a product of one weight per axis, and the
    // neighbours inside the cube form a box, so the normalised 3x3x3 average equals
    // three normalised 3-tap passes, one per axis.
    const float side = std::exp(-0.5f);
    const long e = static_cast<long>(edge);
    const auto pass = [&](const float* source, float* target, long stride) {
        forEachSlice(edge, [&](std::uint32_t zSlice) {
            const long z = zSlice;
            for (long y = 0; y < e; ++y) {
                for (long x = 0; x < e; ++x) {
                    const long i = x + e * (y + e * z);
                    // The coordinate that varies with this pass's stride decides which neighbours
                    // exist; with an edge of 1 every coordinate is 0.
                    const long along = stride == 1 ? x : (stride == e ? y : z);
                    const bool hasLower = along > 0, hasUpper = along + 1 < e;
                    // The centre weighs 1 and each neighbour at distance 1 weighs exp(-0.5), about
                    // 0.607. A neighbour beyond the cube's face drops out of both the sum and the
                    // weights, so an interior voxel divides by about 2.213 and a face voxel by
                    // about 1.607.
                    const float weightSum = 1.0f + (hasLower ? side : 0.0f) + (hasUpper ? side : 0.0f);
                    for (int c = 0; c < 4; ++c) {
                        float sum = source[4 * i + c];
                        if (hasLower)
                            sum += side * source[4 * (i - stride) + c];
                        if (hasUpper)
                            sum += side * source[4 * (i + stride) + c];
                        target[4 * i + c] = sum / weightSum;
                    }
                }
            }
        });
    };
    // In each pass the source and target are different arrays, so parallel slices never read
    // values that another task writes in that pass; the third pass ends in smoothed.
    pass(noise.get(), smoothed.get(), 1);
    pass(smoothed.get(), noise.get(), e);
    pass(noise.get(), smoothed.get(), e * e);
    return smoothed;
}

}  // namespace ZendralAlgorithm
