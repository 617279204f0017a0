// A headerless raw volume whose element type and resolution come first in the input:
//   byte 0       dataFormat + 1 (so -1 and the unknown codes are reached too)
//   bytes 1..6   X, Y, Z as little-endian 16-bit numbers
//   the rest     the file's content
// An accepted volume must hold each element converted by value.
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "Volume/RawVolume.h"
#include "Volume/VolumeFile.h"

namespace zendral_fuzz {

namespace {

template <class T>
float element(const uint8_t* bytes, std::size_t i)
{
    T value;
    std::memcpy(&value, bytes + i * sizeof(T), sizeof(T));  // the fuzzers run on little-endian machines
    return static_cast<float>(value);
}

// The element i of the file as the reader should convert it.
float expectedElement(int32_t format, const uint8_t* bytes, std::size_t i)
{
    using ZendralAlgorithm::VolumeFile;
    switch (format) {
    case VolumeFile::Uint8: return element<uint8_t>(bytes, i);
    case VolumeFile::Int8: return element<int8_t>(bytes, i);
    case VolumeFile::Uint16: return element<uint16_t>(bytes, i);
    case VolumeFile::Int16: return element<int16_t>(bytes, i);
    case VolumeFile::Uint32: return element<uint32_t>(bytes, i);
    case VolumeFile::Int32: return element<int32_t>(bytes, i);
    case VolumeFile::Float32: return element<float>(bytes, i);
    default: fail("the raw reader accepted an unknown element type");
    }
}

std::size_t elementBytes(int32_t format)
{
    using ZendralAlgorithm::VolumeFile;
    return format <= VolumeFile::Int8 ? 1 : format <= VolumeFile::Int16 ? 2 : 4;
}

}  // namespace

int rawVolume(const uint8_t* data, std::size_t size)
{
    using namespace ZendralAlgorithm;
    constexpr std::size_t header = 7;
    if (size < header)
        return 0;
    const int32_t format = int32_t(data[0]) - 1;
    const VolumeResolution resolution{uint32_t(data[1] | data[2] << 8), uint32_t(data[3] | data[4] << 8),
                                      uint32_t(data[5] | data[6] << 8)};
    const uint8_t* content = data + header;
    const std::size_t contentBytes = size - header;
    static const std::string path = scratchFolder() + "/volume.raw";
    writeFile(path, content, contentBytes);

    std::unique_ptr<float[]> volume;
    if (!readRawVolume(path, format, resolution, volume)) {
        if (volume)
            fail("a refused raw volume changed the caller's array");
        return 0;
    }
    if (!volume)
        fail("an accepted raw volume has no array");
    const std::size_t count = std::size_t(resolution[0]) * resolution[1] * resolution[2];
    if (count * elementBytes(format) > contentBytes)
        fail("the raw reader accepted a file shorter than the volume");
    for (std::size_t i = 0; i < count; ++i) {
        const float want = expectedElement(format, content, i);
        const float got = volume[i];
        if (!(got == want || (std::isnan(got) && std::isnan(want))))
            fail("the raw reader converted an element to another value");
    }
    return 0;
}

}  // namespace zendral_fuzz

ZENDRAL_FUZZ_TARGET(zendral_fuzz::rawVolume)
