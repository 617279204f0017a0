#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Utility/HostArray.h"
#include "Utility/Vector3.h"
#include "Volume/DicomPixels.h"
#include "Volume/DicomStructure.h"

namespace gdcm {
class ByteValue;
class DataSet;
class Image;
}  // namespace gdcm

namespace ZendralAlgorithm::dicom {

// How many decoded elements a load may hold at once: files are read in parallel, and no more
// elements than the largest volume can take are ever decoded.
class SliceBudget {
public:
    explicit SliceBudget(std::uint64_t elements) : m_capacity(elements) {}
    bool take(std::uint64_t elements) { return m_taken.fetch_add(elements) + elements <= m_capacity; }

private:
    std::atomic<std::uint64_t> m_taken{0};
    std::uint64_t m_capacity;
};

// One file of a series, read and decoded on a worker thread: its header values and its
// first slice's stored elements, in the file's own size and element type (the series'
// values are chosen from all files afterwards). The checks against the series (which need
// the previous file's values) run afterwards, in file order.
struct SliceRead {
    StructureCheck structure;  // truncated files go no further, nor files the walk cannot follow
    std::string decodeFault;   // why the pixels are not handed to the decoder

    bool readable = false;  // GDCM parsed the data set
    std::optional<std::uint16_t> rows, columns, bits;
    std::optional<double> thickness;
    std::optional<std::array<double, 2>> pixelSpacing;
    std::optional<double> sliceLocation;
    std::optional<Vector3d> position;
    std::optional<std::array<double, 6>> orientation;

    bool imageReadable = false;
    std::int32_t elementType = ElementType::None;
    double slope = 1.0;
    double intercept = 0.0;
    std::optional<PaddingRange> padding;  // in stored values, signed as Pixel Representation says
    bool monochrome1 = false;             // larger stored values are darker

    bool shortPixelData = false;
    std::uint64_t pixelBytes = 0;
    std::uint64_t neededPixelBytes = 0;
    bool decoded = false;
    bool outOfMemory = false;
    HostArray<unsigned char> slice;

    void read(const std::string& path, SliceBudget& budget);

private:
    void readHeader(const gdcm::DataSet& dataSet);
    void decode(const gdcm::Image& image, std::size_t sliceElements, SliceBudget& budget);
    bool decodeWithGdcm(const gdcm::Image& image, std::size_t bufferBytes, std::size_t sliceBytes);
    bool unpack(const gdcm::Image& image, const gdcm::ByteValue& stored, std::size_t sliceBytes);
};

}  // namespace ZendralAlgorithm::dicom
