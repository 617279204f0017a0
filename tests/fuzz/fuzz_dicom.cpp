// One file of any bytes as the only slice of a DICOM folder: GDCM's parser and codecs,
// the loader's header checks and pixel stages.
#include "FuzzSupport.h"

namespace zendral_fuzz {

int dicom(const uint8_t* data, std::size_t size)
{
    static const std::string folder = scratchSubfolder("dicom");
    writeFile(folder + "/input.dcm", data, size);
    loadDicomFolder(folder);
    return 0;
}

}  // namespace zendral_fuzz

ZENDRAL_FUZZ_TARGET(zendral_fuzz::dicom)
