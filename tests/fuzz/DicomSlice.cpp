#include "DicomSlice.h"

#include <gdcmDataElement.h>
#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImageWriter.h>
#include <gdcmTag.h>
#include <gdcmTrace.h>

#include <vector>

namespace zendral_fuzz {

namespace {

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

bool writeDicomSlice(const std::string& path, const DicomSliceSpec& spec)
{
    gdcm::Trace::SetWarning(false);
    gdcm::Trace::SetError(false);

    gdcm::ImageWriter writer;
    gdcm::Image& image = writer.GetImage();
    image.SetNumberOfDimensions(spec.frames > 1 ? 3 : 2);
    image.SetDimension(0, spec.columns);
    image.SetDimension(1, spec.rows);
    if (spec.frames > 1)
        image.SetDimension(2, spec.frames);
    image.SetPixelFormat(spec.format);
    image.SetPhotometricInterpretation(spec.format.GetSamplesPerPixel() == 3
                                           ? gdcm::PhotometricInterpretation::RGB
                                           : gdcm::PhotometricInterpretation::MONOCHROME2);
    image.SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    image.SetSlope(spec.slope);
    image.SetIntercept(spec.intercept);

    // A smooth ramp within the stored bits: distinct values that every codec compresses.
    const std::size_t bytesPerValue = spec.format.GetBitsAllocated() / 8;
    const std::size_t values =
        std::size_t(spec.rows) * spec.columns * spec.frames * spec.format.GetSamplesPerPixel();
    const uint64_t mask = (uint64_t(1) << (spec.format.GetBitsStored() - 1)) - 1;
    std::vector<char> bytes(values * bytesPerValue);
    for (std::size_t i = 0; i < values; ++i) {
        const uint64_t v = (i / spec.columns + i % spec.columns) * 3 & mask;
        for (std::size_t b = 0; b < bytesPerValue; ++b)
            bytes[i * bytesPerValue + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
    }
    gdcm::DataElement pixels(gdcm::Tag(0x7fe0, 0x0010));
    pixels.SetByteValue(bytes.data(), static_cast<uint32_t>(bytes.size()));
    image.SetDataElement(pixels);

    gdcm::ImageChangeTransferSyntax change;
    if (spec.syntax != gdcm::TransferSyntax::ExplicitVRLittleEndian) {
        change.SetTransferSyntax(spec.syntax);
        change.SetInput(image);
        if (!change.Change())
            return false;
        writer.SetImage(change.GetOutput());
    }

    gdcm::DataSet& dataSet = writer.GetFile().GetDataSet();
    setText(dataSet, 0x0008, 0x0060, gdcm::VR::CS, spec.modality);
    setText(dataSet, 0x0018, 0x0050, gdcm::VR::DS, spec.thickness);
    setText(dataSet, 0x0028, 0x0030, gdcm::VR::DS, spec.pixelSpacing);
    setText(dataSet, 0x0020, 0x0032, gdcm::VR::DS, spec.position);
    setText(dataSet, 0x0020, 0x0037, gdcm::VR::DS, spec.orientation);
    setText(dataSet, 0x0020, 0x1041, gdcm::VR::DS, spec.sliceLocation);
    writer.SetFileName(path.c_str());
    return writer.Write();
}

}  // namespace zendral_fuzz
