#include "Volume/LoadVolume.h"

#include <gdcmDataSet.h>
#include <gdcmImageReader.h>
#include <gdcmReader.h>
#include <gdcmTrace.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>

#include "Device/ThreadPool.h"
#include "Utility/FileSystem.h"
#include "Utility/HostArray.h"
#include "Utility/Log.h"
#include "Volume/DicomImageRead.h"
#include "Volume/DicomPixelCheck.h"
#include "Volume/DicomSliceRead.h"
#include "Volume/DicomStructure.h"
#include "Volume/DicomValues.h"

namespace ZendralAlgorithm {

namespace {

std::string formatFloat(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

// Short form for values that may be huge or infinite.
std::string formatShort(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// Every file read and decoded on its own terms; the files are independent and reading and
// decoding dominate the load.
std::vector<dicom::SliceRead> readFiles(const std::vector<std::string>& files)
{
    std::vector<dicom::SliceRead> results(files.size());
    dicom::SliceBudget budget(MaxVolumeSize);
    zdl::hostThreadPool().parallelFor(files.size(), [&](std::size_t i) {
        try {
            results[i].read(files[i], budget);
        } catch (const std::bad_alloc&) {
            results[i].outOfMemory = true;
        } catch (...) {
            results[i] = dicom::SliceRead();  // reported as an unreadable file
        }
    });
    return results;
}

// The checks a file passes before it may give the series its size, element type and spacing
// (those of readOverallInformation and checkOverallInformation).
bool canServeAsReference(const dicom::SliceRead& file)
{
    if (file.structure.result != dicom::StructureCheck::Result::Complete || !file.readable ||
        !file.decodeFault.empty() || !file.imageReadable)
        return false;
    if (file.thickness && !usableSpacing(*file.thickness))
        return false;
    if (file.pixelSpacing && (!usableSpacing((*file.pixelSpacing)[0]) || !usableSpacing((*file.pixelSpacing)[1])))
        return false;
    if (file.rows.value_or(0) == 0 || file.columns.value_or(0) == 0)
        return false;
    return file.elementType != dicom::ElementType::None &&
           file.bits.value_or(0) == dicom::requiredBits(file.elementType);
}

// The values whose difference drops a file from the series.
bool sameStack(const dicom::SliceRead& a, const dicom::SliceRead& b)
{
    if (a.rows != b.rows || a.columns != b.columns || a.bits != b.bits || a.elementType != b.elementType)
        return false;
    if (a.orientation.has_value() != b.orientation.has_value())
        return false;
    return !a.orientation || sameOrientation(*a.orientation, *b.orientation);
}

// Compared as the stored floats, as the per-file checks compare them.
bool sameSpacing(const dicom::SliceRead& a, const dicom::SliceRead& b)
{
    const auto asFloat = [](const std::optional<double>& v) {
        return v ? std::optional<float>(static_cast<float>(*v)) : std::nullopt;
    };
    const auto pair = [](const std::optional<std::array<double, 2>>& v) {
        return v ? std::optional<std::array<float, 2>>({static_cast<float>((*v)[0]), static_cast<float>((*v)[1])})
                 : std::nullopt;
    };
    return asFloat(a.thickness) == asFloat(b.thickness) && pair(a.pixelSpacing) == pair(b.pixelSpacing);
}

// The largest set of members that agree with its first member; on a tie the set that
// starts first.
template <class Agree>
std::vector<std::size_t> largestAgreement(const std::vector<dicom::SliceRead>& files,
                                          const std::vector<std::size_t>& members, Agree agree)
{
    std::vector<std::vector<std::size_t>> sets;
    for (const std::size_t i : members) {
        const auto joined = std::find_if(sets.begin(), sets.end(), [&](const std::vector<std::size_t>& set) {
            return agree(files[set.front()], files[i]);
        });
        if (joined != sets.end())
            joined->push_back(i);
        else
            sets.push_back({i});
    }
    std::size_t best = 0;
    for (std::size_t k = 1; k < sets.size(); ++k) {
        if (sets[k].size() > sets[best].size())
            best = k;
    }
    return sets.empty() ? std::vector<std::size_t>{} : sets[best];
}

// The file the series' values come from: the first of the most files that agree on the
// stack (size, element type, orientation), then on the spacing, so one damaged file
// (the first one included) cannot impose its values on the rest. When the files agree
// this is the first file that can serve; none when no file can.
std::optional<std::size_t> chooseReference(const std::vector<dicom::SliceRead>& files)
{
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (canServeAsReference(files[i]))
            candidates.push_back(i);
    }
    const std::vector<std::size_t> stacked = largestAgreement(files, candidates, sameStack);
    const std::vector<std::size_t> spaced = largestAgreement(files, stacked, sameSpacing);
    return spaced.empty() ? std::nullopt : std::optional<std::size_t>(spaced.front());
}

void silenceGdcm()
{
    // Every fault is reported by the loader's own line; GDCM's multi-line traces on
    // standard error would only repeat it.
    static std::once_flag once;
    std::call_once(once, [] {
        gdcm::Trace::SetDebug(false);
        gdcm::Trace::SetWarning(false);
        gdcm::Trace::SetError(false);
    });
}

}  // namespace

// ---------------------------------------------------------------------------

LoadVolume::LoadVolume()
{
    ZLOG_INFO("Create LoadVolume Object");
}

LoadVolume::~LoadVolume()
{
    ZLOG_INFO("Destroy LoadVolume Object");
}

bool LoadVolume::load(const std::string& folder)
{
    silenceGdcm();

    std::vector<std::string> files;
    if (listFiles(folder, files, ".dcm", false) == 0) {
        ZLOG_ERROR("No dcm files found");
        return false;
    }

    ZLOG_INFO("Loading Dicoms - Determine the overall information");
    std::vector<dicom::SliceRead> results = readFiles(files);
    // Without a file that can serve, the first file's faults end the load.
    const std::size_t reference = chooseReference(results).value_or(0);
    if (!readOverallInformation(files[reference]))
        return false;

    ZLOG_INFO("Checking information of Dicoms");
    if (!checkOverallInformation())
        return false;

    if (!readSlices(files, results))
        return false;

    ZLOG_INFO("Loading Dicoms - sort and convert to Float format");
    return sortAndConvert();
}

// The series' values from the reference file, read again on its own.
bool LoadVolume::readOverallInformation(const std::string& file)
{
    const dicom::StructureCheck structure = dicom::checkStructure(file);
    gdcm::Reader reader;
    reader.SetFileName(file.c_str());
    bool readable = false;
    if (structure.truncated()) {
        ZLOG_ERROR(dicom::truncatedMessage(file, structure));
    } else if (structure.result == dicom::StructureCheck::Result::Complete) {
        try {
            readable = reader.Read();
        } catch (...) {
            readable = false;
        }
    }
    if (!readable) {
        ZLOG_ERROR("The first image was read incorrectly and the overall information cannot be determined.");
        return false;
    }

    const gdcm::DataSet& dataSet = reader.GetFile().GetDataSet();
    resolution[1] = dicom::readUint16(dataSet, dicom::TagRows).value_or(0);
    resolution[0] = dicom::readUint16(dataSet, dicom::TagColumns).value_or(0);
    const auto thickness = dicom::readDecimal(dataSet, dicom::TagSliceThickness);
    const auto pixelSpacing = dicom::readPixelSpacing(dataSet);
    // A spacing beyond any scanner's would give the renderers a volume they never cross.
    if (thickness && !usableSpacing(*thickness)) {
        ZLOG_ERROR("The Slice Thickness of File [" + file + "] is " + formatShort(*thickness) +
                   " mm: not a usable distance.");
        return false;
    }
    if (pixelSpacing && (!usableSpacing((*pixelSpacing)[0]) || !usableSpacing((*pixelSpacing)[1]))) {
        ZLOG_ERROR("The Pixel Spacing of File [" + file + "] is " + formatShort((*pixelSpacing)[0]) + "\\" +
                   formatShort((*pixelSpacing)[1]) + " mm: not a usable distance.");
        return false;
    }
    if (thickness)
        spacing[2] = static_cast<float>(*thickness);
    // Pixel Spacing gives the row spacing first: the distance along y, then along x.
    if (pixelSpacing) {
        spacing[0] = static_cast<float>((*pixelSpacing)[1]);
        spacing[1] = static_cast<float>((*pixelSpacing)[0]);
    }
    referenceBits = dicom::readUint16(dataSet, dicom::TagBitsAllocated).value_or(0);
    // The per-file checks compare with these, not with the spacing that the
    // zero-spacing fallback may replace.
    referenceThickness = spacing[2];
    referencePixelSpacing = {spacing[1], spacing[0]};
    orientation = dicom::readOrientation(dataSet);
    info.modality = dicom::readText(dataSet, dicom::TagModality);

    // The decoder sees the file only when its pixel module holds together.
    if (const std::string fault = dicom::decodeFault(structure); !fault.empty()) {
        ZLOG_ERROR(dicom::decodeFaultMessage(file, fault));
        return false;
    }
    gdcm::ImageReader imageReader;
    if (!dicom::readDicomImage(imageReader, file, structure.pixels)) {
        ZLOG_ERROR("Unable to read image data from File [" + file + "].");
        return false;
    }
    elementType = dicom::elementTypeOf(imageReader.GetImage().GetPixelFormat());
    if (elementType == dicom::ElementType::None)
        ZLOG_ERROR("Unknown image format.");
    return true;
}

bool LoadVolume::checkOverallInformation()
{
    if (resolution[0] == 0 || resolution[1] == 0) {
        ZLOG_ERROR("The width or height of the image cannot be 0.");
        return false;
    }
    if (spacing[0] == 0.0f || spacing[1] == 0.0f || spacing[2] == 0.0f) {
        ZLOG_WARNING("The spacing of the image cannot be 0.");
        spacing = {0.5f, 0.5f, 0.5f};
    }
    if (elementType == dicom::ElementType::None || referenceBits != dicom::requiredBits(elementType)) {
        ZLOG_ERROR("The image data format is inconsistent with the number of digits.");
        return false;
    }
    return true;
}

bool LoadVolume::readSlices(const std::vector<std::string>& files, std::vector<dicom::SliceRead>& results)
{
    ZLOG_INFO("Loading Dicoms - Counting the number of legitimate images");

    // The checks in file order, the first file's too; a missing element keeps the previous
    // file's value.
    uint16_t rows = static_cast<uint16_t>(resolution[1]);
    uint16_t columns = static_cast<uint16_t>(resolution[0]);
    uint16_t bits = referenceBits;
    double thickness = referenceThickness;
    std::array<double, 2> pixelSpacing{referencePixelSpacing[0], referencePixelSpacing[1]};
    std::optional<std::array<double, 6>> sliceOrientation = orientation;
    std::vector<std::size_t> accepted;
    bool outOfMemory = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        dicom::SliceRead& file = results[i];
        const std::string& path = files[i];
        if (file.structure.truncated()) {
            ZLOG_ERROR(dicom::truncatedMessage(path, file.structure));
            continue;
        }
        if (!file.readable) {
            ZLOG_ERROR("Cannot read dicom File [" + path + "].");
            continue;
        }
        rows = file.rows.value_or(rows);
        columns = file.columns.value_or(columns);
        bits = file.bits.value_or(bits);
        thickness = file.thickness.value_or(thickness);
        pixelSpacing = file.pixelSpacing.value_or(pixelSpacing);
        if (file.orientation)
            sliceOrientation = file.orientation;
        if (rows != resolution[1]) {
            ZLOG_ERROR("The height of the image sequence is inconsistent in File [" + path + "].");
            continue;
        }
        if (columns != resolution[0]) {
            ZLOG_ERROR("The width of the image sequence is inconsistent in File [" + path + "].");
            continue;
        }
        // Compared as the stored float: a value like 0.7 has no exact float and would
        // otherwise differ from itself.
        if (static_cast<float>(thickness) != referenceThickness)
            ZLOG_ERROR("The slice spacing of the image sequence is inconsistent in File [" + path + "].");
        if (static_cast<float>(pixelSpacing[0]) != referencePixelSpacing[0] ||
            static_cast<float>(pixelSpacing[1]) != referencePixelSpacing[1])
            ZLOG_ERROR("The pixel spacing of the image sequence is inconsistent in File [" + path + "].");
        // A slice in another plane cannot join the stack.
        if (orientation && sliceOrientation && !sameOrientation(*orientation, *sliceOrientation)) {
            ZLOG_ERROR("The image orientation of the image sequence is inconsistent in File [" + path + "].");
            continue;
        }
        if (bits != referenceBits) {
            ZLOG_ERROR("The bits perPixel of the image sequence is inconsistent in File [" + path + "].");
            continue;
        }
        if (!file.decodeFault.empty()) {
            ZLOG_ERROR(dicom::decodeFaultMessage(path, file.decodeFault));
            continue;
        }
        if (!file.imageReadable) {
            ZLOG_ERROR("Unable to read image data from File [" + path + "].");
            continue;
        }
        if (file.elementType == dicom::ElementType::None) {
            ZLOG_ERROR("Unknown pixel data type in File [" + path + "].");
            continue;
        }
        if (file.elementType != elementType) {
            ZLOG_ERROR("The value representation is inconsistent in File [" + path + "].");
            continue;
        }
        if (file.shortPixelData) {
            ZLOG_ERROR("The pixel data of File [" + path + "] holds " + std::to_string(file.pixelBytes) +
                       " bytes, but the image needs " + std::to_string(file.neededPixelBytes) + " bytes.");
            continue;
        }
        if (file.outOfMemory) {
            outOfMemory = true;
            continue;
        }
        if (!file.decoded) {
            ZLOG_ERROR("Unable to read image data from File [" + path + "].");
            continue;
        }
        accepted.push_back(i);
    }

