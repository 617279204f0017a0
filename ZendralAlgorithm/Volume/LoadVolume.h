#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Volume/VolumeSize.h"

namespace ZendralAlgorithm {

// Turns one folder of single-slice DICOM files into a float volume (x fastest, then
// y, then the slice). Lives for one load; writes "Create LoadVolume Object" and
// "Destroy LoadVolume Object".
class LoadVolume {
public:
    // Element type codes of the loader (not the raw-file dataFormat codes).
    static constexpr int32_t Int8 = 0;
    static constexpr int32_t Uint8 = 1;
    static constexpr int32_t Int16 = 2;
    static constexpr int32_t Uint16 = 3;
    static constexpr int32_t Int32 = 4;
    static constexpr int32_t Uint32 = 5;
    static constexpr int32_t Float32 = 6;
    static constexpr int32_t Float64 = 7;
    static constexpr int32_t NoElementType = -1;

    // How a slice's sort key was found.
    enum class KeySource : int32_t { SliceLocation, ImagePosition, FileOrder };

    // One slice read in the loading stage.
    struct DcmFile {
        const unsigned char* data = nullptr;  // X·Y stored elements of the slice
        double location = 0.0;                // sort key
        double slope = 1.0;
        double intercept = 0.0;
        KeySource keySource = KeySource::FileOrder;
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
                  std::unique_ptr<float[]>& data);

private:
    struct FileResult;

    bool readOverallInformation(const std::string& firstFile);
    bool checkOverallInformation();
    bool readSlices(const std::vector<std::string>& files);
    bool sortAndConvert();
    void useSlicePositionsForSpacing();

    int32_t elementType = NoElementType;
    std::array<int32_t, 3> resolution{0, 0, 0};
    std::array<float, 3> spacing{0.01f, 0.01f, 0.01f};
    std::unique_ptr<float[]> volume;
    double slope = 1.0;
    double intercept = 0.0;

    std::vector<DcmFile> dcmFileVec;

    // The first file's raw values, the reference of the per-file checks.
    uint16_t referenceBits = 0;
    float referenceThickness = 0.0f;
    float referencePixelSpacing = 0.0f;
    // Stored elements of the accepted slices, owned here; dcmFileVec points into them.
    std::vector<std::unique_ptr<unsigned char[]>> rawSlices;
};

// Loads the DICOM series in folder: resolution (X, Y, Z), spacing (x, y, z) in the
// files' units and X·Y·Z floats (stored value × slope + intercept of the first slice).
// On failure the outputs are left untouched.
bool loadDicomSeries(const std::string& folder, VolumeResolution& resolution, std::array<float, 3>& spacing,
                     std::unique_ptr<float[]>& data);

}  // namespace ZendralAlgorithm
