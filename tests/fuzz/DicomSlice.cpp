/*
 * Builds a small synthetic DICOM image from a DicomSliceFields description and writes it to a
 * path. writeDicomSlice sets the dimensions, pixel format, photometric interpretation and rescale,
 * then fills the pixels with a ramp. It re-encodes the pixels only when another transfer syntax is
 * asked for, then adds text tags through setText before writing. It returns false when the
 * conversion or the write fails.
 */
#include "DicomSlice.h"

#include <gdcmDataElement.h>
#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImageWriter.h>
#include <gdcmTag.h>
#include <gdcmTrace.h>

#include <vector>

namespace zendral_fuzz {

namespace {

// An empty value leaves the tag absent, and Replace overwrites any element already stored under
// the same tag.
void setText(gdcm::DataSet& dataSet, uint16_t group, uint16_t element, const gdcm::VR& vr, std::string value)
{
    if (value.empty())
        return;
    if (value.size() % 2)
        value += ' ';  // DICOM values have even lengths
    gdcm::DataElement de(gdcm::Tag(group, element));
    de.SetVR(vr);
    de.SetByteValue(value.data(), static_cast<uint32_t>(value.size()));
    dataSet.Replace(de);
}

}  // namespace

bool writeDicomSlice(const std::string& path, const DicomSliceFields& slice)
{
    // These are global GDCM switches, so traces stay off after this call returns.
    gdcm::Trace::SetWarning(false);
    gdcm::Trace::SetError(false);

    gdcm::ImageWriter writer;
    gdcm::Image& image = writer.GetImage();
    // One frame gives a 2D image; more frames add a third dimension.
    image.SetNumberOfDimensions(slice.frames > 1 ? 3 : 2);
    image.SetDimension(0, slice.columns);
    image.SetDimension(1, slice.rows);
    if (slice.frames > 1)
        image.SetDimension(2, slice.frames);
    image.SetPixelFormat(slice.format);
    image.SetPhotometricInterpretation(slice.format.GetSamplesPerPixel() == 3
                                           ? gdcm::PhotometricInterpretation::RGB
                                           : gdcm::PhotometricInterpretation::MONOCHROME2);
    image.SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    image.SetSlope(slice.slope);
    image.SetIntercept(slice.intercept);

    // A smooth ramp within the stored bits: distinct values that every codec compresses.
    const std::size_t bytesPerValue = slice.format.GetBitsAllocated() / 8;
    const std::size_t values =
        std::size_t(slice.rows) * slice.columns * slice.frames * slice.format.GetSamplesPerPixel();
    // For 12 stored bits the mask is 0x7FF, so every value keeps the top stored bit clear and
    // reads the same whether pixels are signed or not.
    const uint64_t mask = (uint64_t(1) << (slice.format.GetBitsStored() - 1)) - 1;
    std::vector<char> bytes(values * bytesPerValue);
    for (std::size_t i = 0; i < values; ++i) {
        // The ramp value is (row + column) * 3, and rows keep counting across frames; with 4
        // columns, i = 5 gives (1 + 1) * 3 = 6, stored low byte first.
        const uint64_t v = (i / slice.columns + i % slice.columns) * 3 & mask;
        for (std::size_t b = 0; b < bytesPerValue; ++b)
            bytes[i * bytesPerValue + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
    }
    gdcm::DataElement pixels(gdcm::Tag(0x7fe0, 0x0010));
    pixels.SetByteValue(bytes.data(), static_cast<uint32_t>(bytes.size()));
    image.SetDataElement(pixels);

    gdcm::ImageChangeTransferSyntax change;
    // Explicit VR little endian is already the image's syntax, so only other syntaxes go through
    // ImageChangeTransferSyntax.
    if (slice.syntax != gdcm::TransferSyntax::ExplicitVRLittleEndian) {
        change.SetTransferSyntax(slice.syntax);
        change.SetInput(image);
        if (!change.Change())
            return false;
        writer.SetImage(change.GetOutput());
    }

    // Any of these fields left empty is simply not written, so a case can omit single tags.
    gdcm::DataSet& dataSet = writer.GetFile().GetDataSet();
    setText(dataSet, 0x0008, 0x0060, gdcm::VR::CS, slice.modality);
    setText(dataSet, 0x0018, 0x0050, gdcm::VR::DS, slice.thickness);
    setText(dataSet, 0x0028, 0x0030, gdcm::VR::DS, slice.pixelSpacing);
    setText(dataSet, 0x0020, 0x0032, gdcm::VR::DS, slice.position);
    setText(dataSet, 0x0020, 0x0037, gdcm::VR::DS, slice.orientation);
    setText(dataSet, 0x0020, 0x1041, gdcm::VR::DS, slice.sliceLocation);
    writer.SetFileName(path.c_str());
    return writer.Write();
}

}  // namespace zendral_fuzz
