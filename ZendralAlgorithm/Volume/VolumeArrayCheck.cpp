/*
 * Validates what a caller hands over with an in-memory array: the element type from NumPy's kind
 * letter and item size, the shape, and the spacing, origin and direction that place the voxels in
 * the patient frame. Each fault check returns a message, or an empty string after writing its
 * result, so its output is untouched on failure.
 */
#include "Volume/VolumeArrayCheck.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "Volume/VolumeSize.h"

namespace ZendralAlgorithm {

namespace {

// Unit columns and no two of them nearly parallel: a rotation or a mirror, never a squash.
constexpr double kUnitTolerance = 1.0e-3;
// Unit columns give a determinant of at most 1 in size, and 0.5 refuses nearly parallel ones: x,
// (cos θ, sin θ, 0) and z give sin θ, so columns less than 30 degrees apart fail.
constexpr double kSmallestDeterminant = 0.5;

std::string shortNumber(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

}  // namespace

std::optional<VolumeArray::Element> arrayElementOf(char kind, std::int64_t itemBytes)
{
    using E = VolumeArray::Element;
    // A one-byte boolean array is read as Uint8, so true becomes 1.
    if (kind == 'b' && itemBytes == 1)
        return E::Uint8;
    if (kind == 'i' || kind == 'u') {
        const bool u = kind == 'u';
        switch (itemBytes) {
        case 1: return u ? E::Uint8 : E::Int8;
        case 2: return u ? E::Uint16 : E::Int16;
        case 4: return u ? E::Uint32 : E::Int32;
        case 8: return u ? E::Uint64 : E::Int64;
        default: return std::nullopt;
        }
    }
    if (kind == 'f' && itemBytes == 4)
        return E::Float32;
    if (kind == 'f' && itemBytes == 8)
        return E::Float64;
    // Any other kind, or a float size other than 4 or 8 such as a 2-byte half, has no element
    // type.
    return std::nullopt;
}

std::string arrayShapeFault(const std::string& name, std::int64_t dimensions, const std::int64_t* shape,
                            std::array<std::uint32_t, 3>& size)
{
    if (dimensions != 3)
        return name + " must be a 3-D array indexed [z, y, x], got " + std::to_string(dimensions) + " dimensions";
    std::array<std::uint32_t, 3> checked{};
    for (int axis = 0; axis < 3; ++axis) {
        // shape is [z, y, x], so axis 0 (x) reads shape[2]: shape [10, 20, 30] gives size {30, 20,
        // 10}.
        const std::int64_t voxels = shape[2 - axis];
        if (voxels <= 0 || voxels > std::numeric_limits<std::uint32_t>::max())
            return name + " has an axis of " + std::to_string(voxels) + " voxels";
        checked[axis] = static_cast<std::uint32_t>(voxels);
    }
    if (exceedsMaxVolumeSize(checked))
        return name + " has more than 2^31 voxels";
    size = checked;
    return {};
}

std::string arrayPlacementFault(const double spacing[3], const double origin[3], const double direction[9],
                                VolumeArray& volume)
{
    for (int axis = 0; axis < 3; ++axis) {
        // Zero is the DICOM loader's own fallback, never a caller's value.
        if (!(spacing[axis] > 0.0 && usableSpacing(spacing[axis])))
            return "spacing must be three positive numbers (x, y, z) in mm, each from " +
                   shortNumber(MinVoxelSpacingMm) + " up to " + shortNumber(MaxVoxelSpacingMm) + ": got " +
                   shortNumber(spacing[axis]);
    }
    for (int axis = 0; axis < 3; ++axis)
        if (!std::isfinite(origin[axis]))
            return "origin must be three finite numbers: the patient position (LPS, mm) of voxel (0, 0, 0)";
    const char* directionFault = "direction must be a 3 x 3 matrix whose columns are unit vectors, not nearly "
                                 "parallel: the patient directions (LPS) of the array's x, y and z axes";
    std::array<Vector3d, 3> axes;
    for (int c = 0; c < 3; ++c) {
        // direction is row-major, so column c is elements c, 3 + c and 6 + c.
        axes[c] = Vector3d{direction[c], direction[3 + c], direction[6 + c]};
        // NaN fails the comparison below as well as any other value far from 1.
        if (!(std::fabs(length(axes[c]) - 1.0) <= kUnitTolerance))
            return directionFault;
    }
    // The triple product is the determinant of the three columns; its absolute value is tested, so
    // a mirror passes as well as a rotation.
    if (!(std::fabs(dot(cross(axes[0], axes[1]), axes[2])) >= kSmallestDeterminant))
        return directionFault;
    // volume is written only here, after every check has passed.
    for (int axis = 0; axis < 3; ++axis)
        volume.spacing[axis] = static_cast<float>(spacing[axis]);
    volume.frame.known = true;
    volume.frame.origin = Vector3d{origin[0], origin[1], origin[2]};
    volume.frame.axes = axes;
    return {};
}

}  // namespace ZendralAlgorithm
