#include "Volume/DicomImageRead.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace ZendralAlgorithm::dicom {

namespace {

// GDCM takes a multi-frame image's geometry from its functional-group sequences and asserts
// on whatever it does not find whole there. The loader reads the top-level elements only, so
// GDCM gets the file with those sequences moved into a private group, which it skips.
std::string withoutFunctionalGroups(const std::string& path, const PixelHeader& pixels)
{
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (const std::uint64_t at : pixels.functionalGroupTags) {
        if (at + 2 <= bytes.size())
            bytes[at + (pixels.bigEndian ? 1 : 0)] = 0x01;  // group 5200 becomes 5201
    }
    return bytes;
}

}  // namespace

bool readDicomImage(gdcm::ImageReader& reader, const std::string& path, const PixelHeader& pixels)
{
    std::istringstream stream;
    if (pixels.functionalGroupTags.empty()) {
        reader.SetFileName(path.c_str());
    } else {
        stream.str(withoutFunctionalGroups(path, pixels));
        reader.SetStream(stream);
    }
    try {
        return reader.Read();
    } catch (...) {
        return false;
    }
}

}  // namespace ZendralAlgorithm::dicom