    if (accepted.empty() && !outOfMemory) {
        ZLOG_ERROR("No suitable DCM images to load");
        return false;
    }
    resolution[2] = static_cast<int32_t>(accepted.size());
    const VolumeResolution size{uint32_t(resolution[0]), uint32_t(resolution[1]), uint32_t(resolution[2])};
    if (outOfMemory || exceedsMaxVolumeSize(size)) {
        ZLOG_ERROR("Unable to request sufficient amount of memory!");
        return false;
    }

    ZLOG_INFO("Loading Dicoms - Loading images' data");
    // The rescale most accepted files hold (on a tie the first accepted file's) is the series'; the
    // files that differ are named by a warning, and each slice is converted with its own.
    const auto sameRescale = [](const dicom::SliceRead& a, const dicom::SliceRead& b) {
        return a.slope == b.slope && a.intercept == b.intercept;
    };
    const std::vector<std::size_t> rescaled = largestAgreement(results, accepted, sameRescale);
    slope = results[rescaled.front()].slope;
    intercept = results[rescaled.front()].intercept;
    dcmFileVec.clear();
    dcmFileVec.reserve(accepted.size());
    rawSlices.reserve(accepted.size());
    for (std::size_t k = 0; k < accepted.size(); ++k) {
        dicom::SliceRead& file = results[accepted[k]];
        if (file.slope != slope)
            ZLOG_WARNING("The slop of the image sequence is inconsistent");
        if (file.intercept != intercept)
            ZLOG_WARNING("The intercept of the image sequence is inconsistent");
        DcmFile record;
        record.data = file.slice.get();
        record.slope = file.slope;
        record.intercept = file.intercept;
        record.padding = file.padding;
        record.monochrome1 = file.monochrome1;
        record.position = file.position;
        const std::optional<double> onNormal = positionOnNormal(file.position, orientation);
        if (file.sliceLocation) {
            record.location = *file.sliceLocation;
            record.keySource = KeySource::SliceLocation;
        } else if (onNormal) {
            record.location = *onNormal;
            record.keySource = KeySource::ImagePosition;
        }
        rawSlices.push_back(std::move(file.slice));
        dcmFileVec.push_back(record);
    }
    if (slope == 0.0)
        slope = 1.0;

