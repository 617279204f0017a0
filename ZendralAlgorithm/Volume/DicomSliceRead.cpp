#include "Volume/DicomSliceRead.h"

#include <gdcmByteValue.h>
#include <gdcmImage.h>
#include <gdcmImageReader.h>
#include <gdcmReader.h>
#include <gdcmTransferSyntax.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Volume/DicomImageRead.h"
#include "Volume/DicomPixelCheck.h"
#include "Volume/DicomStructure.h"
#include "Volume/DicomValues.h"

namespace ZendralAlgorithm::dicom {

namespace {

const gdcm::Tag TagPhotometric(0x0028, 0x0004);
const gdcm::Tag TagPixelPaddingValue(0x0028, 0x0120);
const gdcm::Tag TagPixelPaddingRangeLimit(0x0028, 0x0121);

// A US or SS value read as the pixels are: the VR (ambiguous in implicit-VR files) does not decide the sign.
std::optional<std::int64_t> readStoredValue(const gdcm::DataSet& dataSet, const gdcm::Tag& tag, bool isSigned)
{
    const auto value = valueOf(dataSet, tag);
    if (!value || value->size() != 2)
        return std::nullopt;
    const std::uint16_t bits = parseUint16(*value).value_or(0);
    return isSigned ? std::int64_t(static_cast<std::int16_t>(bits)) : std::int64_t(bits);
}

// Pixel Padding Value alone marks one stored value; with Pixel Padding Range Limit, every value
// between the two (written in either order).
std::optional<PaddingRange> readPadding(const gdcm::DataSet& dataSet, bool isSigned)
{
    const auto value = readStoredValue(dataSet, TagPixelPaddingValue, isSigned);
    if (!value)
        return std::nullopt;
    const std::int64_t limit = readStoredValue(dataSet, TagPixelPaddingRangeLimit, isSigned).value_or(*value);
    return PaddingRange{std::min(*value, limit), std::max(*value, limit)};
}

}  // namespace

void SliceRead::readHeader(const gdcm::DataSet& dataSet)
{
    rows = readUint16(dataSet, TagRows);
    columns = readUint16(dataSet, TagColumns);
    bits = readUint16(dataSet, TagBitsAllocated);
    thickness = readDecimal(dataSet, TagSliceThickness);
    pixelSpacing = readPixelSpacing(dataSet);
    sliceLocation = readDecimal(dataSet, TagSliceLocation);
    if (sliceLocation && !(std::fabs(*sliceLocation) <= kMaxPatientDistance))
        sliceLocation.reset();  // no place: sorted as a slice without location
    position = readPosition(dataSet);
    orientation = readOrientation(dataSet);
}

void SliceRead::read(const std::string& path, SliceBudget& budget)
{
    structure = checkStructure(path);
    if (structure.result != StructureCheck::Result::Complete)
        return;  // truncated, or not a structure GDCM may be given
    decodeFault = dicom::decodeFault(structure);
    if (decodeFault.empty()) {
        gdcm::ImageReader imageReader;
        imageReadable = readDicomImage(imageReader, path, structure.pixels);
        if (imageReadable) {
            readable = true;
            readHeader(imageReader.GetFile().GetDataSet());
            const gdcm::Image& image = imageReader.GetImage();
            elementType = elementTypeOf(image.GetPixelFormat());
            slope = image.GetSlope();
            intercept = image.GetIntercept();
            const gdcm::DataSet& dataSet = imageReader.GetFile().GetDataSet();
            padding = readPadding(dataSet, image.GetPixelFormat().GetPixelRepresentation() == 1);
            monochrome1 = readText(dataSet, TagPhotometric) == "MONOCHROME1";
            // The slice as its own header describes it; a file of another size or type
            // than the series' is refused by the checks afterwards.
            const std::size_t sliceElements = std::size_t(columns.value_or(image.GetColumns())) *
                                              std::size_t(rows.value_or(image.GetRows()));
            if (elementType != ElementType::None && sliceElements > 0)
                decode(image, sliceElements, budget);
            return;
        }
    }
    // No image to decode: the header alone (safe to parse) still tells an unparsable
    // file from one without a usable image and takes part in the series checks.
    gdcm::Reader reader;
    reader.SetFileName(path.c_str());
    try {
        readable = reader.Read();
    } catch (...) {
        readable = false;
    }
    if (readable)
        readHeader(reader.GetFile().GetDataSet());
}

void SliceRead::decode(const gdcm::Image& image, std::size_t sliceElements, SliceBudget& budget)
{
    const std::size_t sliceBytes = sliceElements * elementBytes(elementType);
    const std::size_t bufferBytes = image.GetBufferLength();
    const bool encapsulated = image.GetTransferSyntax().IsEncapsulated();
    const gdcm::ByteValue* stored = image.GetDataElement().GetByteValue();
    // Uncompressed pixel data shorter than the image would be read past its end by
    // GDCM's decoder; a decoded image smaller than one slice cannot fill it.
    if (!encapsulated) {
        const std::size_t storedBytes = stored ? static_cast<std::size_t>(stored->GetLength()) : 0;
        if (storedBytes < bufferBytes || storedBytes < sliceBytes) {
            shortPixelData = true;
            pixelBytes = storedBytes;
            neededPixelBytes = std::max(bufferBytes, sliceBytes);
            return;
        }
    }
    if (bufferBytes < sliceBytes) {
        shortPixelData = true;
        pixelBytes = bufferBytes;
        neededPixelBytes = sliceBytes;
        return;
    }

    slice = budget.take(sliceElements) ? allocateHostArray<unsigned char>(sliceBytes) : nullptr;
    if (!slice) {
        outOfMemory = true;
        return;
    }
    const gdcm::PixelFormat& format = image.GetPixelFormat();
    const uint16_t bitsAllocated = format.GetBitsAllocated();
    try {
        if (!encapsulated && stored && format.GetSamplesPerPixel() == 1 &&
            (bitsAllocated == 8 || bitsAllocated == 16 || bitsAllocated == 32))
            decoded = unpack(image, *stored, sliceBytes);
        else if (gdcmCleansBits(format))
            decoded = decodeWithGdcm(image, bufferBytes, sliceBytes);
    } catch (...) {
        decoded = false;
    }
    if (!decoded)
        slice.reset();
}

bool SliceRead::decodeWithGdcm(const gdcm::Image& image, std::size_t bufferBytes, std::size_t sliceBytes)
{
    if (bufferBytes == sliceBytes)
        return image.GetBuffer(reinterpret_cast<char*>(slice.get()));
    // Colour, multi-frame or padded images: only the first slice is kept.
    HostArray<char> buffer = allocateHostArray<char>(bufferBytes);
    if (!buffer) {
        outOfMemory = true;
        return false;
    }
    if (!image.GetBuffer(buffer.get()))
        return false;
    std::memcpy(slice.get(), buffer.get(), sliceBytes);
    return true;
}

// Uncompressed single-sample data: the stored bytes of the first frame with the bits
// outside Bits Stored cleared. GDCM's reader has already put big-endian pixel data into
// the machine's byte order.
bool SliceRead::unpack(const gdcm::Image& image, const gdcm::ByteValue& stored, std::size_t sliceBytes)
{
    const gdcm::PixelFormat& format = image.GetPixelFormat();
    std::memcpy(slice.get(), stored.GetPointer(), sliceBytes);
    const bool isSigned = format.GetPixelRepresentation() == 1;
    const unsigned bitsStored = format.GetBitsStored();
    const unsigned bitsAllocated = format.GetBitsAllocated();
    return unpackStoredBits(slice.get(), sliceBytes / (bitsAllocated / 8), bitsAllocated, bitsStored, isSigned);
}

}  // namespace ZendralAlgorithm::dicom
