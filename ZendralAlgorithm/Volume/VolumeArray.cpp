/*
 * Copies a caller-held array of any element type and any byte strides into one x-fastest float
 * array. readVolumeArray picks a slice reader for the element type and lets the host thread pool
 * read each z slice into its own part of a new array, keeping one fault index per slice. Only
 * after every slice is read does it search for the lowest faulting z, so the error names the same
 * voxel for any thread count, and data is replaced only when no slice faulted.
 */
#include "Volume/VolumeArray.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Device/ThreadPool.h"
#include "Utility/FloatLimits.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

namespace {

// Marks a slice with no non-finite voxel; no index within a slice can reach it.
constexpr std::size_t kNoFault = std::numeric_limits<std::size_t>::max();

// Reads one z slice of elements of type T into x-fastest floats; the index of its first
// non-finite voxel within the slice, or kNoFault.
template <class T>
std::size_t readSlice(const VolumeArray& a, std::size_t z, float* out)
{
    const std::size_t X = a.size[0], Y = a.size[1];
    const auto* slice = static_cast<const unsigned char*>(a.data) + std::int64_t(z) * a.strides[2];
    // Packed rows can be copied whole, but the test below also requires T to be a 4-byte IEEE
    // float, so only float32 takes that path.
    const bool packedRows = a.strides[0] == std::int64_t(sizeof(T));
    std::size_t fault = kNoFault;
    for (std::size_t y = 0; y < Y; ++y) {
        const unsigned char* row = slice + std::int64_t(y) * a.strides[1];
        float* target = out + X * y;
        if (packedRows && sizeof(T) == sizeof(float) && std::numeric_limits<T>::is_iec559) {
            std::memcpy(target, row, X * sizeof(float));  // float32 rows: the copy is the read
        } else {
            for (std::size_t x = 0; x < X; ++x) {
                T value;
                std::memcpy(&value, row + std::int64_t(x) * a.strides[0], sizeof(T));  // any alignment
                target[x] = static_cast<float>(value);
            }
        }
        // Only float and double elements are checked, and the check runs on the converted floats.
        // After the first fault, later rows are still read but no longer checked.
        if (fault == kNoFault && std::numeric_limits<T>::is_iec559) {
            for (std::size_t x = 0; x < X; ++x) {
                if (!isFinite(target[x])) {
                    // The index within the slice, x fastest: with X 4, voxel x 1, y 2 gives 9.
                    fault = X * y + x;
                    break;
                }
            }
        }
    }
    return fault;
}

using SliceReader = std::size_t (*)(const VolumeArray&, std::size_t, float*);

SliceReader sliceReaderOf(VolumeArray::Element element)
{
    switch (element) {
    case VolumeArray::Element::Int8: return readSlice<std::int8_t>;
    case VolumeArray::Element::Uint8: return readSlice<std::uint8_t>;
    case VolumeArray::Element::Int16: return readSlice<std::int16_t>;
    case VolumeArray::Element::Uint16: return readSlice<std::uint16_t>;
    case VolumeArray::Element::Int32: return readSlice<std::int32_t>;
    case VolumeArray::Element::Uint32: return readSlice<std::uint32_t>;
    case VolumeArray::Element::Int64: return readSlice<std::int64_t>;
    case VolumeArray::Element::Uint64: return readSlice<std::uint64_t>;
    case VolumeArray::Element::Float32: return readSlice<float>;
    case VolumeArray::Element::Float64: return readSlice<double>;
    }
    // Reached only for a value outside the enumeration; readVolumeArray then reports the array as
    // empty.
    return nullptr;
}

}  // namespace

bool readVolumeArray(const VolumeArray& source, HostArray<float>& data)
{
    const SliceReader read = sliceReaderOf(source.element);
    const std::size_t X = source.size[0], Y = source.size[1], Z = source.size[2];
    if (!read || !source.data || X == 0 || Y == 0 || Z == 0) {
        ZLOG_ERROR("The volume array is empty");
        return false;
    }
    HostArray<float> volume = allocateHostArray<float>(X * Y * Z);
    if (!volume) {
        ZLOG_ERROR("Unable to request sufficient amount of memory!");
        return false;
    }
    // One entry per slice, so each task writes only its own entry and its own slice of volume.
    std::vector<std::size_t> faults(Z, kNoFault);
    zdl::hostThreadPool().parallelFor(Z, [&](std::size_t z) { faults[z] = read(source, z, volume.get() + X * Y * z); });
    // The first fault in index order, whatever the threads' order.
    const auto first = std::find_if(faults.begin(), faults.end(), [](std::size_t f) { return f != kNoFault; });
    if (first != faults.end()) {
        // The slice index decodes back as x = 9 % 4 = 1 and y = 9 / 4 = 2 for X 4; z is the
        // slice's position in faults.
        const std::size_t z = static_cast<std::size_t>(first - faults.begin());
        ZLOG_ERROR("The volume holds NaN, infinite or out-of-range values (the first at voxel x " +
                   std::to_string(*first % X) + ", y " + std::to_string(*first / X) + ", z " + std::to_string(z) +
                   "); replace them before rendering");
        return false;
    }
    // On every failure path data is left as it was.
    data = std::move(volume);
    return true;
}

}  // namespace ZendralAlgorithm
