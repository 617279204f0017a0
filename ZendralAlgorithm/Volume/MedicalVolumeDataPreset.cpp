/*
 * Builds, resets and checks the description of the scene's volume. The constructor sets the
 * histogram bin count once and then runs reset, which writes the default values back but leaves
 * the bin count and the loaded resolution and spacing as they were. check runs in a fixed order.
 * First resolutions are reconciled, which may write resolution_load fields. Then each file and
 * generated volume checks itself, then the spacing and the other settings are checked, and last
 * the channel counts set the four presence flags. A failing step logs one error line and ends the
 * check with false.
 */
#include "Volume/MedicalVolumeDataPreset.h"

#include <algorithm>
#include <cstdio>

#include "Utility/Log.h"
#include "Utility/StringUtil.h"

namespace ZendralAlgorithm {

MedicalVolumeDataPreset::MedicalVolumeDataPreset()
{
    ZLOG_INFO("Create MedicalVolumeDataPreset Object");
    // reset never touches binCount, so this is the only place the constructor sets it.
    histograms.binCount = 256;
    reset();
}

MedicalVolumeDataPreset::~MedicalVolumeDataPreset()
{
    ZLOG_INFO("Destroy MedicalVolumeDataPreset Object");
    histograms.clear();
}

void MedicalVolumeDataPreset::reset()
{
    volumeFile.clear();
    preGenVol.clear();
    hasIntensity = hasGradientMagnitude = hasMask1 = hasMask2 = false;
    histograms.clear();
    intensityMinMax = gradientMinMax = maskData1MinMax = maskData2MinMax = {0.0f, 0.0f};
    octree.reset();
    // resolution_load and voxelPacing_load go back to their defaults here, unlike resolution and
    // voxelSpacing, which keep what the last load wrote.
    resolution_load = {0, 0, 0};
    voxelPacing_load = {0.5f, 0.5f, 0.5f};
    Scale = 0.1f;
    ResizeScale = 1.0f;
    resizeSpacing = true;
    MaxGradientMagnitude = 2000.0f;
    structure = "Texture3D";
    traversal = "Traversal_Voxel";
    deviceSetting = 0;
    deviceValue = 4.0f;
    dataClamp = {-2000.0f, 3000.0f};
    permute = {0, 1, 2};
    flip = {false, false, false};
    rotationX = 0.0f;
    rotationY = 0.0f;
    viewRotation = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    translation = {0.0f, 0.0f, 0.0f};
    // The full extent; checkSettings requires 0 <= lower < upper <= 1 on each axis.
    bound = {{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}}};
    perturbation = {0.0f, 0.0f, 0.0f, 0.0f};
}

// The presence flags are not cleared here, so they still describe the dropped sources until check
// runs again.
void MedicalVolumeDataPreset::release()
{
    volumeFile.clear();
    preGenVol.clear();
}

