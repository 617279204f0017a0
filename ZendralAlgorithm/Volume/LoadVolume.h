#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Utility/HostArray.h"
#include "Utility/Vector3.h"
#include "Volume/DicomPixels.h"
#include "Volume/SeriesGeometry.h"
#include "Volume/VolumeSize.h"

namespace ZendralAlgorithm {

namespace dicom {
struct SliceRead;
}  // namespace dicom

// What a series says about itself beyond its voxels.
struct DicomSeriesInfo {
    std::string modality;  // Modality (0008,0060) of the reference file, e.g. "CT" or "MR"
    PatientFrame frame;    // where the loaded grid lies in the patient frame
};

// Turns one folder of single-slice DICOM files into a float volume (x fastest, then
// y, then the slice). Lives for one load; writes "Create LoadVolume Object" and
// "Destroy LoadVolume Object".
class LoadVolume {
public:
    // How a slice's sort key was found.
    enum class KeySource : int32_t { SliceLocation, ImagePosition, FileOrder };

    // One slice read in the loading stage.
    struct DcmFile {
        const unsigned char* data = nullptr;  // X·Y stored elements of the slice
        double location = 0.0;                // sort key
        double slope = 1.0;
        double intercept = 0.0;
        KeySource keySource = KeySource::FileOrder;
        std::optional<Vector3d> position;  // Image Position (Patient)
        std::optional<dicom::PaddingRange> padding;
        bool monochrome1 = false;
    };

    LoadVolume();
    ~LoadVolume();
    LoadVolume(const LoadVolume&) = delete;
    LoadVolume& operator=(const LoadVolume&) = delete;

    // Lists the folder's ".dcm" files and runs the five stages. False after the first
    // fatal error line.
    bool load(const std::string& folder);

    // Gives the caller the volume, its resolution and spacing after a successful load;
    // on failure the outputs stay untouched.
    bool handOver(bool loaded, VolumeResolution& resolution, std::array<float, 3>& spacing,
                  std::unique_ptr<float[]>& data, DicomSeriesInfo* info = nullptr);

private:
    bool readOverallInformation(const std::string& file);
    bool checkOverallInformation();
    bool readSlices(const std::vector<std::string>& files, std::vector<dicom::SliceRead>& results);
    bool sortAndConvert();
    bool convert(const std::vector<std::size_t>& slices);
    void placeByPositions(const StackPlan& plan);
    void resample(const StackPlan& plan);
    void useSlicePositionsForSpacing();

    int32_t elementType = dicom::ElementType::None;
    std::array<int32_t, 3> resolution{0, 0, 0};
    std::array<float, 3> spacing{0.01f, 0.01f, 0.01f};
    HostArray<float> volume;
    double slope = 1.0;
    double intercept = 0.0;

    std::vector<DcmFile> dcmFileVec;

    // The reference file's raw values, the reference of the per-file checks.
    uint16_t referenceBits = 0;
    float referenceThickness = 0.0f;
    std::array<float, 2> referencePixelSpacing{0.0f, 0.0f};  // row spacing, column spacing
    std::optional<std::array<double, 6>> orientation;       // Image Orientation (Patient) of the series
    DicomSeriesInfo info;
    // Stored elements of the accepted slices, owned here; dcmFileVec points into them.
    std::vector<std::unique_ptr<unsigned char[]>> rawSlices;
};

// Loads the DICOM series in folder: resolution (X, Y, Z), spacing (x, y, z) in the
// files' units and X·Y·Z floats (stored value × the slice's own slope + intercept; padding
// as the lowest other value; MONOCHROME1 turned so that larger is brighter),
// and, when asked, the modality and the grid's place in the patient frame.
// On failure the outputs are left untouched.
bool loadDicomSeries(const std::string& folder, VolumeResolution& resolution, std::array<float, 3>& spacing,
                     std::unique_ptr<float[]>& data, DicomSeriesInfo* info = nullptr);

}  // namespace ZendralAlgorithm
