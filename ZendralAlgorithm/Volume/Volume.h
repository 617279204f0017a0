#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Utility/HostArray.h"
#include "Utility/LibcRandom.h"
#include "Utility/Vector3.h"

// The voxel loops of the volume load. Channel arrays are X·Y·Z floats with x
// fastest; functions that replace an array free the old one. Loops run over z slices on the host thread pool and give the same bytes
// for any thread count.
namespace ZendralAlgorithm {

// Largest float and smallest positive normal float: the start values of a channel's Min and Max.
inline constexpr float kStatisticsMinStart = 3.4028235e38f;
inline constexpr float kStatisticsMaxStart = 1.1754944e-38f;

inline std::size_t voxelCount(const Vector3u& r)
{
    return std::size_t(r.x) * std::size_t(r.y) * std::size_t(r.z);
}

// One channel's value range; samplers normalise with (value - Min) * RangeInv.
struct ChannelStatistics {
    float Min = 0.0f;
    float Max = 0.0f;
    float Range = 0.0f;
    float RangeInv = 0.0f;
};

struct ClampCounts {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};

// Clamps every voxel into [lower, upper]; logs a warning with both counts when any voxel moved.
ClampCounts clampVolume(float* data, const Vector3u& resolution, float lower, float upper);

// Min and Max over all voxels (NaN voxels are ignored), then Range and RangeInv.
// Fails with an error line when Max is not above Min; stats then hold Min and Max only.
bool computeStatistics(const float* data, const Vector3u& resolution, ChannelStatistics& stats);

// binCount bins of log2(count + 1), each voxel in bin trunc((v - Min) / (Range / binCount));
// a voxel equal to Max lands in the last bin. Returns the largest bin.
float computeLogHistogram(const float* data, const Vector3u& resolution, const ChannelStatistics& stats,
                          std::uint32_t binCount, float* bins);

// New axis d takes old axis permute[d]: (size[p0], size[p1], size[p2]).
Vector3u permutedResolution(const Vector3u& resolution, const Vector3i& permute);

// Replaces data by its permutation: new voxel (i, j, k) is the old voxel at
// i·stride[p0] + j·stride[p1] + k·stride[p2]. False (with an error line) when no memory.
bool permuteVolume(HostArray<float>& data, const Vector3u& resolution, const Vector3i& permute);

// Mirrors along x, then y, then z, in place. A null array fails with an error line.
bool flipVolume(float* data, const Vector3u& resolution, bool flipX, bool flipY, bool flipZ);

// |(I(x+1) - I(x-1), I(y+1) - I(y-1), I(z+1) - I(z-1))| with neighbours clamped into
// the volume; a new array, or null (with an error line) when no memory.
HostArray<float> generateGradientMagnitude(const float* intensity, const Vector3u& resolution);

// Separable resampling: each z slice to X' x Y', then each x' plane (y by z) to Y' x Z'.
// Catmull-Rom where an axis grows or keeps its size, Mitchell where it shrinks, edges
// clamped. Replaces data (the old array is freed); false (with an error line) on failure.
bool resampleVolume(HostArray<float>& data, const Vector3u& resolution, const Vector3u& newResolution);

// One perturbation cube of edge³ voxels of four floats in [-1, 1), drawn from the
// generator in voxel order, then smoothed by a 3x3x3 Gaussian normalised over the
// neighbours inside the cube. Null (with an error line) when no memory.
HostArray<float> generateNoiseVolume(std::uint32_t edge, LibcRandom& random);

// Its two halves: the draws (null when no memory; writes no line, so it may run on
// another thread), and the smoothing, which takes the draws (null, with an error line,
// when they are missing or no memory is left).
HostArray<float> drawNoiseValues(std::uint32_t edge, LibcRandom& random);
HostArray<float> smoothNoiseVolume(HostArray<float> draws, std::uint32_t edge);

}  // namespace ZendralAlgorithm
