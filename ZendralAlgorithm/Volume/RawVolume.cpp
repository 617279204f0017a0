#include "Volume/RawVolume.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "Utility/HostArray.h"
#include "Utility/Log.h"
#include "Utility/RegularFile.h"
#include "Volume/VolumeFile.h"

namespace ZendralAlgorithm {

namespace {

std::size_t elementBytes(int32_t dataFormat)
{
    switch (dataFormat) {
    case VolumeFile::Uint8:
    case VolumeFile::Int8:
        return 1;
    case VolumeFile::Uint16:
    case VolumeFile::Int16:
        return 2;
    case VolumeFile::Uint32:
    case VolumeFile::Int32:
    case VolumeFile::Float32:
        return 4;
    default:
        return 0;
    }
}

template <class T>
T loadLittleEndian(const unsigned char* bytes)
{
    unsigned char ordered[sizeof(T)];
    std::memcpy(ordered, bytes, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(ordered, ordered + sizeof(T));
    T value;
    std::memcpy(&value, ordered, sizeof(T));
    return value;
}

template <class T>
void convert(const unsigned char* bytes, std::size_t count, float* out)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(loadLittleEndian<T>(bytes + i * sizeof(T)));
}

void convertElements(int32_t dataFormat, const unsigned char* bytes, std::size_t count, float* out)
{
    switch (dataFormat) {
    case VolumeFile::Uint8: convert<uint8_t>(bytes, count, out); break;
    case VolumeFile::Int8: convert<int8_t>(bytes, count, out); break;
    case VolumeFile::Uint16: convert<uint16_t>(bytes, count, out); break;
    case VolumeFile::Int16: convert<int16_t>(bytes, count, out); break;
    case VolumeFile::Uint32: convert<uint32_t>(bytes, count, out); break;
    case VolumeFile::Int32: convert<int32_t>(bytes, count, out); break;
    case VolumeFile::Float32: convert<float>(bytes, count, out); break;
    default: break;
    }
}

std::string resolutionText(const VolumeResolution& r)
{
    return std::to_string(r[0]) + " x " + std::to_string(r[1]) + " x " + std::to_string(r[2]);
}

}  // namespace

bool readRawVolume(const std::string& path, int32_t dataFormat, VolumeResolution resolution,
                   std::unique_ptr<float[]>& data)
{
    const std::size_t bytesPerElement = elementBytes(dataFormat);
    if (bytesPerElement == 0) {
        ZLOG_ERROR("Uknown type found!");
        return false;
    }

    // The checks keep every dimension at least 1 and X·Y·Z within MaxVolumeSize; a caller
    // that skipped them (or cast a negative size) is refused here before any allocation.
    if (hasZeroDimension(resolution) || exceedsMaxVolumeSize(resolution)) {
        ZLOG_ERROR("The raw file [" + path + "] cannot be read as " + resolutionText(resolution) + " voxels: " +
                   (hasZeroDimension(resolution) ? "a dimension is zero"
                                                 : "more than " + std::to_string(MaxVolumeSize) + " voxels"));
        return false;
    }
    const std::size_t count = std::size_t(resolution[0]) * resolution[1] * resolution[2];
    const std::size_t byteCount = count * bytesPerElement;

    RegularFile file;
    switch (file.open(path)) {
    case FileFault::None: break;
    case FileFault::NotRegular: ZLOG_ERROR("The raw file [" + path + "] " + file.faultText()); return false;
    default: ZLOG_ERROR("Unable to read the file!"); return false;
    }
    // Before the allocation: a short file must not cost the memory of the volume it claims.
    if (file.size() < byteCount) {
        ZLOG_ERROR("The raw file [" + path + "] holds " + std::to_string(file.size()) + " bytes, but " +
                   resolutionText(resolution) + " elements need " + std::to_string(byteCount) + " bytes.");
        return false;
    }

    // The file is converted in chunks straight into the result, so the whole volume is
    // never held twice (raw bytes and floats) at once. Only the declared size is read.
    HostArray<float> floats = allocateHostArray<float>(count);
    if (!floats) {
        ZLOG_ERROR("Unable to request sufficient amount of memory!");
        return false;
    }
    constexpr std::size_t chunkElements = std::size_t(1) << 20;
    std::vector<unsigned char> chunk;
    try {
        chunk.resize(std::min(count, chunkElements) * bytesPerElement);
    } catch (const std::bad_alloc&) {
        ZLOG_ERROR("Unable to request sufficient amount of memory!");
        return false;
    }
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(chunkElements, count - done);
        std::size_t got = 0;
        // The size was checked above; a shrinking file or a read error still must not
        // hand out half a volume.
        if (!file.read(chunk.data(), n * bytesPerElement, got) || got != n * bytesPerElement) {
            ZLOG_ERROR("Unable to read the file!");
            return false;
        }
        convertElements(dataFormat, chunk.data(), n, floats.get() + done);
        done += n;
    }

    data = std::move(floats);
    return true;
}

}  // namespace ZendralAlgorithm
