#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Volume/VolumeArray.h"

namespace ZendralAlgorithm {

// The checks of an array handed over in memory, apart from how it came (NumPy, a fuzzer):
// each gives one line naming the value and what is wrong, or an empty string.

// The element type of NumPy's kind letter ('b', 'i', 'u', 'f') and item size in bytes;
// null for any other.
std::optional<VolumeArray::Element> arrayElementOf(char kind, std::int64_t itemBytes);

// dimensions sizes indexed [z, y, x]; on success size holds them as x, y, z.
std::string arrayShapeFault(const std::string& name, std::int64_t dimensions, const std::int64_t* shape,
                            std::array<std::uint32_t, 3>& size);

// Spacing (x, y, z) in mm, origin (LPS, mm) of voxel (0, 0, 0) and direction (row-major
// 3 x 3, columns the patient directions of x, y and z). On success they are set in volume.
std::string arrayPlacementFault(const double spacing[3], const double origin[3], const double direction[9],
                                VolumeArray& volume);

}  // namespace ZendralAlgorithm
