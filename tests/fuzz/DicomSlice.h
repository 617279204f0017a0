#pragma once

#include <gdcmPixelFormat.h>
#include <gdcmTransferSyntax.h>

#include <cstdint>
#include <string>

namespace zendral_fuzz {

// One small single-file DICOM slice, as a scanner would write it: the seeds of the DICOM
// targets and the valid neighbour of the series target.
struct DicomSliceFields {
    // Big enough that GDCM's JPEG 2000 encoder, which writes its codestream into a buffer
    // the size of the raw pixels, does not overflow it (it does for 4 x 3).
    uint16_t rows = 8;
    uint16_t columns = 8;
    gdcm::PixelFormat format{gdcm::PixelFormat::INT16};
    unsigned frames = 1;
    gdcm::TransferSyntax::TSType syntax = gdcm::TransferSyntax::ExplicitVRLittleEndian;
    std::string modality = "CT";
    double slope = 1.0;
    double intercept = 0.0;
    // Empty texts are left out of the file.
    std::string thickness = "2";
    std::string pixelSpacing = "0.5\\0.5";
    std::string position = "0\\0\\0";
    std::string orientation = "1\\0\\0\\0\\1\\0";
    std::string sliceLocation = "0";
};

// Writes the slice with GDCM (pixels a smooth ramp); false when GDCM cannot encode it.
bool writeDicomSlice(const std::string& path, const DicomSliceFields& slice);

}  // namespace zendral_fuzz
