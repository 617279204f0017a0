#pragma once

#include <cstdint>
#include <string>

#include "Utility/PathType.h"
#include "Volume/VolumeSize.h"
#include "Volume/VolumeType.h"

namespace ZendralAlgorithm {

struct VolumeArray;

// One file that supplies a channel of the medical volume: a headerless raw file,
// a folder holding a DICOM series, or an array held in memory.
class VolumeFile {
public:
    // fileType values
    static constexpr int32_t RawFile = 0;
    static constexpr int32_t DicomSeries = 1;
    static constexpr int32_t NoReader = 2;
    static constexpr int32_t NoFileType = 3;
    static constexpr int32_t InMemory = 4;

    // dataFormat values of a raw file (element type)
    static constexpr int32_t Uint8 = 0;
    static constexpr int32_t Int8 = 1;
    static constexpr int32_t Uint16 = 2;
    static constexpr int32_t Int16 = 3;
    static constexpr int32_t Uint32 = 4;
    static constexpr int32_t Int32 = 5;
    static constexpr int32_t Float32 = 6;
    static constexpr int32_t NoDataFormat = 7;

    ZendralAlgorithm::VolumeType VolumeType = ZendralAlgorithm::VolumeType::Unset;
    // 0 nearest, 1 linear, anything else keeps the mode of the channel's previous entry.
    // Linear by default so that device textures filter like the host's trilinear sampler.
    int32_t filterMode = 1;
    int32_t dataFormat = NoDataFormat;
    int32_t fileType = NoFileType;
    PathType pathType = PathType::None;
    std::string filePath;
    VolumeResolution resolution_load{0, 0, 0};
    std::string dicomFolder;
    // fileType InMemory: the voxels, which the caller keeps alive while the scene is built.
    const VolumeArray* array = nullptr;

    void reset() { *this = VolumeFile(); }

    // Logs the first fault as an error line.
    bool check() const;
};

}  // namespace ZendralAlgorithm
