#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "Volume/VolumeArray.h"

namespace pyzendral {

// A NumPy array as the core reads it, without a copy: array[k, j, i] is voxel (i, j, k), so a
// C-ordered array [Z, Y, X] is the volume's own layout (x fastest) and a Fortran-ordered one
// is read through its strides. Booleans read as 0 and 1; float16, long double and byte-swapped
// arrays are first converted; holder is set to the object that owns the voxels read.
// Null, with fault set to one line, for an array that cannot be a volume.
std::optional<ZendralAlgorithm::VolumeArray> volumeArrayOf(const pybind11::array& array, const char* what,
                                                           pybind11::object& holder, std::string& fault);

// The patient placement of an array: spacing (x, y, z) in mm, origin (LPS, mm) of voxel
// (0, 0, 0) and direction, whose columns are the patient directions of x, y and z (as ITK
// gives them). None takes 1 mm, the origin and the identity. False with fault set otherwise.
bool readPlacement(const pybind11::object& spacing, const pybind11::object& origin,
                   const pybind11::object& direction, ZendralAlgorithm::VolumeArray& volume, std::string& fault);

}  // namespace pyzendral
