#include "ArrayArguments.h"

#include <cmath>
#include <limits>

#include "Volume/VolumeSize.h"

namespace py = pybind11;

namespace pyzendral {

using namespace ZendralAlgorithm;

namespace {

// Unit columns and no two of them nearly parallel: a rotation or a mirror, never a squash.
constexpr double kUnitTolerance = 1.0e-3;
constexpr double kSmallestDeterminant = 0.5;

std::optional<VolumeArray::Element> elementOf(const py::dtype& type)
{
    const char kind = type.kind();
    const auto size = type.itemsize();
    if (kind == 'b' && size == 1)
        return VolumeArray::Element::Uint8;
    if (kind == 'i' || kind == 'u') {
        const bool u = kind == 'u';
        switch (size) {
        case 1: return u ? VolumeArray::Element::Uint8 : VolumeArray::Element::Int8;
        case 2: return u ? VolumeArray::Element::Uint16 : VolumeArray::Element::Int16;
        case 4: return u ? VolumeArray::Element::Uint32 : VolumeArray::Element::Int32;
        case 8: return u ? VolumeArray::Element::Uint64 : VolumeArray::Element::Int64;
        default: return std::nullopt;
        }
    }
    if (kind == 'f' && size == 4)
        return VolumeArray::Element::Float32;
    if (kind == 'f' && size == 8)
        return VolumeArray::Element::Float64;
    return std::nullopt;
}

// Up to n finite doubles from a sequence or array; false when it is anything else.
bool readNumbers(const py::object& value, std::size_t n, double* out)
{
    try {
        const auto numbers = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(value);
        if (!numbers || static_cast<std::size_t>(numbers.size()) != n)
            return false;
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = numbers.data()[i];
            if (!std::isfinite(out[i]))
                return false;
        }
        return true;
    } catch (const py::error_already_set&) {
        return false;
    }
}

}  // namespace

std::optional<VolumeArray> volumeArrayOf(const py::array& array, const char* what, py::object& holder,
                                         std::string& fault)
{
    const std::string name(what);
    if (array.ndim() != 3) {
        fault = name + " must be a 3-D array indexed [z, y, x], got " + std::to_string(array.ndim()) + " dimensions";
        return std::nullopt;
    }
    py::array source = array;
    const char kind = source.dtype().kind();
    const bool number = kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f';
    if (!number) {
        fault = name + " must hold integers or floating-point numbers, got " +
                py::str(source.dtype()).cast<std::string>();
        return std::nullopt;
    }
    if (!elementOf(source.dtype()) || !source.dtype().attr("isnative").cast<bool>()) {
        holder = source.attr("astype")(kind == 'f' ? py::dtype("float32") : source.dtype().attr("newbyteorder")("="));
        source = py::reinterpret_borrow<py::array>(holder);
    }
    const auto element = elementOf(source.dtype());
    if (!element) {
        fault = name + " has an element type the renderer cannot read: " + py::str(array.dtype()).cast<std::string>();
        return std::nullopt;
    }
    VolumeArray volume;
    volume.data = source.data();
    if (!holder)
        holder = source;  // what owns the voxels, converted or the caller's own
    volume.element = *element;
    for (int axis = 0; axis < 3; ++axis) {
        const py::ssize_t size = source.shape(2 - axis);
        if (size <= 0 || size > std::numeric_limits<std::uint32_t>::max()) {
            fault = name + " has an axis of " + std::to_string(size) + " voxels";
            return std::nullopt;
        }
        volume.size[axis] = static_cast<std::uint32_t>(size);
        volume.strides[axis] = source.strides(2 - axis);
    }
    if (exceedsMaxVolumeSize(volume.size)) {
        fault = name + " has more than 2^31 voxels";
        return std::nullopt;
    }
    return volume;
}

bool readPlacement(const py::object& spacing, const py::object& origin, const py::object& direction,
                   VolumeArray& volume, std::string& fault)
{
    double s[3] = {1.0, 1.0, 1.0}, o[3] = {0.0, 0.0, 0.0}, d[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (!spacing.is_none() && (!readNumbers(spacing, 3, s) || !(s[0] > 0 && s[1] > 0 && s[2] > 0))) {
        fault = "spacing must be three positive numbers (x, y, z) in mm";
        return false;
    }
    if (!origin.is_none() && !readNumbers(origin, 3, o)) {
        fault = "origin must be three finite numbers: the patient position (LPS, mm) of voxel (0, 0, 0)";
        return false;
    }
    const char* directionFault = "direction must be a 3 x 3 matrix whose columns are unit vectors, not nearly "
                                 "parallel: the patient directions (LPS) of the array's x, y and z axes";
    if (!direction.is_none() && !readNumbers(direction, 9, d)) {
        fault = directionFault;
        return false;
    }
    std::array<Vector3d, 3> axes;
    for (int c = 0; c < 3; ++c) {
        axes[c] = Vector3d{d[c], d[3 + c], d[6 + c]};
        if (std::fabs(length(axes[c]) - 1.0) > kUnitTolerance) {
            fault = directionFault;
            return false;
        }
    }
    if (std::fabs(dot(cross(axes[0], axes[1]), axes[2])) < kSmallestDeterminant) {
        fault = directionFault;
        return false;
    }
    for (int axis = 0; axis < 3; ++axis)
        volume.spacing[axis] = static_cast<float>(s[axis]);
    volume.frame.known = true;
    volume.frame.origin = Vector3d{o[0], o[1], o[2]};
    volume.frame.axes = axes;
    return true;
}

}  // namespace pyzendral
