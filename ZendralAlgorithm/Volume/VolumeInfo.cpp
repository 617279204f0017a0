/*
 * Loads the channels of a medical volume into VolumeInfo and places it in the scene.
 * InitializeData releases everything, then runChannelPipeline reads each listed file, adds
 * generated masks, and applies permute, flip, gradient statistics, resize and the noise cubes in
 * that order, measuring statistics and histograms into the report; placeVolume and
 * updateTransforms then derive the box, clip plane and transforms. Arrays live in m_channels,
 * reached through storage(slot); raw pointers and texture handles are copies that bindChannels
 * refreshes after every change. upload puts textures over the host arrays, so release drops the
 * textures first.
 */
#include "Volume/VolumeInfo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "Device/ThreadPool.h"
#include "Utility/Log.h"
#include "Utility/StringUtil.h"
#include "Volume/LoadVolume.h"
#include "Volume/MedicalVolumeDataPreset.h"
#include "Volume/NoiseDraws.h"
#include "Volume/RawVolume.h"
#include "Volume/SeriesGeometry.h"
#include "Volume/VolumeArray.h"

namespace ZendralAlgorithm {

namespace {

// Channels that keep voxels after the load (the gradient magnitude does not).
constexpr int kVoxelSlots[3] = {VolumeInfoView::IntensitySlot, VolumeInfoView::Mask1Slot, VolumeInfoView::Mask2Slot};

std::string formatFloat(float value)
{
    char text[64];
    // %f prints six decimals, so a value as small as 1e-9 shows as 0.000000.
    std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
    return text;
}

Vector3u toVector(const VolumeResolution& r)
{
    return {r[0], r[1], r[2]};
}

// Columns: the patient directions of the volume's x, y and z axes.
Transform patientAxesOf(const PatientFrame& frame)
{
    const auto& a = frame.axes;
    const auto f = [](double v) { return static_cast<float>(v); };
    // Row r holds component r of each axis, so each matrix column is one volume axis in the
    // patient frame.
    return Transform::fromMatrix(Matrix4x4::fromRows(f(a[0].x), f(a[1].x), f(a[2].x), 0, f(a[0].y), f(a[1].y),
                                                     f(a[2].y), 0, f(a[0].z), f(a[1].z), f(a[2].z), 0, 0, 0, 0, 1));
}

Transform viewOf(const std::array<float, 9>& r)
{
    // The nine values fill the upper-left 3 x 3 row by row, with no translation.
    return Transform::fromMatrix(
        Matrix4x4::fromRows(r[0], r[1], r[2], 0, r[3], r[4], r[5], 0, r[6], r[7], r[8], 0, 0, 0, 0, 1));
}

Vector3f reciprocal(const Vector3f& v)
{
    return {1.0f / v.x, 1.0f / v.y, 1.0f / v.z};
}

bool hasZeroComponent(const Vector3u& r)
{
    return r.x == 0 || r.y == 0 || r.z == 0;
}

enum class ReadResult { Loaded, Failed, Unsupported };

// The one place that calls the file readers. A DICOM series and an array also report their
// own resolution, spacing, modality and patient frame; a raw file is read at the given resolution.
ReadResult readVolumeFile(const VolumeFile& file, const std::string& path, const Vector3u& resolution,
                          HostArray<float>& data, VolumeResolution& seriesResolution,
                          std::array<float, 3>& seriesSpacing, DicomSeriesInfo& series)
{
    if (file.fileType == VolumeFile::DicomSeries) {
        // A loader that reports success but leaves data null still counts as a failed read.
        if (!loadDicomSeries(path, seriesResolution, seriesSpacing, data, &series) || !data)
            return ReadResult::Failed;
        return ReadResult::Loaded;
    }
    if (file.fileType == VolumeFile::InMemory) {
        if (!readVolumeArray(*file.array, data))
            return ReadResult::Failed;
        const VolumeArray& array = *file.array;
        // The array reports its own size and spacing like a series, and its frame and modality
        // fill the series fields.
        seriesResolution = array.size;
        seriesSpacing = array.spacing;
        series.frame = array.frame;
        series.modality = array.modality;
        return ReadResult::Loaded;
    }
    if (file.fileType == VolumeFile::RawFile) {
        // A headerless raw file is read at the resolution passed in, and that same resolution is
        // reported back; the spacing is not touched.
        const VolumeResolution r{resolution.x, resolution.y, resolution.z};
        if (!readRawVolume(path, file.dataFormat, r, data) || !data)
            return ReadResult::Failed;
        seriesResolution = r;
        return ReadResult::Loaded;
    }
    // Reached for NoReader, NoFileType or any other fileType value.
    ZLOG_ERROR("Unsupported volume data file type");
    return ReadResult::Unsupported;
}

// Nearest unless the channel's last entry with filterMode 0 or 1 says otherwise;
// masks may also come from generated volumes, walked after the files.
zdl::FilterMode channelFilterMode(const MedicalVolumeDataPreset& preset, VolumeType channel)
{
    // Point when no entry sets 0 or 1; later entries overwrite earlier ones, so files with 1 then
    // 2 give Linear, and 1 then 0 give Point.
    zdl::FilterMode mode = zdl::FilterMode::Point;
    const auto apply = [&mode](int32_t filterMode) {
        if (filterMode == 1)
            mode = zdl::FilterMode::Linear;
        else if (filterMode == 0)
            mode = zdl::FilterMode::Point;
    };
    for (const VolumeFile& file : preset.volumeFile) {
        if (file.VolumeType == channel)
            apply(file.filterMode);
    }
    // Only masks look at generated volumes, walked after the files, so a generated mask's setting
    // overrides a file's.
    if (channel != VolumeType::Intensity) {
        for (const PreGenVolume& generated : preset.preGenVol) {
            if (generated.VolumeType == channel)
                apply(generated.filterMode);
        }
    }
    return mode;
}

zdl::TextureDesc textureDesc(zdl::AddressMode address, zdl::FilterMode filter)
{
    zdl::TextureDesc desc;
    desc.addressMode[0] = desc.addressMode[1] = desc.addressMode[2] = address;
    desc.filterMode = filter;
    desc.readMode = zdl::ReadMode::ElementType;
    // Texture coordinates run over [0, 1] per axis rather than over voxel indices.
    desc.normalizedCoords = true;
    return desc;
}

zdl::Extent3D extentOf(const Vector3u& size)
{
    return {size.x, size.y, size.z};
}

}  // namespace

HostArray<float>& VolumeInfo::storage(int slot)
{
    // slot is expected to be one of the four slot constants; the index is used as given.
    return m_channels[slot];
}

bool& VolumeInfo::present(int slot)
{
    // Any slot other than the first three maps to hasMask2.
    switch (slot) {
    case IntensitySlot: return hasIntensity;
    case GradientSlot: return hasGradientMagnitude;
    case Mask1Slot: return hasMask1;
    default: return hasMask2;
    }
}

void VolumeInfo::bindChannels()
{
    // These pointers copy what the arrays and textures hold, so after any reset, move or texture
    // change they are out of date until this runs again. The gradient slot has no texture bound
    // here.
    intensityData = m_channels[IntensitySlot].get();
    gradientData = m_channels[GradientSlot].get();
    maskData1 = m_channels[Mask1Slot].get();
    maskData2 = m_channels[Mask2Slot].get();
    intensityArray = m_textures[IntensitySlot].array();
    intensityTexture = m_textures[IntensitySlot].texture();
    maskData1Array = m_textures[Mask1Slot].array();
    maskData1Texture = m_textures[Mask1Slot].texture();
    maskData2Array = m_textures[Mask2Slot].array();
    maskData2Texture = m_textures[Mask2Slot].texture();
    for (int level = 0; level < NoiseLevelCount; ++level) {
        noiseArray[level] = m_noise[level].array();
        noiseTexture[level] = m_noise[level].texture();
    }
}

ChannelStatistics VolumeInfo::channelStatistics(int slot) const
{
    switch (slot) {
    case IntensitySlot: return {intensityMin, intensityMax, intensityRange, intensityRangeInv};
    case GradientSlot: return {gradientMin, gradientMax, gradientRange, gradientRangeInv};
    case Mask1Slot: return {maskData1Min, maskData1Max, maskData1Range, maskData1RangeInv};
    default: return {maskData2Min, maskData2Max, maskData2Range, maskData2RangeInv};
    }
}

void VolumeInfo::setChannelStatistics(int slot, const ChannelStatistics& s)
{
    switch (slot) {
    case IntensitySlot:
        intensityMin = s.Min, intensityMax = s.Max, intensityRange = s.Range, intensityRangeInv = s.RangeInv;
        break;
    case GradientSlot:
        gradientMin = s.Min, gradientMax = s.Max, gradientRange = s.Range, gradientRangeInv = s.RangeInv;
        break;
    case Mask1Slot:
        maskData1Min = s.Min, maskData1Max = s.Max, maskData1Range = s.Range, maskData1RangeInv = s.RangeInv;
        break;
    default:
        maskData2Min = s.Min, maskData2Max = s.Max, maskData2Range = s.Range, maskData2RangeInv = s.RangeInv;
        break;
    }
}

bool VolumeInfo::InitializeData(const MedicalVolumeDataPreset& preset, const VolumeLoadSettings& settings,
                                VolumeLoadReport& report, LibcRandom& random)
{
    // Drops the textures, arrays and noise of an earlier load and resets the patient frame, so a
    // load without a series or array keeps identity axes.
    release();
    patientAxes = Transform();
    patientOrigin = {0.0f, 0.0f, 0.0f};
    patientFramed = false;
    if (!preset.volumeFile.empty() || !preset.preGenVol.empty()) {
        // The preset's resolution and spacing are start values; a series or array intensity may
        // replace them during the pipeline.
        resolution = toVector(preset.resolution_load);
        voxelSpacing = Vector3f{preset.voxelPacing_load[0], preset.voxelPacing_load[1], preset.voxelPacing_load[2]} *
                       preset.Scale;
        // A pipeline failure returns before the report's resolution and spacing and the placement
        // are set.
        if (!runChannelPipeline(preset, settings, report, random))
            return false;
        if (hasZeroComponent(resolution)) {
            ZLOG_ERROR("Incorrect resolution after VolumeInfo::InitializeData");
            return false;
        }
        if (!(voxelSpacing.x > 0.0f) || !(voxelSpacing.y > 0.0f) || !(voxelSpacing.z > 0.0f)) {
            ZLOG_ERROR("Incorrect voxelSpacing after VolumeInfo::InitializeData");
            return false;
        }
    } else {
        // With no files and no generated volumes, an empty 20³ grid of 0.5 spacing still gets a
        // box and transforms.
        resolution = {20, 20, 20};
        voxelSpacing = {0.5f, 0.5f, 0.5f};
    }
    report.resolution = VolumeResolution{resolution.x, resolution.y, resolution.z};
    report.voxelSpacing = std::array<float, 3>{voxelSpacing.x, voxelSpacing.y, voxelSpacing.z};
    placeVolume(preset);
    return true;
}

void VolumeInfo::placeClipPlane(const MedicalVolumeDataPreset& preset)
{
    // patientAxes turns volume directions into patient ones (a rotation, maybe a reflection):
    // a patient-frame normal n is A^T n in volume coordinates.
    const Vector3f n{preset.clipPlane[0], preset.clipPlane[1], preset.clipPlane[2]};
    const Matrix4x4& a = patientAxes.m;
    const Vector3f local{a.m[0][0] * n.x + a.m[1][0] * n.y + a.m[2][0] * n.z,
                         a.m[0][1] * n.x + a.m[1][1] * n.y + a.m[2][1] * n.z,
                         a.m[0][2] * n.x + a.m[1][2] * n.y + a.m[2][2] * n.z};
    const float length = std::sqrt(local.x * local.x + local.y * local.y + local.z * local.z);
    // A zero or non-finite normal, or a non-finite offset, turns clipping off.
    clipped = length > 0.0f && std::isfinite(length) && std::isfinite(preset.clipPlane[3]);
    if (!clipped) {
        clipNormal = {0.0f, 0.0f, 0.0f};
        clipOffset = 0.0f;
        return;
    }
    clipNormal = local / length;
    // The offset is taken from the box centre along the unit normal and scaled like the spacing:
    // normal (0, 0, 1), centre z 25, clipPlane[3] 10 and Scale 1 give 35.
    clipOffset = clipNormal.x * center.x + clipNormal.y * center.y + clipNormal.z * center.z +
                 preset.clipPlane[3] * preset.Scale;
}

void VolumeInfo::placeVolume(const MedicalVolumeDataPreset& preset)
{
    resolutionInv = reciprocal(vectorCast<float>(resolution));
    voxelSpacingInv = reciprocal(voxelSpacing);
    // The box is in millimetres and bound values are fractions of the extent: 100 voxels at 0.5 mm
    // give 50 mm, and bounds 0.2 and 0.8 give boxMin 10, boxMax 40 and centre 25.
    const Vector3f extent = vectorCast<float>(resolution) * voxelSpacing;
    boxMin = extent * Vector3f{preset.bound[0][0], preset.bound[0][1], preset.bound[0][2]};
    boxMax = extent * Vector3f{preset.bound[1][0], preset.bound[1][1], preset.bound[1][2]};
    center = (boxMin + boxMax) / 2.0f;
    centerShift = Translate(-center);
    translate = Translate(preset.translation[0], preset.translation[1], preset.translation[2]);
    updateTransforms(preset);
}

bool VolumeInfo::updateTransforms(const MedicalVolumeDataPreset& preset)
{
    placeClipPlane(preset);  // it moves without a new load, as the rotations do
    rotateX = RotateX(preset.rotationX);
    rotateY = RotateY(preset.rotationY);
    namedView = viewOf(preset.viewRotation);
    // Read right to left, as translate is put last for the world: centerShift brings the box
    // centre to the origin, then the patient axes, the named view and the two rotations follow.
    // Both inverses are kept to map back.
    volumeToLocal = rotateX * rotateY * namedView * patientAxes * centerShift;
    localToVolume = inverse(volumeToLocal);
    volumeToWorld = translate * volumeToLocal;
    worldToVolume = inverse(volumeToWorld);
    return true;
}

bool VolumeInfo::runChannelPipeline(const MedicalVolumeDataPreset& preset, const VolumeLoadSettings& settings,
                                    VolumeLoadReport& report, LibcRandom& random)
{
    // Set before any channel is measured, since measureChannel sizes its histogram by binCount.
    binCount = preset.histograms.binCount;
    // Drawn on the side while the channels are read; taken by the last step.
    NoiseDraws noiseDraws(random);

    // Files come first, as a copyIntensity mask needs the intensity already loaded and a generated
    // mask must replace a file mask of its channel.
    if (!loadVolumeFiles(preset, settings, report)) {
        ZLOG_ERROR("Volume file loading error");
        return false;
    }
    if (!generateVolumes(preset))
        return false;
    if (!hasIntensity) {
        ZLOG_WARNING("No Intensity Volume");
        // Without intensity the load still succeeds, but no permute, flip, gradient, resize or
        // noise cube is made.
        return true;
    }

    bool result = true;
    const Vector3i permute{preset.permute[0], preset.permute[1], preset.permute[2]};
    if (permute != Vector3i{0, 1, 2}) {
        ZLOG_INFO("Rotate the volume by preset permute value.");
        for (int slot : kVoxelSlots) {
            HostArray<float>& data = storage(slot);
            // A channel without data is skipped; resolution and spacing are updated only when
            // every channel was permuted.
            if (data && !permuteVolume(data, resolution, permute)) {
                result = false;
                break;
            }
        }
        // Runs even after a failure, as permuteVolume may already have replaced some arrays.
        bindChannels();
        if (result) {
            const Vector3f spacing = voxelSpacing;
            resolution = permutedResolution(resolution, permute);
            // Spacing follows the same axis map as the resolution: with permute (2, 0, 1) the new
            // x spacing is the old z spacing.
            voxelSpacing = {spacing[permute.x], spacing[permute.y], spacing[permute.z]};
            resolutionInv = reciprocal(vectorCast<float>(resolution));
            voxelSpacingInv = reciprocal(voxelSpacing);
            report.resolution = VolumeResolution{resolution.x, resolution.y, resolution.z};
            report.voxelSpacing = std::array<float, 3>{voxelSpacing.x, voxelSpacing.y, voxelSpacing.z};
        }
    }

    if (result && (preset.flip[0] || preset.flip[1] || preset.flip[2])) {
        ZLOG_INFO("Flip the volume by preset flip value.");
        for (int slot : kVoxelSlots) {
            if (present(slot) &&
                !flipVolume(storage(slot).get(), resolution, preset.flip[0], preset.flip[1], preset.flip[2])) {
                result = false;
                break;
            }
        }
    }

    if (result) {
        if (settings.needsGradientMagnitude) {
            // Set before generating, so the report and describe list the gradient even when it
            // fails.
            hasGradientMagnitude = true;
            if (!preset.hasIntensity) {
                ZLOG_ERROR("Without intensity values, GradientMagnitude cannot be generated");
                result = false;
            } else {
                ZLOG_INFO("Generate gradient...");
                // The gradient array lives only long enough to be measured; its statistics and
                // histogram remain, and kVoxelSlots leaves it out of the later steps.
                storage(GradientSlot) = generateGradientMagnitude(intensityData, resolution);
                bindChannels();
                result = gradientData != nullptr && measureChannel(GradientSlot, report);
                storage(GradientSlot).reset();
                bindChannels();
            }
        } else {
            // Without a gradient, samplers still normalise with a fixed range of 0 to 3000.
            setChannelStatistics(GradientSlot, {0.0f, 3000.0f, 3000.0f, 1.0f / 3000.0f});
        }
    }

    if (result) {
        MaxGradientMagnitude = preset.MaxGradientMagnitude;
        if (preset.ResizeScale != 1.0f) {
            ZLOG_INFO("Resize the volume by preset permute value.");
            Vector3u resized{};
            bool valid = true;
            for (int axis = 0; axis < 3; ++axis) {
                // Each new size is the old one times the scale, truncated: 100 at 0.25 gives 25,
                // while 3 at 0.25 gives 0.75 and is refused.
                const float size = static_cast<float>(resolution[axis]) * preset.ResizeScale;
                if (!(size >= 1.0f) || size >= 4294967296.0f)
                    valid = false;
                else
                    resized[axis] = static_cast<uint32_t>(size);
            }
            if (!valid || exceedsMaxVolumeSize({resized.x, resized.y, resized.z})) {
                ZLOG_ERROR("invalid resized resolution in MedicalVolumeDataPreset");
                return false;
            }
            for (int slot : kVoxelSlots) {
                HostArray<float>& data = storage(slot);
                if (data && !resampleVolume(data, resolution, resized)) {
                    result = false;
                    break;
                }
            }
            bindChannels();
            if (result) {
                resolution = resized;
                resolutionInv = reciprocal(vectorCast<float>(resolution));
                if (preset.resizeSpacing) {
                    // Spacing shrinks by the same scale only with resizeSpacing set; otherwise the
                    // physical extent changes with the voxel count.
                    voxelSpacing = voxelSpacing / preset.ResizeScale;
                    voxelSpacingInv = reciprocal(voxelSpacing);
                }
            }
        }
        if (result) {
            std::copy(preset.perturbation.begin(), preset.perturbation.end(), perturbation);
            // The noise cubes are built last and take the draws started at the top.
            result = buildNoiseVolumes(noiseDraws);
        }
    }

    // Each present slot's range reaches the report, even after a failure, with whatever statistics
    // it holds.
    for (int slot = 0; slot < 4; ++slot) {
        if (present(slot)) {
            const ChannelStatistics s = channelStatistics(slot);
            report.minMax[slot] = std::array<float, 2>{s.Min, s.Max};
        }
    }
    return result;
}

bool VolumeInfo::loadVolumeFiles(const MedicalVolumeDataPreset& preset, const VolumeLoadSettings& settings,
                                 VolumeLoadReport& report)
{
    bool result = true;
    // The file index also indexes settings.filePaths; a file beyond that list gets an empty path.
    for (std::size_t index = 0; index < preset.volumeFile.size(); ++index) {
        const VolumeFile& file = preset.volumeFile[index];
        // After a failure the loop stops here, at the next file.
        if (!result)
            break;
        int slot;
        switch (file.VolumeType) {
        case VolumeType::Intensity: slot = IntensitySlot; break;
        case VolumeType::Mask1: slot = Mask1Slot; break;
        case VolumeType::Mask2: slot = Mask2Slot; break;
        // An unknown type is logged and skipped without failing the load.
        default: ZLOG_ERROR("Error Volume Type"); continue;
        }
        // Set before reading, so a channel whose read fails is still marked present.
        present(slot) = true;

        HostArray<float> data;
        VolumeResolution seriesResolution{0, 0, 0};
        std::array<float, 3> seriesSpacing{0.0f, 0.0f, 0.0f};
        DicomSeriesInfo series;
        const std::string path = index < settings.filePaths.size() ? settings.filePaths[index] : std::string();
        const ReadResult read =
            readVolumeFile(file, path, resolution, data, seriesResolution, seriesSpacing, series);
        if (read != ReadResult::Loaded) {
            result = false;
            continue;
        }
        // A series or an array brings its own grid and placement.
        const bool ownGrid = file.fileType == VolumeFile::DicomSeries || file.fileType == VolumeFile::InMemory;
        if (slot == IntensitySlot && ownGrid) {
            // A reported value with any zero component, or a spacing not above zero, is ignored
            // and the current one kept.
            if (seriesResolution[0] != 0 && seriesResolution[1] != 0 && seriesResolution[2] != 0)
                resolution = toVector(seriesResolution);
            if (seriesSpacing[0] > 0.0f && seriesSpacing[1] > 0.0f && seriesSpacing[2] > 0.0f)
                voxelSpacing = Vector3f{seriesSpacing[0], seriesSpacing[1], seriesSpacing[2]} * preset.Scale;
            if (hasZeroComponent(resolution))
                ZLOG_ERROR("Invalid resolution");
            if (!(voxelSpacing.x > 0.0f) || !(voxelSpacing.y > 0.0f) || !(voxelSpacing.z > 0.0f))
                ZLOG_ERROR("Invalid voxelSpacing");
            // Only the intensity sets the patient frame; a frame that is not known leaves
            // patientFramed false.
            patientAxes = patientAxesOf(series.frame);
            patientOrigin = vectorCast<float>(series.frame.origin);
            patientFramed = series.frame.known;
            report.modality = series.modality;
        } else if (ownGrid && toVector(seriesResolution) != resolution) {
            // A mask must line up voxel for voxel with the intensity.
            ZLOG_ERROR(slot == Mask1Slot ? "Mask1 has a different resolution than Intensity"
                                         : "Mask2 has a different resolution than Intensity");
            result = false;
            continue;
        }

        storage(slot) = std::move(data);  // a second file of the same channel replaces the first
        bindChannels();
        // Clamping comes before measuring, so the intensity statistics and histogram describe the
        // clamped values.
        if (slot == IntensitySlot)
            clampVolume(intensityData, resolution, preset.dataClamp[0], preset.dataClamp[1]);
        if (!measureChannel(slot, report))
            result = false;
    }
    return result;
}

bool VolumeInfo::generateVolumes(const MedicalVolumeDataPreset& preset)
{
    // Sized by the current resolution, which by now reflects a series or array intensity.
    const std::size_t count = voxelCount(resolution);
    for (const PreGenVolume& generated : preset.preGenVol) {
        int slot;
        switch (generated.VolumeType) {
        case VolumeType::Mask1: slot = Mask1Slot; break;
        case VolumeType::Mask2: slot = Mask2Slot; break;
        case VolumeType::GradientMagnitude: continue;  // derived later from the intensity
        default: ZLOG_ERROR("Error Volume Type"); continue;
        }
        present(slot) = true;
        HostArray<float> data = allocateHostArray<float>(count);
        if (!data) {
            ZLOG_ERROR("Unable to request sufficient amount of memory!");
            return false;
        }
        // Each task copies or clears one whole z slice of X·Y voxels.
        const std::size_t sliceSize = std::size_t(resolution.x) * resolution.y;
        if (stringEquals(generated.generator, "copyIntensity", false)) {
            if (!intensityData) {
                ZLOG_ERROR(slot == Mask1Slot ? "No Intensity Volume for copying to Mask1"
                                             : "No Intensity Volume for copying to Mask2");
                return false;
            }
            zdl::hostThreadPool().parallelFor(resolution.z, [&](std::size_t z) {
                std::copy_n(intensityData + sliceSize * z, sliceSize, data.get() + sliceSize * z);
            });
            // A copied mask takes the intensity's statistics and is not measured.
            setChannelStatistics(slot, channelStatistics(IntensitySlot));
        } else {
            zdl::hostThreadPool().parallelFor(resolution.z, [&](std::size_t z) {
                std::fill_n(data.get() + sliceSize * z, sliceSize, 0.0f);
            });
            // Only "zero" gets a 0 to 1 range; any other name gives a zero-filled mask whose
            // statistics stay as they were.
            if (stringEquals(generated.generator, "zero", false))
                setChannelStatistics(slot, {0.0f, 1.0f, 1.0f, 1.0f});
        }
        storage(slot) = std::move(data);  // a generated mask replaces a file of the same channel
        bindChannels();
    }
    return true;
}

// Statistics and log histogram of one channel; the histogram goes to the report.
bool VolumeInfo::measureChannel(int slot, VolumeLoadReport& report)
{
    const float* data = storage(slot).get();
    ChannelStatistics stats;
    const bool measured = computeStatistics(data, resolution, stats);
    // Stored even on failure, when they hold Min and Max only.
    setChannelStatistics(slot, stats);
    if (!measured)
        return false;

    HostArray<float> histogram = allocateHostArray<float>(binCount);
    if (!histogram) {
        ZLOG_ERROR("Unable to apply for sufficient memory");
        // A missing histogram does not fail the load; only the statistics are required.
        return true;
    }
    // The largest bin reaches the report even if the copy below fails.
    report.histogramMax[slot] = computeLogHistogram(data, resolution, stats, binCount, histogram.get());
    try {
        report.histogram[slot] = std::vector<float>(histogram.get(), histogram.get() + binCount);
    } catch (const std::bad_alloc&) {
        ZLOG_ERROR("Unable to apply for sufficient memory");
    }
    return true;
}

bool VolumeInfo::buildNoiseVolumes(NoiseDraws& draws)
{
    ZLOG_INFO("Perturbation initialization ...");
    static_assert(NoiseDraws::Levels == NoiseLevelCount);
    bool ok = true;
    // Stops at the first level whose cube or texture fails; later draws are not taken.
    for (int level = 0; level < NoiseLevelCount && ok; ++level) {
        const std::uint32_t edge = NoiseDraws::edgeOf(level);
        const HostArray<float> cube = smoothNoiseVolume(draws.take(level), edge);
        ok = cube && m_noise[level].createFromHost(zdl::ChannelFormat::Float4, {edge, edge, edge}, cube.get(),
                                                   textureDesc(zdl::AddressMode::Wrap, zdl::FilterMode::Linear));
    }
    bindChannels();
    return ok;
}

bool VolumeInfo::upload(const MedicalVolumeDataPreset& preset)
{
    // Set before any texture is made, so it stays true even when one fails.
    onDevice = true;
    const VolumeType types[4] = {VolumeType::Intensity, VolumeType::GradientMagnitude, VolumeType::Mask1,
                                 VolumeType::Mask2};
    bool ok = true;
    for (int slot : kVoxelSlots) {
        // After a failure the remaining channels get no texture.
        if (!ok || !present(slot) || !storage(slot))
            continue;
        // types follows slot order, so types[slot] names the channel whose filter mode is looked
        // up.
        const zdl::TextureDesc desc = textureDesc(zdl::AddressMode::Clamp, channelFilterMode(preset, types[slot]));
        // The channel's host array stays with its texture until release().
        ok = m_textures[slot].createOverHost(zdl::ChannelFormat::Float1, extentOf(resolution), storage(slot).get(), desc);
    }
    bindChannels();
    return ok;
}

void VolumeInfo::releaseHost()
{
    // Clears the presence flags too, so describe and upload treat every channel as absent.
    for (int slot = 0; slot < 4; ++slot) {
        storage(slot).reset();
        present(slot) = false;
    }
}

bool VolumeInfo::release()
{
    // Textures first: on the host backend they read the host arrays.
    for (int slot : kVoxelSlots)
        m_textures[slot].release(false);
    releaseHost();
    bool ok = true;
    for (zdl::DeviceTexture& noise : m_noise)
        ok = noise.release(true) && ok;
    onDevice = false;
    // Refreshes the bound pointers, so the data pointers of the cleared channels read null.
    bindChannels();
    return ok;
}

std::string VolumeInfo::describe() const
{
    std::string text = "VolumeInfo: ";
    // Appends the four statistics of one channel; lead separates it from the channel before.
    const auto four = [&text](const char* lead, const char* name, const ChannelStatistics& s) {
        text += lead;
        text += std::string(name) + "Min[" + formatFloat(s.Min) + "]";
        text += std::string(" ") + name + "Max[" + formatFloat(s.Max) + "]";
        text += std::string(" ") + name + "Range[" + formatFloat(s.Range) + "]";
        text += std::string(" ") + name + "RangeInv[" + formatFloat(s.RangeInv) + "]";
    };
    if (hasIntensity)
        four("", "intensity", channelStatistics(IntensitySlot));
    if (hasGradientMagnitude)
        four("  ", "gradient", channelStatistics(GradientSlot));
    if (hasMask1)
        four("  ", "maskData1", channelStatistics(Mask1Slot));
    if (hasMask2)
        four("  ", "maskData2", channelStatistics(Mask2Slot));
    return text;
}

}  // namespace ZendralAlgorithm