bool MedicalVolumeDataPreset::check()
{
    // Resolutions are reconciled only when at least one source exists; the spacing checks below
    // run either way.
    if (!volumeFile.empty() || !preGenVol.empty()) {
        if (!checkResolutions())
            return false;
    }

    // Each source checks itself after resolutions are filled in, so a raw file left at (0, 0, 0)
    // already holds the overall value when it is checked.
    for (std::size_t i = 0; i < volumeFile.size(); ++i) {
        if (!volumeFile[i].check()) {
            ZLOG_ERROR("invalid volumeFile[" + std::to_string(i) + "] in MedicalVolumeDataPreset");
            return false;
        }
    }
    for (std::size_t i = 0; i < preGenVol.size(); ++i) {
        if (!preGenVol[i].check()) {
            ZLOG_ERROR("invalid preGenVol[" + std::to_string(i) + "] in MedicalVolumeDataPreset");
            return false;
        }
    }

    // Only DICOM series carry their own spacing.
    const bool allRaw = std::all_of(volumeFile.begin(), volumeFile.end(),
                                    [](const VolumeFile& f) { return f.fileType == VolumeFile::RawFile; });
    const bool zeroSpacing = voxelPacing_load[0] == 0.0f || voxelPacing_load[1] == 0.0f || voxelPacing_load[2] == 0.0f;
    // The range test comes before the all-raw test, so an out-of-range axis is reported ahead of a
    // zero one; the loop stops at the first failing axis.
    for (const float spacing : voxelPacing_load) {
        if (!usableSpacing(spacing)) {
            char text[128];
            std::snprintf(text, sizeof(text), "voxelPacing_load %g mm is not a usable spacing (0, or %g to %g mm)",
                          static_cast<double>(spacing), MinVoxelSpacingMm, MaxVoxelSpacingMm);
            ZLOG_ERROR(std::string(text) + ", MedicalVolumeDataPreset");
            return false;
        }
    }
    // A zero axis is accepted only when some file is not raw. For example, (0.5, 0, 0.5) passes
    // with a DICOM file in the list. std::all_of is true on an empty list, so with no volume files
    // a zero axis also fails here.
    if (allRaw && zeroSpacing) {
        ZLOG_ERROR(
            "If all of them are raw files, voxelPacing_load must provide valid initialization values, "
            "MedicalVolumeDataPreset");
        return false;
    }

    if (!volumeFile.empty() || !preGenVol.empty()) {
        if (!checkSettings())
            return false;
    }

    // Runs only when every check above passed, so after a failure the presence flags keep their
    // earlier values.
    countChannels();
    return true;
}

// Makes raw files and generated volumes agree with the overall resolution_load,
// filling in the ones left at (0, 0, 0).
bool MedicalVolumeDataPreset::checkResolutions()
{
    const auto isRaw = [](const VolumeFile& f) { return f.fileType == VolumeFile::RawFile; };

    // A partly zero overall resolution, such as (256, 0, 256), matches neither branch, so nothing
    // is filled in or compared.
    if (!hasZeroDimension(resolution_load)) {
        for (VolumeFile& file : volumeFile) {
            // Only raw files take part; other file types keep whatever resolution_load they have.
            if (!isRaw(file))
                continue;
            if (isZeroResolution(file.resolution_load))
                file.resolution_load = resolution_load;
            if (file.resolution_load != resolution_load) {
                ZLOG_ERROR("volumeFile[i].resolution_load is inconsistent with the overall resolution_load");
                return false;
            }
        }
        // Every generated volume takes part, whatever its type.
        for (PreGenVolume& generated : preGenVol) {
            if (isZeroResolution(generated.resolution_load))
                generated.resolution_load = resolution_load;
            if (generated.resolution_load != resolution_load) {
                ZLOG_ERROR("preGenVol[i].resolution_load is inconsistent with the overall resolution_load");
                return false;
            }
        }
    } else if (isZeroResolution(resolution_load)) {
        // The overall resolution comes from the raw files; the last one that gives one wins.
        for (const VolumeFile& file : volumeFile) {
            // This branch does not fill in zero files. Raw files (128, 128, 64) and (0, 0, 0) give
            // an overall (128, 128, 64), and the second loop then rejects the zero one. When every
            // raw file is zero, all compare equal and the check passes. Generated volumes are not
            // compared here.
            if (isRaw(file) && !isZeroResolution(file.resolution_load))
                resolution_load = file.resolution_load;
        }
        for (const VolumeFile& file : volumeFile) {
            if (isRaw(file) && file.resolution_load != resolution_load) {
                ZLOG_ERROR("volumeFile[i].resolution_load is inconsistent with the overall resolution_load");
                return false;
            }
        }
    }
    return true;
}

