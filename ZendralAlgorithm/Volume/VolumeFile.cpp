#include "Volume/VolumeFile.h"

#include "Utility/Log.h"

namespace ZendralAlgorithm {

bool VolumeFile::check() const
{
    // The gradient magnitude is always derived, never read from a file.
    if (static_cast<int32_t>(VolumeType) > 3 || VolumeType == ZendralAlgorithm::VolumeType::GradientMagnitude) {
        ZLOG_ERROR("Invalid VolumeType");
        return false;
    }
    if (fileType == NoFileType) {
        ZLOG_ERROR("fileType cannot be none");
        return false;
    }
    if (pathType == PathType::None) {
        ZLOG_ERROR("pathType cannot be none");
        return false;
    }
    if (fileType == InMemory && array == nullptr) {
        ZLOG_ERROR("An in-memory volume file has no array");
        return false;
    }
    // A DICOM series and an array bring their own resolution and element type.
    if (fileType != RawFile)
        return true;
    if (const char* fault = resolutionLoadFault(resolution_load)) {
        ZLOG_ERROR(fault);
        return false;
    }
    if (dataFormat == NoDataFormat) {
        ZLOG_ERROR("dataFormat cannot be none");
        return false;
    }
    return true;
}

}  // namespace ZendralAlgorithm
