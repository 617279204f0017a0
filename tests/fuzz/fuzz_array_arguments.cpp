// An array handed over in memory, described by the input as a caller would describe it:
//   byte 0       NumPy's kind letter, as an index into kKinds
//   byte 1       item size in bytes
//   byte 2       number of dimensions
//   bytes 3..5   the sizes along z, y, x (0 to 32: the checks, not the copy, are under test)
//   byte 6       memory order: 0 C, 1 Fortran, 2 C with x reversed (a negative stride)
//   bytes 7..126 fifteen doubles as they lie: spacing, origin, direction (row-major)
//   the rest     the voxels' bytes, repeated to fill the array
// The checks must refuse in one line or accept an array that converts element by element.
#include <cmath>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "Volume/VolumeArrayCheck.h"

namespace zendral_fuzz {

namespace {

constexpr char kKinds[] = {'b', 'i', 'u', 'f', 'c', 'O', 'S', 'V', 'M'};
constexpr std::size_t kHeaderBytes = 7 + 15 * sizeof(double);

void requireOneLine(const std::string& fault)
{
    if (fault.empty() || fault.find('\n') != std::string::npos)
        fail("an array refusal is not one line");
}

template <class T>
float elementAt(const unsigned char* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return static_cast<float>(value);
}

float converted(ZendralAlgorithm::VolumeArray::Element element, const unsigned char* at)
{
    using E = ZendralAlgorithm::VolumeArray::Element;
    switch (element) {
    case E::Int8: return elementAt<int8_t>(at);
    case E::Uint8: return elementAt<uint8_t>(at);
    case E::Int16: return elementAt<int16_t>(at);
    case E::Uint16: return elementAt<uint16_t>(at);
    case E::Int32: return elementAt<int32_t>(at);
    case E::Uint32: return elementAt<uint32_t>(at);
    case E::Int64: return elementAt<int64_t>(at);
    case E::Uint64: return elementAt<uint64_t>(at);
    case E::Float32: return elementAt<float>(at);
    case E::Float64: return elementAt<double>(at);
    }
    fail("an unknown element type was accepted");
}

}  // namespace

int arrayArguments(const uint8_t* data, std::size_t size)
{
    using namespace ZendralAlgorithm;
    if (size < kHeaderBytes)
        return 0;
    const char kind = kKinds[data[0] % sizeof(kKinds)];
    const std::int64_t itemBytes = data[1] % 17;
    const std::int64_t dimensions = data[2] % 6;
    const std::int64_t shape[3] = {data[3] % 33, data[4] % 33, data[5] % 33};
    const int order = data[6] % 3;
    double numbers[15];
    std::memcpy(numbers, data + 7, sizeof(numbers));

    VolumeArray volume;
    std::string fault = arrayShapeFault("array", dimensions, shape, volume.size);
    if (!fault.empty()) {
        requireOneLine(fault);
        return 0;
    }
    const auto element = arrayElementOf(kind, itemBytes);
    if (!element)
        return 0;  // the binding converts or refuses these before the checks
    fault = arrayPlacementFault(numbers, numbers + 3, numbers + 6, volume);
    if (!fault.empty()) {
        requireOneLine(fault);
        return 0;
    }
    if (!(volume.spacing[0] > 0.0f && volume.spacing[1] > 0.0f && volume.spacing[2] > 0.0f) ||
        !std::isfinite(volume.spacing[0] * volume.spacing[1] * volume.spacing[2]))
        fail("an accepted spacing is no positive finite distance");

    // The voxels as NumPy would lay them out: x, y, z sizes and their byte strides.
    const std::size_t nx = volume.size[0], ny = volume.size[1], nz = volume.size[2];
    const std::size_t count = nx * ny * nz, bytes = std::size_t(itemBytes);
    std::vector<unsigned char> voxels(count * bytes);
    const uint8_t* content = data + kHeaderBytes;
    const std::size_t contentBytes = size - kHeaderBytes;
    for (std::size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = contentBytes ? content[i % contentBytes] : 0;
    const std::int64_t item = itemBytes;
    std::array<std::int64_t, 3> strides = order == 1 ? std::array<std::int64_t, 3>{item * std::int64_t(ny * nz), item * std::int64_t(nz), item}
                                                     : std::array<std::int64_t, 3>{item, item * std::int64_t(nx), item * std::int64_t(nx * ny)};
    const unsigned char* origin = voxels.data();
    if (order == 2) {
        origin += (nx - 1) * bytes;
        strides[0] = -item;
    }
    volume.data = origin;
    volume.element = *element;
    volume.strides = strides;

    HostArray<float> floats;
    if (!readVolumeArray(volume, floats)) {
        if (floats)
            fail("a refused array left a converted copy");
        return 0;
    }
    if (!floats)
        fail("an accepted array has no converted copy");
    for (std::size_t z = 0; z < nz; ++z)
        for (std::size_t y = 0; y < ny; ++y)
            for (std::size_t x = 0; x < nx; ++x) {
                const unsigned char* at = origin + std::int64_t(x) * strides[0] + std::int64_t(y) * strides[1] +
                                          std::int64_t(z) * strides[2];
                const float want = converted(*element, at);
                const float got = floats[(z * ny + y) * nx + x];
                if (!(got == want))
                    fail("an accepted array converted a voxel to another value");
            }
    return 0;
}

}  // namespace zendral_fuzz

ZENDRAL_FUZZ_TARGET(zendral_fuzz::arrayArguments)
