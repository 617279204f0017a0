#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Utility/HostArray.h"
#include "Volume/SeriesGeometry.h"

namespace ZendralAlgorithm {

// Voxels that the caller holds in memory (a NumPy array, for instance), read in place: any
// element type and any strides, so neither a C- nor a Fortran-ordered array, nor a strided
// slice of one, needs a copy before the load. The caller keeps the memory alive while the
// scene is built; nothing of it is kept afterwards.
struct VolumeArray {
    enum class Element : std::int32_t { Int8, Uint8, Int16, Uint16, Int32, Uint32, Int64, Uint64, Float32, Float64 };

    const void* data = nullptr;
    Element element = Element::Float32;
    std::array<std::uint32_t, 3> size{0, 0, 0};     // voxels along x, y, z
    std::array<std::int64_t, 3> strides{0, 0, 0};   // bytes from one voxel to the next along x, y, z
    std::array<float, 3> spacing{1.0f, 1.0f, 1.0f};  // millimetres
    PatientFrame frame;                              // voxel (i, j, k) in the patient frame (LPS)
    std::string modality;
};

// The array as X·Y·Z floats, x fastest. An element that is NaN, infinite or beyond the float
// range refuses the whole array with one error line naming the first such voxel.
bool readVolumeArray(const VolumeArray& source, HostArray<float>& data);

}  // namespace ZendralAlgorithm