bool MedicalVolumeDataPreset::checkSettings() const
{
    // Only structure is validated. Traversal is not checked, and MedicalVolume::init maps an
    // unknown traversal to 0.
    if (indexOfIgnoringCase(structure, {"Texture3D", "Octree"}) < 0) {
        ZLOG_ERROR("invalid structure in MedicalVolumeDataPreset");
        return false;
    }
    // Equal limits fail too, so the clamp range always has a positive width.
    if (dataClamp[0] >= dataClamp[1]) {
        ZLOG_ERROR("invalid dataClamp range in MedicalVolumeDataPreset");
        return false;
    }
    if (MaxGradientMagnitude <= 0.0f) {
        ZLOG_ERROR("invalid MaxGradientMagnitude in MedicalVolumeDataPreset");
        return false;
    }
    if (ResizeScale <= 0.0f) {
        ZLOG_ERROR("invalid ResizeScale in MedicalVolumeDataPreset");
        return false;
    }
    if (Scale <= 0.0f) {
        ZLOG_ERROR("invalid Scale in MedicalVolumeDataPreset");
        return false;
    }

    const std::array<float, 3>& lower = bound[0];
    const std::array<float, 3>& upper = bound[1];
    for (int axis = 0; axis < 3; ++axis) {
        // For example, lower 0.2 with upper 0.2 fails on that axis, while lower 0 with upper 1 is
        // the whole extent.
        if (lower[axis] >= upper[axis] || lower[axis] < 0.0f || upper[axis] > 1.0f) {
            ZLOG_ERROR("invalid bound in MedicalVolumeDataPreset");
            return false;
        }
    }

    const auto axisIndex = [](int32_t a) { return a >= 0 && a <= 2; };
    // Each entry must lie in 0..2 and no two may be equal: {2, 0, 1} passes, {0, 0, 2} fails.
    const bool permuteValid = axisIndex(permute[0]) && axisIndex(permute[1]) && axisIndex(permute[2]) &&
                              permute[0] != permute[1] && permute[0] != permute[2] && permute[1] != permute[2];
    if (!permuteValid) {
        ZLOG_ERROR("invalid permute in MedicalVolumeDataPreset");
        return false;
    }

    if (!octree.check()) {
        ZLOG_ERROR("invalid octree in MedicalVolumeDataPreset");
        return false;
    }
    return true;
}

// A channel is present when exactly one source supplies it; wrong counts are
// reported but do not fail the check.
void MedicalVolumeDataPreset::countChannels()
{
    // Intensity is counted only from volumeFile and gradient magnitude only from preGenVol; masks
    // are counted from both, and any other type is ignored.
    int intensity = 0, gradient = 0, mask1 = 0, mask2 = 0;
    for (const VolumeFile& file : volumeFile) {
        switch (file.VolumeType) {
        case VolumeType::Intensity: ++intensity; break;
        case VolumeType::Mask1: ++mask1; break;
        case VolumeType::Mask2: ++mask2; break;
        default: break;
        }
    }
    for (const PreGenVolume& generated : preGenVol) {
        switch (generated.VolumeType) {
        case VolumeType::GradientMagnitude: ++gradient; break;
        case VolumeType::Mask1: ++mask1; break;
        case VolumeType::Mask2: ++mask2; break;
        default: break;
        }
    }

    // Two Intensity files log an error and leave hasIntensity false, so the channel counts as
    // absent rather than one file being picked.
    hasIntensity = intensity == 1;
    if (intensity > 1)
        ZLOG_ERROR("Too many Intensity data files");
    hasGradientMagnitude = gradient == 1;
    if (gradient > 1)
        ZLOG_ERROR("Too many GradientMagnitude data defined");
    // Only reported: hasGradientMagnitude stays set.
    if (hasGradientMagnitude && !hasIntensity)
        ZLOG_ERROR("Without intensity values, GradientMagnitude cannot be generated");
    hasMask1 = mask1 == 1;
    if (mask1 > 1)
        ZLOG_ERROR("Too many Mask1 data defined");
    hasMask2 = mask2 == 1;
    if (mask2 > 1)
        ZLOG_ERROR("Too many Mask2 data defined");
}

}  // namespace ZendralAlgorithm
