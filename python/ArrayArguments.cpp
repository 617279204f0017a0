/*
 * Turns Python arguments into the core's VolumeArray. volumeArrayOf checks a NumPy array's shape
 * and element type, converts the array when the core cannot read it as it is, and records the data
 * pointer, element kind and strides. readPlacement then adds spacing, origin and direction to the
 * same volume. The core's VolumeArrayCheck functions judge shape and placement and write the
 * one-line fault; this code adds only the dtype messages. volume.data points into holder's array,
 * so holder must outlive the volume.
 */
#include "ArrayArguments.h"

#include "Volume/VolumeArrayCheck.h"

namespace py = pybind11;

namespace pyzendral {

using namespace ZendralAlgorithm;

namespace {

// n doubles from a sequence or array; false when it is anything else. The values are
// judged by the core's checks, which name them.
bool readNumbers(const py::object& value, std::size_t n, double* out)
{
    try {
        // forcecast turns lists, tuples and arrays of other numeric types into a contiguous double
        // array; ensure gives an empty array for a value it cannot convert, and the catch covers
        // conversions that raise.
        const auto numbers = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(value);
        // size counts every element, so a nested 3 x 3 list passes for n = 9 and is read row by
        // row, giving d[3 * row + column].
        if (!numbers || static_cast<std::size_t>(numbers.size()) != n)
            return false;
        for (std::size_t i = 0; i < n; ++i)
            out[i] = numbers.data()[i];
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
    std::int64_t shape[3] = {0, 0, 0};
    // shape[0] is NumPy's first axis (Z for [Z, Y, X]); axes past the third are not read, and
    // arrayShapeFault judges them from ndim.
    for (py::ssize_t axis = 0; axis < array.ndim() && axis < 3; ++axis)
        shape[axis] = array.shape(axis);
    VolumeArray volume;
    fault = arrayShapeFault(name, array.ndim(), shape, volume.size);
    if (!fault.empty())
        return std::nullopt;
    py::array source = array;
    const char kind = source.dtype().kind();
    // Accepts boolean, signed, unsigned and floating kinds; complex, object and string arrays stop
    // here with their dtype named.
    const bool number = kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f';
    if (!number) {
        fault = name + " must hold integers or floating-point numbers, got " +
                py::str(source.dtype()).cast<std::string>();
        return std::nullopt;
    }
    if (!arrayElementOf(kind, source.dtype().itemsize()) || !source.dtype().attr("isnative").cast<bool>()) {
        // astype makes a new array, which holder then owns: floats become float32, and other kinds
        // keep their type but take native byte order (a big-endian '>i2' becomes native int16).
        holder = source.attr("astype")(kind == 'f' ? py::dtype("float32") : source.dtype().attr("newbyteorder")("="));
        source = py::reinterpret_borrow<py::array>(holder);
    }
    // Looked up again on the converted array; the message names the caller's dtype, not the
    // converted one.
    const auto element = arrayElementOf(source.dtype().kind(), source.dtype().itemsize());
    if (!element) {
        fault = name + " has an element type the renderer cannot read: " + py::str(array.dtype()).cast<std::string>();
        return std::nullopt;
    }
    volume.data = source.data();
    if (!holder)
        holder = source;  // what owns the voxels, converted or the caller's own
    volume.element = *element;
    for (int axis = 0; axis < 3; ++axis)
        volume.strides[axis] = source.strides(2 - axis);
    return volume;
}

bool readPlacement(const py::object& spacing, const py::object& origin, const py::object& direction,
                   VolumeArray& volume, std::string& fault)
{
    // Each argument given as None keeps its default here: 1 mm spacing, origin at zero and the
    // identity direction.
    double s[3] = {1.0, 1.0, 1.0}, o[3] = {0.0, 0.0, 0.0}, d[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (!spacing.is_none() && !readNumbers(spacing, 3, s)) {
        fault = "spacing must be three positive numbers (x, y, z) in mm";
        return false;
    }
    if (!origin.is_none() && !readNumbers(origin, 3, o)) {
        fault = "origin must be three finite numbers: the patient position (LPS, mm) of voxel (0, 0, 0)";
        return false;
    }
    if (!direction.is_none() && !readNumbers(direction, 9, d)) {
        fault = "direction must be a 3 x 3 matrix whose columns are unit vectors, not nearly parallel: the patient "
                "directions (LPS) of the array's x, y and z axes";
        return false;
    }
    // Only the count and convertibility were checked above; the core judges the values and stores
    // them in volume, and its empty fault means success.
    fault = arrayPlacementFault(s, o, d, volume);
    return fault.empty();
}

}  // namespace pyzendral
