#pragma once

#include <string>

#include <gdcmImageReader.h>

#include "Volume/DicomStructure.h"

namespace ZendralAlgorithm::dicom {

// GDCM's image read of a file whose structure walk is complete and whose pixel module
// passed the checks before decoding; false when GDCM cannot read it.
bool readDicomImage(gdcm::ImageReader& reader, const std::string& path, const PixelHeader& pixels);

}  // namespace ZendralAlgorithm::dicom
