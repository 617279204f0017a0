#pragma once

#include <array>
#include <cstdint>

namespace ZendralAlgorithm {

// Voxels along x, y and z.
using VolumeResolution = std::array<uint32_t, 3>;

// Largest voxel count of one channel (2^31).
inline constexpr uint64_t MaxVolumeSize = 2147483648ull;

inline bool isZeroResolution(const VolumeResolution& r)
{
    return r[0] == 0 && r[1] == 0 && r[2] == 0;
}

inline bool hasZeroDimension(const VolumeResolution& r)
{
    return r[0] == 0 || r[1] == 0 || r[2] == 0;
}

// X·Y·Z > MaxVolumeSize, decided without overflowing: three 32-bit factors can
// exceed 64 bits, so stop once the partial product is already too large.
inline bool exceedsMaxVolumeSize(const VolumeResolution& r)
{
    if (hasZeroDimension(r))
        return false;
    const uint64_t xy = uint64_t(r[0]) * uint64_t(r[1]);
    if (xy > MaxVolumeSize)
        return true;
    return xy * uint64_t(r[2]) > MaxVolumeSize;  // at most 2^31 · (2^32 − 1)
}

// Largest voxel spacing any route accepts, in mm (100 m, beyond any scanner's): the
// renderers' steps are millimetres, so a larger one gives a volume they never cross.
inline constexpr double MaxVoxelSpacingMm = 1.0e5;

// Smallest one, in mm (a nanometre): smaller ones vanish when the renderer takes them as floats.
inline constexpr double MinVoxelSpacingMm = 1.0e-6;

// 0 (a stage-2 fallback may take it) or a distance from MinVoxelSpacingMm up to
// MaxVoxelSpacingMm; NaN is not.
inline bool usableSpacing(double millimetres)
{
    return millimetres == 0.0 || (millimetres >= MinVoxelSpacingMm && millimetres <= MaxVoxelSpacingMm);
}

// Why a resolution_load given for a volume file cannot be loaded, or null when it can.
inline const char* resolutionLoadFault(const VolumeResolution& r)
{
    if (hasZeroDimension(r))
        return "invalid resolution_load in VolumeFile: some dims is zero";
    if (exceedsMaxVolumeSize(r))
        return "invalid resolution_load in VolumeFile: exceeding the MaxVolumeSize range";
    return nullptr;
}

}  // namespace ZendralAlgorithm
