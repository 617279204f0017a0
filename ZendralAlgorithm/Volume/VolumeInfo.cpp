#include "Volume/VolumeInfo.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "DataMapper/DataMapperCheck.h"
#include "Device/DeviceApi.h"
#include "Device/ThreadPool.h"
#include "Scene/ScenePreset.h"
#include "Utility/Log.h"
#include "Utility/StringUtil.h"
#include "Volume/LoadVolume.h"
#include "Volume/MedicalVolumeDataPreset.h"
#include "Volume/NoiseDraws.h"
#include "Volume/RawVolume.h"
#include "Volume/SeriesGeometry.h"

namespace ZendralAlgorithm {

namespace {

constexpr int kIntensitySlot = 0;
constexpr int kGradientSlot = 1;
constexpr int kMask1Slot = 2;
constexpr int kMask2Slot = 3;
// Channels that keep voxels after the load (the gradient magnitude does not).
constexpr int kVoxelSlots[3] = {kIntensitySlot, kMask1Slot, kMask2Slot};

std::string formatFloat(float value)
{
    char text[64];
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
    return Transform::fromMatrix(Matrix4x4::fromRows(f(a[0].x), f(a[1].x), f(a[2].x), 0, f(a[0].y), f(a[1].y),
                                                     f(a[2].y), 0, f(a[0].z), f(a[1].z), f(a[2].z), 0, 0, 0, 0, 1));
}

Transform viewOf(const std::array<float, 9>& r)
{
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

// The one place that calls the file readers. A DICOM series also reports its own
// resolution, spacing, modality and patient frame; a raw file is read at the given resolution.
ReadResult readVolumeFile(const ScenePreset& scene, const VolumeFile& file, const Vector3u& resolution,
                          std::unique_ptr<float[]>& data, VolumeResolution& seriesResolution,
                          std::array<float, 3>& seriesSpacing, DicomSeriesInfo& series)
{
    if (file.fileType == VolumeFile::DicomSeries) {
        const std::string folder = scene.getFormattedFilePath(file.pathType, file.dicomFolder);
        if (!loadDicomSeries(folder, seriesResolution, seriesSpacing, data, &series) || !data)
            return ReadResult::Failed;
        return ReadResult::Loaded;
    }
    if (file.fileType == VolumeFile::RawFile) {
        const std::string path = scene.getFormattedFilePath(file.pathType, file.filePath);
        const VolumeResolution r{resolution.x, resolution.y, resolution.z};
        if (!readRawVolume(path, file.dataFormat, r, data) || !data)
            return ReadResult::Failed;
        seriesResolution = r;
        return ReadResult::Loaded;
    }
    ZLOG_ERROR("Unsupported volume data file type");
    return ReadResult::Unsupported;
}

// Nearest unless the channel's last entry with filterMode 0 or 1 says otherwise;
// masks may also come from generated volumes, walked after the files.
zdl::FilterMode channelFilterMode(const MedicalVolumeDataPreset& preset, VolumeType channel)
{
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
    if (channel != VolumeType::Intensity) {
        for (const PreGenVolume& generated : preset.preGenVol) {
            if (generated.VolumeType == channel)
                apply(generated.filterMode);
        }
    }
    return mode;
}

// A 3-D float texture (one or four components) over an array filled from host memory.
bool uploadTexture(const float* data, zdl::ChannelFormat format, const Vector3u& extent, const zdl::TextureDesc& desc,
                   zdl::DeviceArray& array, zdl::TextureObject& texture)
{
    const zdl::Extent3D size{extent.x, extent.y, extent.z};
    zdl::Status status = zdl::malloc3DArray(&array, format, size);
    if (!status.ok()) {
        array = nullptr;
        ZLOG_ERROR(std::string("Cuda memory error: ") + zdl::getErrorString(status));
        return false;
    }
    status = zdl::createTextureObject(&texture, array, desc);
    if (!status.ok()) {
        texture = 0;
        ZLOG_ERROR(std::string("Cuda memory error: ") + zdl::getErrorString(status));
        return false;
    }
    zdl::Memcpy3DToArrayParams copy;
    copy.source = data;
    copy.sourcePitch = std::size_t(extent.x) * zdl::elementSize(format);
    copy.sourceRowsPerSlice = extent.y;
    copy.destination = array;
    copy.extent = size;
    copy.kind = zdl::CopyKind::HostToDevice;
    status = zdl::memcpy3DToArray(copy);
    if (!status.ok()) {
        ZLOG_ERROR(std::string("Cuda memcpy error: ") + zdl::getErrorString(status));
        return false;
    }
    return true;
}

zdl::TextureDesc textureDesc(zdl::AddressMode address, zdl::FilterMode filter)
{
    zdl::TextureDesc desc;
    desc.addressMode[0] = desc.addressMode[1] = desc.addressMode[2] = address;
    desc.filterMode = filter;
    desc.readMode = zdl::ReadMode::ElementType;
    desc.normalizedCoords = true;
    return desc;
}

// Frees a texture and its array; failures are reported only when asked.
bool freeTexture(zdl::DeviceArray& array, zdl::TextureObject& texture, bool report)
{
    bool ok = true;
    if (texture != 0) {
        const zdl::Status status = zdl::destroyTextureObject(texture);
        if (!status.ok() && report) {
            ZLOG_ERROR(std::string("Cuda memory error: ") + zdl::getErrorString(status));
            ok = false;
        }
        texture = 0;
    }
    if (array) {
        const zdl::Status status = zdl::freeArray(array);
        if (!status.ok() && report) {
            ZLOG_ERROR(std::string("Cuda memory error: ") + zdl::getErrorString(status));
            ok = false;
        }
        array = nullptr;
    }
    return ok;
}

}  // namespace

float*& VolumeInfo::channelData(int slot)
{
    switch (slot) {
    case kIntensitySlot: return intensityData;
    case kGradientSlot: return gradientData;
    case kMask1Slot: return maskData1;
    default: return maskData2;
    }
}

bool& VolumeInfo::channelPresent(int slot)
{
    switch (slot) {
    case kIntensitySlot: return hasIntensity;
    case kGradientSlot: return hasGradientMagnitude;
    case kMask1Slot: return hasMask1;
    default: return hasMask2;
    }
}

ChannelStatistics VolumeInfo::channelStatistics(int slot) const
{
    switch (slot) {
    case kIntensitySlot: return {intensityMin, intensityMax, intensityRange, intensityRangeInv};
    case kGradientSlot: return {gradientMin, gradientMax, gradientRange, gradientRangeInv};
    case kMask1Slot: return {maskData1Min, maskData1Max, maskData1Range, maskData1RangeInv};
    default: return {maskData2Min, maskData2Max, maskData2Range, maskData2RangeInv};
    }
}

void VolumeInfo::setChannelStatistics(int slot, const ChannelStatistics& s)
{
    switch (slot) {
    case kIntensitySlot:
        intensityMin = s.Min, intensityMax = s.Max, intensityRange = s.Range, intensityRangeInv = s.RangeInv;
        break;
    case kGradientSlot:
        gradientMin = s.Min, gradientMax = s.Max, gradientRange = s.Range, gradientRangeInv = s.RangeInv;
        break;
    case kMask1Slot:
        maskData1Min = s.Min, maskData1Max = s.Max, maskData1Range = s.Range, maskData1RangeInv = s.RangeInv;
        break;
    default:
        maskData2Min = s.Min, maskData2Max = s.Max, maskData2Range = s.Range, maskData2RangeInv = s.RangeInv;
        break;
    }
}

bool VolumeInfo::InitializeData(const ScenePreset& scene, MedicalVolumeDataPreset& outputs)
{
    release();
    patientAxes = Transform();
    patientOrigin = {0.0f, 0.0f, 0.0f};
    patientFramed = false;
    outputs.modality.clear();
    const MedicalVolumeDataPreset& preset = scene.volume;
    if (!preset.volumeFile.empty() || !preset.preGenVol.empty()) {
        resolution = toVector(preset.resolution_load);
        voxelSpacing = Vector3f{preset.voxelPacing_load[0], preset.voxelPacing_load[1], preset.voxelPacing_load[2]} *
                       preset.Scale;
        if (!runChannelPipeline(scene, outputs))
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
        resolution = {20, 20, 20};
        voxelSpacing = {0.5f, 0.5f, 0.5f};
    }
    outputs.resolution = {resolution.x, resolution.y, resolution.z};
    outputs.voxelSpacing = {voxelSpacing.x, voxelSpacing.y, voxelSpacing.z};
    placeVolume(preset);
    return true;
}

void VolumeInfo::placeVolume(const MedicalVolumeDataPreset& preset)
{
    resolutionInv = reciprocal(vectorCast<float>(resolution));
    voxelSpacingInv = reciprocal(voxelSpacing);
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
    rotateX = RotateX(preset.rotationX);
    rotateY = RotateY(preset.rotationY);
    view = viewOf(preset.viewRotation);
    volumeToLocal = rotateX * rotateY * view * patientAxes * centerShift;
    localToVolume = inverse(volumeToLocal);
    volumeToWorld = translate * volumeToLocal;
    worldToVolume = inverse(volumeToWorld);
    return true;
}

bool VolumeInfo::runChannelPipeline(const ScenePreset& scene, MedicalVolumeDataPreset& outputs)
{
    const MedicalVolumeDataPreset& preset = scene.volume;
    binCount = preset.histograms.binCount;
    // Drawn on the side while the channels are read; taken by the last step.
    NoiseDraws noiseDraws;

    if (!loadVolumeFiles(scene, outputs)) {
        ZLOG_ERROR("Volume file loading error");
        return false;
    }
    if (!generateVolumes(preset))
        return false;
    if (!hasIntensity) {
        ZLOG_WARNING("No Intensity Volume");
        return true;
    }

    bool result = true;
    const Vector3i permute{preset.permute[0], preset.permute[1], preset.permute[2]};
    if (permute != Vector3i{0, 1, 2}) {
        ZLOG_INFO("Rotate the volume by preset permute value.");
        for (int slot : kVoxelSlots) {
            float*& data = channelData(slot);
            if (data && !permuteVolume(data, resolution, permute)) {
                result = false;
                break;
            }
        }
        if (result) {
            const Vector3f spacing = voxelSpacing;
            resolution = permutedResolution(resolution, permute);
            voxelSpacing = {spacing[permute.x], spacing[permute.y], spacing[permute.z]};
            resolutionInv = reciprocal(vectorCast<float>(resolution));
            voxelSpacingInv = reciprocal(voxelSpacing);
            outputs.resolution = {resolution.x, resolution.y, resolution.z};
            outputs.voxelSpacing = {voxelSpacing.x, voxelSpacing.y, voxelSpacing.z};
        }
    }

    if (result && (preset.flip[0] || preset.flip[1] || preset.flip[2])) {
        ZLOG_INFO("Flip the volume by preset flip value.");
        for (int slot : kVoxelSlots) {
            if (channelPresent(slot) && !flipVolume(channelData(slot), resolution, preset.flip[0], preset.flip[1],
                                                    preset.flip[2])) {
                result = false;
                break;
            }
        }
    }

    if (result) {
        const bool generatedGradient =
            std::any_of(preset.preGenVol.begin(), preset.preGenVol.end(),
                        [](const PreGenVolume& g) { return g.VolumeType == VolumeType::GradientMagnitude; });
        if (needsGradientMagnitude(scene.dataMapper, generatedGradient)) {
            hasGradientMagnitude = true;
            if (!preset.hasIntensity) {
                ZLOG_ERROR("Without intensity values, GradientMagnitude cannot be generated");
                result = false;
            } else {
                ZLOG_INFO("Generate gradient...");
                gradientData = generateGradientMagnitude(intensityData, resolution);
                result = gradientData != nullptr && measureChannel(kGradientSlot, outputs);
                delete[] gradientData;
                gradientData = nullptr;
            }
        } else {
            setChannelStatistics(kGradientSlot, {0.0f, 3000.0f, 3000.0f, 1.0f / 3000.0f});
        }
    }

    if (result) {
        MaxGradientMagnitude = preset.MaxGradientMagnitude;
        if (preset.ResizeScale != 1.0f) {
            ZLOG_INFO("Resize the volume by preset permute value.");
            Vector3u resized{};
            bool valid = true;
            for (int axis = 0; axis < 3; ++axis) {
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
                float*& data = channelData(slot);
                if (data && !resampleVolume(data, resolution, resized)) {
                    result = false;
                    break;
                }
            }
            if (result) {
                resolution = resized;
                resolutionInv = reciprocal(vectorCast<float>(resolution));
                if (preset.resizeSpacing) {
                    voxelSpacing = voxelSpacing / preset.ResizeScale;
                    voxelSpacingInv = reciprocal(voxelSpacing);
                }
            }
        }
        if (result) {
            std::copy(preset.perturbation.begin(), preset.perturbation.end(), perturbation);
            result = buildNoiseVolumes(noiseDraws);
        }
    }

    if (hasIntensity)
        outputs.intensityMinMax = {intensityMin, intensityMax};
    if (hasGradientMagnitude)
        outputs.gradientMinMax = {gradientMin, gradientMax};
    if (hasMask1)
        outputs.maskData1MinMax = {maskData1Min, maskData1Max};
    if (hasMask2)
        outputs.maskData2MinMax = {maskData2Min, maskData2Max};
    return result;
}

bool VolumeInfo::loadVolumeFiles(const ScenePreset& scene, MedicalVolumeDataPreset& outputs)
{
    const MedicalVolumeDataPreset& preset = scene.volume;
    bool result = true;
    for (const VolumeFile& file : preset.volumeFile) {
        if (!result)
            break;
        int slot;
        switch (file.VolumeType) {
        case VolumeType::Intensity: slot = kIntensitySlot; break;
        case VolumeType::Mask1: slot = kMask1Slot; break;
        case VolumeType::Mask2: slot = kMask2Slot; break;
        default: ZLOG_ERROR("Error Volume Type"); continue;
        }
        channelPresent(slot) = true;

        std::unique_ptr<float[]> data;
        VolumeResolution seriesResolution{0, 0, 0};
        std::array<float, 3> seriesSpacing{0.0f, 0.0f, 0.0f};
        DicomSeriesInfo series;
        const ReadResult read =
            readVolumeFile(scene, file, resolution, data, seriesResolution, seriesSpacing, series);
        if (read != ReadResult::Loaded) {
            result = false;
            continue;
        }
        const bool dicom = file.fileType == VolumeFile::DicomSeries;
        if (slot == kIntensitySlot && dicom) {
            if (seriesResolution[0] != 0 && seriesResolution[1] != 0 && seriesResolution[2] != 0)
                resolution = toVector(seriesResolution);
            if (seriesSpacing[0] > 0.0f && seriesSpacing[1] > 0.0f && seriesSpacing[2] > 0.0f)
                voxelSpacing = Vector3f{seriesSpacing[0], seriesSpacing[1], seriesSpacing[2]} * preset.Scale;
            if (hasZeroComponent(resolution))
                ZLOG_ERROR("Invalid resolution");
            if (!(voxelSpacing.x > 0.0f) || !(voxelSpacing.y > 0.0f) || !(voxelSpacing.z > 0.0f))
                ZLOG_ERROR("Invalid voxelSpacing");
            patientAxes = patientAxesOf(series.frame);
            patientOrigin = vectorCast<float>(series.frame.origin);
            patientFramed = series.frame.known;
            outputs.modality = series.modality;
        } else if (dicom && toVector(seriesResolution) != resolution) {
            // A mask must line up voxel for voxel with the intensity.
            ZLOG_ERROR(slot == kMask1Slot ? "Mask1 has a different resolution than Intensity"
                                          : "Mask2 has a different resolution than Intensity");
            result = false;
            continue;
        }

        float*& target = channelData(slot);
        delete[] target;  // a second file of the same channel replaces the first
        target = data.release();
        if (slot == kIntensitySlot)
            clampVolume(target, resolution, preset.dataClamp[0], preset.dataClamp[1]);
        if (!measureChannel(slot, outputs))
            result = false;
    }
    return result;
}

bool VolumeInfo::generateVolumes(const MedicalVolumeDataPreset& preset)
{
    const std::size_t count = voxelCount(resolution);
    for (const PreGenVolume& generated : preset.preGenVol) {
        int slot;
        switch (generated.VolumeType) {
        case VolumeType::Mask1: slot = kMask1Slot; break;
        case VolumeType::Mask2: slot = kMask2Slot; break;
        case VolumeType::GradientMagnitude: continue;  // derived later from the intensity
        default: ZLOG_ERROR("Error Volume Type"); continue;
        }
        channelPresent(slot) = true;
        float* data = new (std::nothrow) float[count];
        if (!data) {
            ZLOG_ERROR("Unable to request sufficient amount of memory!");
            return false;
        }
        const std::size_t sliceSize = std::size_t(resolution.x) * resolution.y;
        if (stringEquals(generated.generator, "copyIntensity", false)) {
            if (!intensityData) {
                delete[] data;
                ZLOG_ERROR(slot == kMask1Slot ? "No Intensity Volume for copying to Mask1"
                                              : "No Intensity Volume for copying to Mask2");
                return false;
            }
            zdl::hostThreadPool().parallelFor(resolution.z, [&](std::size_t z) {
                std::copy_n(intensityData + sliceSize * z, sliceSize, data + sliceSize * z);
            });
            setChannelStatistics(slot, channelStatistics(kIntensitySlot));
        } else {
            zdl::hostThreadPool().parallelFor(resolution.z, [&](std::size_t z) {
                std::fill_n(data + sliceSize * z, sliceSize, 0.0f);
            });
            if (stringEquals(generated.generator, "zero", false))
                setChannelStatistics(slot, {0.0f, 1.0f, 1.0f, 1.0f});
        }
        float*& target = channelData(slot);
        delete[] target;  // a generated mask replaces a file of the same channel
        target = data;
    }
    return true;
}

// Statistics and log histogram of one channel; the histogram goes to the preset's slot.
bool VolumeInfo::measureChannel(int slot, MedicalVolumeDataPreset& outputs)
{
    const float* data = channelData(slot);
    ChannelStatistics stats;
    const bool measured = computeStatistics(data, resolution, stats);
    setChannelStatistics(slot, stats);
    if (!measured)
        return false;

    histogram[slot] = new (std::nothrow) float[binCount];
    if (!histogram[slot]) {
        ZLOG_ERROR("Unable to apply for sufficient memory");
        return true;
    }
    histogramMax[slot] = computeLogHistogram(data, resolution, stats, binCount, histogram[slot]);
    try {
        outputs.histograms.bins[slot].assign(histogram[slot], histogram[slot] + binCount);
        outputs.histograms.maxBin[slot] = histogramMax[slot];
    } catch (const std::bad_alloc&) {
        ZLOG_ERROR("Unable to apply for sufficient memory");
    }
    delete[] histogram[slot];
    histogram[slot] = nullptr;
    return true;
}

bool VolumeInfo::buildNoiseVolumes(NoiseDraws& draws)
{
    ZLOG_INFO("Perturbation initialization ...");
    static_assert(NoiseDraws::Levels == NoiseLevelCount);
    for (int level = 0; level < NoiseLevelCount; ++level) {
        const std::uint32_t edge = NoiseDraws::edgeOf(level);
        float* cube = smoothNoiseVolume(draws.take(level), edge);
        if (!cube)
            return false;
        const bool uploaded =
            uploadTexture(cube, zdl::ChannelFormat::Float4, {edge, edge, edge},
                          textureDesc(zdl::AddressMode::Wrap, zdl::FilterMode::Linear), noiseArray[level],
                          noiseTexture[level]);
        delete[] cube;
        if (!uploaded)
            return false;
    }
    return true;
}

bool VolumeInfo::upload(const MedicalVolumeDataPreset& preset)
{
    onDevice = true;
    struct Channel {
        bool present;
        const float* data;
        VolumeType type;
        zdl::DeviceArray* array;
        zdl::TextureObject* texture;
    };
    const Channel channels[3] = {
        {hasIntensity, intensityData, VolumeType::Intensity, &intensityArray, &intensityTexture},
        {hasMask1, maskData1, VolumeType::Mask1, &maskData1Array, &maskData1Texture},
        {hasMask2, maskData2, VolumeType::Mask2, &maskData2Array, &maskData2Texture},
    };
    for (const Channel& c : channels) {
        if (!c.present || !c.data)
            continue;
        const zdl::TextureDesc desc = textureDesc(zdl::AddressMode::Clamp, channelFilterMode(preset, c.type));
        if (!uploadTexture(c.data, zdl::ChannelFormat::Float1, resolution, desc, *c.array, *c.texture))
            return false;
    }
    return true;
}

void VolumeInfo::releaseHost()
{
    for (int slot = 0; slot < 4; ++slot) {
        delete[] channelData(slot);
        channelData(slot) = nullptr;
        delete[] histogram[slot];
        histogram[slot] = nullptr;
        channelPresent(slot) = false;
    }
}

bool VolumeInfo::release()
{
    releaseHost();
    freeTexture(intensityArray, intensityTexture, false);
    freeTexture(maskData1Array, maskData1Texture, false);
    freeTexture(maskData2Array, maskData2Texture, false);
    bool ok = true;
    for (int level = 0; level < NoiseLevelCount; ++level)
        ok = freeTexture(noiseArray[level], noiseTexture[level], true) && ok;
    onDevice = false;
    return ok;
}

std::string VolumeInfo::describe() const
{
    std::string text = "VolumeInfo: ";
    const auto four = [&text](const char* lead, const char* name, const ChannelStatistics& s) {
        text += lead;
        text += std::string(name) + "Min[" + formatFloat(s.Min) + "]";
        text += std::string(" ") + name + "Max[" + formatFloat(s.Max) + "]";
        text += std::string(" ") + name + "Range[" + formatFloat(s.Range) + "]";
        text += std::string(" ") + name + "RangeInv[" + formatFloat(s.RangeInv) + "]";
    };
    if (hasIntensity)
        four("", "intensity", channelStatistics(kIntensitySlot));
    if (hasGradientMagnitude)
        four("  ", "gradient", channelStatistics(kGradientSlot));
    if (hasMask1)
        four("  ", "maskData1", channelStatistics(kMask1Slot));
    if (hasMask2)
        four("  ", "maskData2", channelStatistics(kMask2Slot));
    return text;
}

}  // namespace ZendralAlgorithm
