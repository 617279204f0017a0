// The bytes as the second slice of a series whose first slice is valid: the first file
// sets the series' size, type and spacing, so the per-file checks, the slice sorting and
// the stacking run on the damaged one.
#include "DicomSlice.h"
#include "FuzzSupport.h"

namespace zendral_fuzz {

int dicomSeries(const uint8_t* data, std::size_t size)
{
    static const std::string folder = [] {
        const std::string path = scratchSubfolder("dicom_series");
        // The seeds are this slice moved 2 mm along z, in several transfer syntaxes.
        if (!writeDicomSlice(path + "/a.dcm", DicomSliceFields{}))
            fail("GDCM cannot write the first slice of the series");
        return path;
    }();
    writeFile(folder + "/b.dcm", data, size);
    loadDicomFolder(folder);
    return 0;
}

}  // namespace zendral_fuzz

ZENDRAL_FUZZ_TARGET(zendral_fuzz::dicomSeries)