    // A slice without any position keeps its place after the slice before it in file order.
    const auto firstKeyed = std::find_if(dcmFileVec.begin(), dcmFileVec.end(),
                                         [](const DcmFile& f) { return f.keySource != KeySource::FileOrder; });
    const double leadingKey = firstKeyed != dcmFileVec.end() ? firstKeyed->location : 0.0;
    for (std::size_t k = 0; k < dcmFileVec.size(); ++k) {
        if (dcmFileVec[k].keySource == KeySource::FileOrder)
            dcmFileVec[k].location = k == 0 || dcmFileVec.begin() + k < firstKeyed ? leadingKey
                                                                                  : dcmFileVec[k - 1].location;
    }
    return true;
}

bool LoadVolume::sortAndConvert()
{
    std::stable_sort(dcmFileVec.begin(), dcmFileVec.end(),
                     [](const DcmFile& a, const DcmFile& b) { return a.location < b.location; });
    const std::size_t depth = std::size_t(resolution[2]);
    for (std::size_t k = 0; k < depth; ++k) {
        if (k >= dcmFileVec.size() || !dcmFileVec[k].data) {
            ZLOG_ERROR("The data pointer in dcmFileVec[" + std::to_string(k) + "] is a nullptr.");
            return false;
        }
    }

    std::vector<std::optional<Vector3d>> positions;
    for (const DcmFile& record : dcmFileVec)
        positions.push_back(record.position);
    const StackPlan plan = planStack(orientation, positions);
    if (!convert(plan.order))
        return false;
    if (plan.frame.known)
        placeByPositions(plan);
    else
        useSlicePositionsForSpacing();

    for (DcmFile& record : dcmFileVec)
        record.data = nullptr;
    rawSlices.clear();
    return volume != nullptr;
}

// The sorted slices named by slices, converted to floats in that order, each with its own
// rescale. Padding becomes the lowest value of the other voxels (air, not a ring darker than
// air around the field of view) and MONOCHROME1 slices are turned over the same voxels' range,
// before any resampling blends slices.
bool LoadVolume::convert(const std::vector<std::size_t>& slices)
{
    const std::size_t sliceElements = std::size_t(resolution[0]) * std::size_t(resolution[1]);
    volume = allocateHostArray<float>(sliceElements * slices.size());
    if (!volume) {
        ZLOG_ERROR("Unable to request sufficient amount of memory!");
        return false;
    }
    const std::vector<float> table = dicom::conversionTable(elementType, slope, intercept);
    const std::vector<float> noTable;
    bool padded = false;
    bool inverted = false;
    for (const std::size_t k : slices) {
        padded = padded || dcmFileVec[k].padding.has_value();
        inverted = inverted || dcmFileVec[k].monochrome1;
    }
    std::vector<dicom::SliceRange> ranges(padded || inverted ? slices.size() : 0);
    zdl::hostThreadPool().parallelFor(slices.size(), [&](std::size_t k) {
        const DcmFile& record = dcmFileVec[slices[k]];
        // A zero slope would flatten the slice: the series' slope stands in, as it does for the series.
        const double sliceSlope = record.slope == 0.0 ? slope : record.slope;
        const bool common = sliceSlope == slope && record.intercept == intercept;
        float* target = volume.get() + k * sliceElements;
        dicom::convertSlice(elementType, record.data, sliceElements, sliceSlope, record.intercept,
                            common ? table : noTable, target);
        if (!ranges.empty())
            ranges[k] = dicom::measureSlice(elementType, record.data, target, sliceElements, sliceSlope,
                                            record.intercept, record.padding);
    });
    resolution[2] = static_cast<int32_t>(slices.size());

    dicom::SliceRange whole;
    for (const dicom::SliceRange& range : ranges)
        whole.join(range);
    if (!whole.any() || (whole.padded == 0 && !inverted))
        return true;  // no padding and nothing to turn, or nothing but padding
    zdl::hostThreadPool().parallelFor(slices.size(), [&](std::size_t k) {
        const DcmFile& record = dcmFileVec[slices[k]];
        float* target = volume.get() + k * sliceElements;
        if (record.monochrome1)
            dicom::invertSlice(target, sliceElements, whole.lowest, whole.highest);
        if (ranges[k].padded > 0)
            dicom::fillPadding(elementType, record.data, sliceElements, *record.padding, whole.lowest, target);
    });
    return true;
}

// Image Position and Orientation place the slices: the grid's frame, the distance between
// slices and, for unequal gaps, a regular grid resampled along the stack.
void LoadVolume::placeByPositions(const StackPlan& plan)
{
    info.frame = plan.frame;
    if (plan.reordered)
        ZLOG_WARNING("The slice locations do not follow the slice positions; the slices are stacked by Image "
                     "Position (Patient).");
    if (plan.duplicates > 0)
        ZLOG_WARNING(std::to_string(plan.duplicates) +
                     " slices lie at the position of another slice and are left out.");
    if (plan.tiltDegrees > 0.0)
        ZLOG_WARNING("The slices are sheared by a gantry tilt of " + formatFloat(plan.tiltDegrees) +
                     " degrees; the volume's placement corrects the tilt.");
    if (plan.order.size() < 2)
        return;

    const double thickness = spacing[2];
    spacing[2] = static_cast<float>(plan.sliceSpacing);
    if (plan.resampled) {
        const std::string gaps = "smallest " + formatFloat(plan.smallestGap) + " mm, largest " +
                                 formatFloat(plan.largestGap) + " mm";
        const std::string regular = formatFloat(plan.sliceSpacing) + " mm";
        if (plan.missingSlices > 0)
            ZLOG_WARNING("The series misses " + std::to_string(plan.missingSlices) + " slices (gaps " + gaps +
                         "); the slices are resampled to a regular spacing of " + regular +
                         " and the missing ones are interpolated.");
        else
            ZLOG_WARNING("The slice positions have unequal gaps (" + gaps +
                         "); the slices are resampled to a regular spacing of " + regular + ".");
        resample(plan);
        return;
    }
    if (std::fabs(plan.sliceSpacing - thickness) > 0.01 * std::fabs(thickness))
        ZLOG_WARNING("The slice positions are " + formatFloat(plan.sliceSpacing) +
                     " apart, but the slice thickness is " + formatFloat(thickness) +
                     "; the position distance is used as the z spacing.");
}

void LoadVolume::resample(const StackPlan& plan)
{
    const std::size_t sliceElements = std::size_t(resolution[0]) * std::size_t(resolution[1]);
    const std::size_t slices = plan.gridSlices();
    HostArray<float> grid = allocateHostArray<float>(sliceElements * slices);
    if (!grid) {
        ZLOG_ERROR("Unable to request sufficient amount of memory!");
        volume.reset();
        return;
    }
    const float* source = volume.get();
    zdl::hostThreadPool().parallelFor(slices, [&](std::size_t m) {
        blendStack(plan, sliceElements, m, [&](std::size_t k) { return source + k * sliceElements; }, grid.get());
    });
    volume = std::move(grid);
    resolution[2] = static_cast<int32_t>(slices);
}

void LoadVolume::useSlicePositionsForSpacing()
{
    // Overlapping or gapped reconstructions: the slice thickness is not the distance
    // between slices, and the positions are what places the slices in space.
    if (dcmFileVec.size() < 2)
        return;
    const KeySource source = dcmFileVec.front().keySource;
    if (source == KeySource::FileOrder)
        return;
    for (const DcmFile& record : dcmFileVec) {
        if (record.keySource != source)
            return;
    }
    const double distance =
        (dcmFileVec.back().location - dcmFileVec.front().location) / double(dcmFileVec.size() - 1);
    const double thickness = spacing[2];
    if (!(distance > 0.0) || !std::isfinite(distance))
        return;
    if (std::fabs(distance - thickness) <= 0.01 * std::fabs(thickness))
        return;
    ZLOG_WARNING("The slice positions are " + formatFloat(distance) + " apart, but the slice thickness is " +
                 formatFloat(thickness) + "; the position distance is used as the z spacing.");
    spacing[2] = static_cast<float>(distance);
}

bool LoadVolume::handOver(bool loaded, VolumeResolution& outResolution, std::array<float, 3>& outSpacing,
                          std::unique_ptr<float[]>& data, DicomSeriesInfo* outInfo)
{
    if (!loaded || resolution[0] == 0 || resolution[1] == 0 || resolution[2] == 0)
        return false;
    if (!volume) {
        ZLOG_ERROR("Nullptr exists!");
        return false;
    }
    // The volume itself changes hands: a copy would hold the series twice at the peak.
    outResolution = {uint32_t(resolution[0]), uint32_t(resolution[1]), uint32_t(resolution[2])};
    outSpacing = spacing;
    data = std::move(volume);
    if (outInfo)
        *outInfo = info;
    return true;
}

bool loadDicomSeries(const std::string& folder, VolumeResolution& resolution, std::array<float, 3>& spacing,
                     std::unique_ptr<float[]>& data, DicomSeriesInfo* info)
{
    LoadVolume loader;
    const bool loaded = loader.load(folder);
    return loader.handOver(loaded, resolution, spacing, data, info);
}

}  // namespace ZendralAlgorithm
