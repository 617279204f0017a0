/*
 * Exercises the volume presets: VolumeFile entries read from raw files or DICOM series,
 * PreGenVolume entries made by a named generator, OctreeSettings, and MedicalVolumeDataPreset,
 * which owns lists of both kinds along with an overall resolution. The preset's check validates
 * each entry, reconciles entry resolutions with the overall one, and counts channels to set its
 * has* flags. It then validates the processing settings, which it skips when no volume is listed.
 * Helpers build minimal entries that pass on their own. Presets are made and destroyed with
 * makeQuietly and destroyQuietly, so their lifecycle lines do not reach the logs being checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Volume/MedicalVolumeDataPreset.h"
#include "Volume/OctreeSettings.h"
#include "Volume/PreGenVolume.h"
#include "Volume/VolumeFile.h"

#include "LogCapture.h"

using namespace ZendralAlgorithm;
using namespace testlog;

namespace {

// Builds a raw Float32 file with an absolute path, which passes VolumeFile::check once its
// resolution is nonzero. The default zero resolution lets a preset fill it from the overall value.
VolumeFile rawFile(VolumeType type, VolumeResolution resolution = {0, 0, 0})
{
    VolumeFile f;
    f.VolumeType = type;
    f.fileType = VolumeFile::RawFile;
    f.pathType = PathType::Absolute;
    f.dataFormat = VolumeFile::Float32;
    f.filePath = "volume.raw";
    f.resolution_load = resolution;
    return f;
}

// A DICOM series needs neither resolution nor data format, so both are left at their defaults.
VolumeFile dicomFile(VolumeType type)
{
    VolumeFile f;
    f.VolumeType = type;
    f.fileType = VolumeFile::DicomSeries;
    f.pathType = PathType::Absolute;
    f.dicomFolder = "series/";
    return f;
}

// "zero" is a generator name that check accepts. resolution_load is not set here and is left to
// the caller or to the preset's check.
PreGenVolume generated(VolumeType type, const std::string& generator = "zero")
{
    PreGenVolume g;
    g.VolumeType = type;
    g.generator = generator;
    return g;
}

// Presets are built quietly; their own lifecycle lines are tested separately.
std::unique_ptr<MedicalVolumeDataPreset> makePreset()
{
    return makeQuietly<MedicalVolumeDataPreset>();
}

struct CheckResult {
    bool ok;
    std::vector<LogLine> log;
};

// Returns the result together with every line check logged, of any severity, so callers can also
// assert that nothing but Errors appeared.
CheckResult runCheck(MedicalVolumeDataPreset& preset)
{
    bool ok = false;
    std::vector<LogLine> log = capture([&] { ok = preset.check(); });
    return {ok, log};
}

}  // namespace

TEST(MedicalVolumeDataPreset, LifecycleLines)
{
    std::unique_ptr<MedicalVolumeDataPreset> preset;
    // Construction logs exactly one Info line. The file check accepts any directory in front of
    // the class's source file name.
    std::vector<LogLine> created = capture([&] { preset = std::make_unique<MedicalVolumeDataPreset>(); });
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].severity, 'I');
    EXPECT_EQ(created[0].message, "Create MedicalVolumeDataPreset Object");
    EXPECT_TRUE(created[0].file.ends_with("MedicalVolumeDataPreset.cpp")) << created[0].file;

    // Resets and checks log nothing of their own.
    EXPECT_TRUE(capture([&] { preset->reset(); }).empty());

    std::vector<LogLine> destroyed = capture([&] { preset.reset(); });
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].severity, 'I');
    EXPECT_EQ(destroyed[0].message, "Destroy MedicalVolumeDataPreset Object");
}

TEST(MedicalVolumeDataPreset, ResetRestoresDefaultsButKeepsLoadOutputs)
{
    auto p = makePreset();
    // binCount starts at 256, and the 64 set below survives reset.
    EXPECT_EQ(p->histograms.binCount, 256u);

    p->volumeFile.push_back(dicomFile(VolumeType::Intensity));
    p->preGenVol.push_back(generated(VolumeType::Mask1));
    p->hasIntensity = p->hasMask2 = true;
    p->histograms.binCount = 64;
    p->histograms.bins[0].assign(64, 1.0f);
    p->histograms.maxBin[0] = 3.0f;
    p->intensityMinMax = {-5.0f, 7.0f};
    p->octree.topLevel = 7;
    p->octree.settingB = 3;
    p->resolution_load = {1, 2, 3};
    p->voxelPacing_load = {1, 1, 1};
    p->resolution = {20, 20, 20};
    p->voxelSpacing = {0.05f, 0.05f, 0.05f};
    p->Scale = 3;
    p->ResizeScale = 2;
    p->resizeSpacing = false;
    p->MaxGradientMagnitude = 5;
    p->structure = "Octree";
    p->traversal = "Traversal_3D_DDA";
    p->deviceSetting = 9;
    p->deviceValue = 9;
    p->dataClamp = {0, 1};
    p->permute = {2, 1, 0};
    p->flip = {true, false, true};
    p->rotationX = p->rotationY = 30;
    p->translation = {1, 2, 3};
    p->bound = {{{0.1f, 0.1f, 0.1f}, {0.9f, 0.9f, 0.9f}}};
    p->perturbation = {1, 2, 3, 4};

    // reset clears both lists, the has* flags, histogram contents and the load-time values. It
    // keeps binCount, resolution and voxelSpacing as they were.
    p->reset();

    EXPECT_TRUE(p->volumeFile.empty());
    EXPECT_TRUE(p->preGenVol.empty());
    EXPECT_FALSE(p->hasIntensity || p->hasGradientMagnitude || p->hasMask1 || p->hasMask2);
    EXPECT_EQ(p->histograms.binCount, 64u);  // kept
    EXPECT_TRUE(p->histograms.bins[0].empty());
    EXPECT_EQ(p->histograms.maxBin[0], 0.0f);
    EXPECT_EQ(p->intensityMinMax, (std::array<float, 2>{0, 0}));
    EXPECT_EQ(p->octree.topLevel, 6u);
    EXPECT_EQ(p->octree.settingB, 0);
    EXPECT_EQ(p->resolution_load, (VolumeResolution{0, 0, 0}));
    EXPECT_EQ(p->voxelPacing_load, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(p->resolution, (VolumeResolution{20, 20, 20}));  // kept
    EXPECT_EQ(p->voxelSpacing, (std::array<float, 3>{0.05f, 0.05f, 0.05f}));  // kept
    EXPECT_FLOAT_EQ(p->Scale, 0.1f);
    EXPECT_EQ(p->ResizeScale, 1.0f);
    EXPECT_TRUE(p->resizeSpacing);
    EXPECT_EQ(p->MaxGradientMagnitude, 2000.0f);
    EXPECT_EQ(p->structure, "Texture3D");
    EXPECT_EQ(p->traversal, "Traversal_Voxel");
    EXPECT_EQ(p->deviceSetting, 0);
    EXPECT_EQ(p->deviceValue, 4.0f);
    EXPECT_EQ(p->dataClamp, (std::array<float, 2>{-2000, 3000}));
    EXPECT_EQ(p->permute, (std::array<int32_t, 3>{0, 1, 2}));
    EXPECT_EQ(p->flip, (std::array<bool, 3>{false, false, false}));
    EXPECT_EQ(p->rotationX, 0.0f);
    EXPECT_EQ(p->rotationY, 0.0f);
    EXPECT_EQ(p->translation, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(p->bound[0], (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(p->bound[1], (std::array<float, 3>{1, 1, 1}));
    EXPECT_EQ(p->perturbation, (std::array<float, 4>{0, 0, 0, 0}));
    destroyQuietly(p);
}

TEST(MedicalVolumeDataPreset, ReleaseDropsOnlyTheEntries)
{
    auto p = makePreset();
    p->volumeFile.push_back(dicomFile(VolumeType::Intensity));
    p->preGenVol.push_back(generated(VolumeType::Mask1));
    p->Scale = 2;
    // release empties the two lists and nothing else, so Scale keeps its changed value, unlike
    // after reset.
    p->release();
    EXPECT_TRUE(p->volumeFile.empty());
    EXPECT_TRUE(p->preGenVol.empty());
    EXPECT_EQ(p->Scale, 2.0f);
    destroyQuietly(p);
}

TEST(VolumeFile, DefaultsAndReset)
{
    VolumeFile f;
    EXPECT_EQ(f.VolumeType, VolumeType::Unset);
    // Here fileType 3 and dataFormat 7 are the "none" values that check rejects with "fileType
    // cannot be none" and "dataFormat cannot be none".
    EXPECT_EQ(f.dataFormat, 7);
    EXPECT_EQ(f.fileType, 3);
    EXPECT_EQ(f.pathType, PathType::None);
    EXPECT_EQ(f.resolution_load, (VolumeResolution{0, 0, 0}));

    f = dicomFile(VolumeType::Mask2);
    f.filePath = "x";
    f.reset();
    EXPECT_EQ(f.VolumeType, VolumeType::Unset);
    EXPECT_EQ(f.fileType, 3);
    EXPECT_TRUE(f.filePath.empty());
    EXPECT_TRUE(f.dicomFolder.empty());
}

TEST(VolumeFile, CheckTable)
{
    struct Case {
        const char* name;
        std::function<void(VolumeFile&)> change;
        std::optional<std::string> error;  // nullopt: the entry passes
    };
    // With three dimensions of 2^32-1, the true product is near 2^96, so the size limit must hold
    // without relying on a plain 64-bit product.
    constexpr uint32_t big = std::numeric_limits<uint32_t>::max();
    // Files reject the GradientMagnitude and Unset types. Exactly 2^31 voxels (2048 * 1024 * 1024)
    // is the largest accepted size, and one more slice exceeds it.
    const std::vector<Case> cases = {
        {"valid raw", [](VolumeFile&) {}, std::nullopt},
        {"gradient from a file", [](VolumeFile& f) { f.VolumeType = VolumeType::GradientMagnitude; }, "Invalid VolumeType"},
        {"unset type", [](VolumeFile& f) { f.VolumeType = VolumeType::Unset; }, "Invalid VolumeType"},
        {"type wins over fileType",
         [](VolumeFile& f) {
             // An out-of-range type is reported even though fileType is also none, so the type is
             // tested first and only one message appears.
             f.VolumeType = static_cast<VolumeType>(9);
             f.fileType = 3;
         },
         "Invalid VolumeType"},
        {"mask2", [](VolumeFile& f) { f.VolumeType = VolumeType::Mask2; }, std::nullopt},
        {"no file type", [](VolumeFile& f) { f.fileType = 3; }, "fileType cannot be none"},
        {"no path type", [](VolumeFile& f) { f.pathType = PathType::None; }, "pathType cannot be none"},
        {"zero dimension", [](VolumeFile& f) { f.resolution_load = {4, 0, 4}; },
         "invalid resolution_load in VolumeFile: some dims is zero"},
        {"exactly 2^31 voxels", [](VolumeFile& f) { f.resolution_load = {2048, 1024, 1024}; }, std::nullopt},
        {"one slice above 2^31", [](VolumeFile& f) { f.resolution_load = {2048, 1024, 1025}; },
         "invalid resolution_load in VolumeFile: exceeding the MaxVolumeSize range"},
        {"largest dimensions", [=](VolumeFile& f) { f.resolution_load = {big, big, big}; },
         "invalid resolution_load in VolumeFile: exceeding the MaxVolumeSize range"},
        // 2^22 · 2^21 · 2^21 = 2^64 wraps to 0 in 64-bit arithmetic.
        {"product wraps 64 bits", [](VolumeFile& f) { f.resolution_load = {1u << 22, 1u << 21, 1u << 21}; },
         "invalid resolution_load in VolumeFile: exceeding the MaxVolumeSize range"},
        {"no data format", [](VolumeFile& f) { f.dataFormat = 7; }, "dataFormat cannot be none"},
        {"DICOM needs no resolution or format",
         [](VolumeFile& f) {
             f.fileType = VolumeFile::DicomSeries;
             f.resolution_load = {0, 0, 0};
             f.dataFormat = 7;
         },
         std::nullopt},
        {"no-reader type passes here",
         [](VolumeFile& f) {
             // NoReader with zero resolution passes too, so of the three file types shown only
             // RawFile needs a resolution.
             f.fileType = VolumeFile::NoReader;
             f.resolution_load = {0, 0, 0};
         },
         std::nullopt},
    };
    // Each case starts from a valid 4x4x4 raw Intensity entry and must log at most one Error.
    for (const Case& c : cases) {
        VolumeFile f = rawFile(VolumeType::Intensity, {4, 4, 4});
        c.change(f);
        bool ok = false;
        // messages with 'E' keeps only Error lines, so Info or Warning lines from check are
        // ignored here.
        const std::vector<std::string> errors = messages(capture([&] { ok = f.check(); }), 'E');
        EXPECT_EQ(ok, !c.error.has_value()) << c.name;
        EXPECT_EQ(errors, c.error ? std::vector<std::string>{*c.error} : std::vector<std::string>{}) << c.name;
    }
}

TEST(PreGenVolume, CheckTable)
{
    struct Case {
        const char* name;
        std::function<void(PreGenVolume&)> change;
        bool ok;
        std::vector<std::string> errors;
    };
    // Generator names compare without case. An unknown generator, or the Intensity or Unset type,
    // fails without logging, while bad resolutions do log. 65536 * 65536 * 2 = 2^33 voxels exceeds
    // the 2^31 limit.
    const std::vector<Case> cases = {
        {"zero mask", [](PreGenVolume&) {}, true, {}},
        {"generator ignores case", [](PreGenVolume& g) { g.generator = "COPYINTENSITY"; }, true, {}},
        {"gradient", [](PreGenVolume& g) { g.VolumeType = VolumeType::GradientMagnitude; }, true, {}},
        {"unknown generator is silent", [](PreGenVolume& g) { g.generator = "copy"; }, false, {}},
        {"intensity cannot be generated", [](PreGenVolume& g) { g.VolumeType = VolumeType::Intensity; }, false, {}},
        {"unset type", [](PreGenVolume& g) { g.VolumeType = VolumeType::Unset; }, false, {}},
        {"zero dimension", [](PreGenVolume& g) { g.resolution_load = {0, 4, 4}; }, false,
         {"invalid resolution_load in VolumeFile: some dims is zero"}},
        {"too large", [](PreGenVolume& g) { g.resolution_load = {65536, 65536, 2}; }, false,
         {"invalid resolution_load in VolumeFile: exceeding the MaxVolumeSize range"}},
    };
    for (const Case& c : cases) {
        PreGenVolume g = generated(VolumeType::Mask1);
        g.resolution_load = {4, 4, 4};
        c.change(g);
        // ok starts opposite to the expected value, so the comparison below cannot pass unless the
        // lambda actually ran.
        bool ok = !c.ok;
        EXPECT_EQ(messages(capture([&] { ok = g.check(); }), 'E'), c.errors) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
    }
}

TEST(OctreeSettings, TopLevelRange)
{
    struct Case {
        uint32_t topLevel;
        std::vector<std::string> errors;
    };
    // topLevel must lie in 4 to 7. A value of 4000000000 checks that a large unsigned value is
    // caught by the upper bound.
    const std::vector<Case> cases = {
        {8, {"topLevel cannot be greater than or equal to 8."}},
        {4000000000u, {"topLevel cannot be greater than or equal to 8."}},
        {3, {"topLevel cannot be less than 4."}},
        {0, {"topLevel cannot be less than 4."}},
        {4, {}},
        {6, {}},
        {7, {}},
    };
    for (const Case& c : cases) {
        OctreeSettings s;
        s.topLevel = c.topLevel;
        bool ok = false;
        EXPECT_EQ(messages(capture([&] { ok = s.check(); }), 'E'), c.errors) << c.topLevel;
        EXPECT_EQ(ok, c.errors.empty()) << c.topLevel;
    }
    // The default of 6 lies inside the range.
    EXPECT_EQ(OctreeSettings().topLevel, 6u);
}

TEST(MedicalVolumeDataPreset, CheckTable)
{
    struct Case {
        const char* name;
        std::function<void(MedicalVolumeDataPreset&)> change;
        std::vector<std::string> errors;  // empty: the check passes
    };
    const std::string badFile0 = "invalid volumeFile[0] in MedicalVolumeDataPreset";
    // A bad entry logs its own Error first, then one naming its index in the preset. Bounds must
    // lie in [0,1] with each lower value strictly below the upper one, so the flat bound from 0.5
    // to 0.5 fails. permute must hold 0, 1 and 2 once each: repeats, 3 and -1 fail, while {2,0,1}
    // passes.
    const std::vector<Case> cases = {
        {"valid raw intensity", [](MedicalVolumeDataPreset&) {}, {}},
        {"gradient file", [](auto& p) { p.volumeFile[0].VolumeType = VolumeType::GradientMagnitude; },
         {"Invalid VolumeType", badFile0}},
        {"file type none", [](auto& p) { p.volumeFile[0].fileType = 3; }, {"fileType cannot be none", badFile0}},
        {"path type none", [](auto& p) { p.volumeFile[0].pathType = PathType::None; },
         {"pathType cannot be none", badFile0}},
        {"data format none", [](auto& p) { p.volumeFile[0].dataFormat = 7; }, {"dataFormat cannot be none", badFile0}},
        {"second file reports its index",
         [](auto& p) {
             VolumeFile mask = dicomFile(VolumeType::Mask1);
             mask.pathType = PathType::None;
             p.volumeFile.push_back(mask);
         },
         {"pathType cannot be none", "invalid volumeFile[1] in MedicalVolumeDataPreset"}},
        {"all resolutions zero",
         [](auto& p) { p.resolution_load = {0, 0, 0}; },
         {"invalid resolution_load in VolumeFile: some dims is zero", badFile0}},
        {"too large",
         [](auto& p) {
             // The file's zero resolution is filled with 4096 * 4096 * 4096 = 2^36 voxels, and its
             // own check then rejects that as above the 2^31 limit.
             p.resolution_load = {4096, 4096, 4096};
             p.volumeFile[0].resolution_load = {0, 0, 0};
         },
         {"invalid resolution_load in VolumeFile: exceeding the MaxVolumeSize range", badFile0}},
        {"raw file disagrees", [](auto& p) { p.volumeFile[0].resolution_load = {4, 4, 5}; },
         {"volumeFile[i].resolution_load is inconsistent with the overall resolution_load"}},
        {"generated volume disagrees",
         [](auto& p) {
             // An entry with its own 8x8x8 disagrees with the overall 4x4x4, and the message gives
             // no index.
             p.preGenVol.push_back(generated(VolumeType::Mask1));
             p.preGenVol[0].resolution_load = {8, 8, 8};
         },
         {"preGenVol[i].resolution_load is inconsistent with the overall resolution_load"}},
        {"unknown generator", [](auto& p) { p.preGenVol.push_back(generated(VolumeType::Mask1, "copy")); },
         {"invalid preGenVol[0] in MedicalVolumeDataPreset"}},
        {"second generated volume",
         [](auto& p) {
             // The first generated entry is valid, so only preGenVol[1] is named. Its Intensity
             // type fails PreGenVolume::check without a message, leaving only the preset's line.
             p.preGenVol.push_back(generated(VolumeType::Mask1, "copyIntensity"));
             p.preGenVol.push_back(generated(VolumeType::Intensity));
         },
         {"invalid preGenVol[1] in MedicalVolumeDataPreset"}},
        {"zero spacing with raw files", [](auto& p) { p.voxelPacing_load[2] = 0.0f; },
         {"If all of them are raw files, voxelPacing_load must provide valid initialization values, "
          "MedicalVolumeDataPreset"}},
        {"zero spacing with a DICOM series",
         [](auto& p) {
             // A single DICOM entry among the files lifts the spacing rule, even with all three
             // spacings zero.
             p.voxelPacing_load = {0, 0, 0};
             p.volumeFile.push_back(dicomFile(VolumeType::Mask1));
         },
         {}},
        {"structure ignores case", [](auto& p) { p.structure = "oCtReE"; }, {}},
        {"unknown structure", [](auto& p) { p.structure = "Grid"; }, {"invalid structure in MedicalVolumeDataPreset"}},
        {"empty clamp range", [](auto& p) { p.dataClamp = {100, 100}; },
         {"invalid dataClamp range in MedicalVolumeDataPreset"}},
        {"clamp is tested before Scale",
         [](auto& p) {
             // Both values are invalid but only the clamp is reported, so the settings are tested
             // in a fixed order and the first failure ends the check.
             p.dataClamp = {200, 100};
             p.Scale = 0;
         },
         {"invalid dataClamp range in MedicalVolumeDataPreset"}},
        {"gradient bound", [](auto& p) { p.MaxGradientMagnitude = 0; },
         {"invalid MaxGradientMagnitude in MedicalVolumeDataPreset"}},
        {"resize scale", [](auto& p) { p.ResizeScale = -1; }, {"invalid ResizeScale in MedicalVolumeDataPreset"}},
        {"scale", [](auto& p) { p.Scale = 0; }, {"invalid Scale in MedicalVolumeDataPreset"}},
        {"flat bound", [](auto& p) { p.bound = {{{0.5f, 0, 0}, {0.5f, 1, 1}}}; },
         {"invalid bound in MedicalVolumeDataPreset"}},
        {"bound below 0", [](auto& p) { p.bound[0][1] = -0.1f; }, {"invalid bound in MedicalVolumeDataPreset"}},
        {"bound above 1", [](auto& p) { p.bound[1][2] = 1.1f; }, {"invalid bound in MedicalVolumeDataPreset"}},
        {"inner bound", [](auto& p) { p.bound = {{{0.2f, 0.3f, 0}, {0.8f, 0.4f, 1}}}; }, {}},
        {"permute repeats", [](auto& p) { p.permute = {0, 0, 2}; }, {"invalid permute in MedicalVolumeDataPreset"}},
        {"permute repeats last", [](auto& p) { p.permute = {2, 1, 2}; }, {"invalid permute in MedicalVolumeDataPreset"}},
        {"permute out of range", [](auto& p) { p.permute = {0, 1, 3}; }, {"invalid permute in MedicalVolumeDataPreset"}},
        {"permute negative", [](auto& p) { p.permute = {-1, 1, 2}; }, {"invalid permute in MedicalVolumeDataPreset"}},
        {"permute rotated", [](auto& p) { p.permute = {2, 0, 1}; }, {}},
        {"octree too deep", [](auto& p) { p.octree.topLevel = 8; },
         {"topLevel cannot be greater than or equal to 8.", "invalid octree in MedicalVolumeDataPreset"}},
        {"octree too shallow", [](auto& p) { p.octree.topLevel = 3; },
         {"topLevel cannot be less than 4.", "invalid octree in MedicalVolumeDataPreset"}},
    };
    for (const Case& c : cases) {
        // A fresh preset for every case keeps has* flags and filled-in resolutions from carrying
        // over. The raw file has zero resolution, so check fills it from the overall 4x4x4.
        auto p = makePreset();
        p->resolution_load = {4, 4, 4};
        p->volumeFile.push_back(rawFile(VolumeType::Intensity));
        c.change(*p);
        const CheckResult r = runCheck(*p);
        EXPECT_EQ(r.ok, c.errors.empty()) << c.name;
        EXPECT_EQ(messages(r.log, 'E'), c.errors) << c.name;
        // Besides the expected Errors, check must log nothing else, neither Info nor Warning
        // lines.
        for (const LogLine& line : r.log)
            EXPECT_EQ(line.severity, 'E') << c.name << ": " << line.message;
        destroyQuietly(p);
    }
}

TEST(MedicalVolumeDataPreset, EmptyPresetSkipsTheSettings)
{
    auto p = makePreset();
    // Without any volume the processing settings are not looked at.
    p->structure = "Grid";
    p->permute = {0, 0, 0};
    p->octree.topLevel = 0;
    CheckResult r = runCheck(*p);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.log.empty());
    EXPECT_FALSE(p->hasIntensity || p->hasGradientMagnitude || p->hasMask1 || p->hasMask2);

    // ...but an empty list counts as "all raw", so the spacing must be usable.
    p->voxelPacing_load[0] = 0.0f;
    r = runCheck(*p);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(messages(r.log, 'E'), std::vector<std::string>{"If all of them are raw files, voxelPacing_load must provide "
                                                      "valid initialization values, MedicalVolumeDataPreset"});
    destroyQuietly(p);
}

TEST(MedicalVolumeDataPreset, ResolutionsAreFilledFromTheOverallValue)
{
    auto p = makePreset();
    p->resolution_load = {8, 6, 4};
    p->volumeFile.push_back(rawFile(VolumeType::Intensity));
    p->volumeFile.push_back(dicomFile(VolumeType::Mask1));
    p->preGenVol.push_back(generated(VolumeType::Mask2));
    // check writes back: it copies the overall 8x6x4 into the raw file and the generated volume,
    // which both had zero resolution.
    const CheckResult r = runCheck(*p);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(p->volumeFile[0].resolution_load, (VolumeResolution{8, 6, 4}));
    EXPECT_EQ(p->volumeFile[1].resolution_load, (VolumeResolution{0, 0, 0}));  // DICOM keeps its own
    EXPECT_EQ(p->preGenVol[0].resolution_load, (VolumeResolution{8, 6, 4}));
    destroyQuietly(p);
}

TEST(MedicalVolumeDataPreset, OverallResolutionComesFromTheRawFiles)
{
    auto p = makePreset();
    p->volumeFile.push_back(rawFile(VolumeType::Intensity, {256, 256, 100}));
    p->volumeFile.push_back(rawFile(VolumeType::Mask1));
    // With no overall resolution, check takes it from the raw files. The 256x256x100 file sets it,
    // and the Mask1 file with zero resolution then disagrees, is reported and fails the check.
    CheckResult r = runCheck(*p);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(p->resolution_load, (VolumeResolution{256, 256, 100}));
    EXPECT_EQ(messages(r.log, 'E'),
              std::vector<std::string>{"volumeFile[i].resolution_load is inconsistent with the overall resolution_load"});

    // The last raw file that gives a resolution wins; on this path generated volumes are not compared.
    p->reset();
    p->volumeFile.push_back(rawFile(VolumeType::Intensity, {16, 16, 16}));
    p->volumeFile.push_back(rawFile(VolumeType::Mask1, {16, 16, 16}));
    p->preGenVol.push_back(generated(VolumeType::Mask2));
    p->preGenVol[0].resolution_load = {2, 2, 2};
    r = runCheck(*p);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(p->resolution_load, (VolumeResolution{16, 16, 16}));
    EXPECT_EQ(p->preGenVol[0].resolution_load, (VolumeResolution{2, 2, 2}));

    // A partly set overall value compares nothing.
    p->reset();
    p->resolution_load = {8, 0, 0};
    p->volumeFile.push_back(rawFile(VolumeType::Intensity, {3, 3, 3}));
    r = runCheck(*p);
    EXPECT_TRUE(r.ok);
    // A partly set overall value is left as it is, not overwritten from the file.
    EXPECT_EQ(p->resolution_load, (VolumeResolution{8, 0, 0}));
    destroyQuietly(p);
}

TEST(MedicalVolumeDataPreset, ChannelCounts)
{
    struct Case {
        const char* name;
        std::vector<VolumeType> files;
        std::vector<VolumeType> generatedVolumes;
        std::array<bool, 4> flags;  // intensity, gradient, mask1, mask2
        std::vector<std::string> errors;
    };
    using VT = VolumeType;
    // Each has* flag is true only when exactly one entry of that type exists, counting files and
    // generated volumes together. A lone GradientMagnitude without Intensity still sets its flag
    // while logging an Error.
    const std::vector<Case> cases = {
        {"all four", {VT::Intensity, VT::Mask1}, {VT::GradientMagnitude, VT::Mask2}, {true, true, true, true}, {}},
        {"two intensity files", {VT::Intensity, VT::Intensity}, {}, {false, false, false, false},
         {"Too many Intensity data files"}},
        {"gradient without intensity", {}, {VT::GradientMagnitude}, {false, true, false, false},
         {"Without intensity values, GradientMagnitude cannot be generated"}},
        {"two gradients", {VT::Intensity}, {VT::GradientMagnitude, VT::GradientMagnitude}, {true, false, false, false},
         {"Too many GradientMagnitude data defined"}},
        {"mask1 from a file and generated", {VT::Intensity, VT::Mask1}, {VT::Mask1}, {true, false, false, false},
         {"Too many Mask1 data defined"}},
        {"two mask2", {VT::Mask2}, {VT::Mask2}, {false, false, false, false}, {"Too many Mask2 data defined"}},
        {"every count wrong", {VT::Intensity, VT::Intensity, VT::Mask1, VT::Mask2},
         {VT::GradientMagnitude, VT::GradientMagnitude, VT::Mask1, VT::Mask2}, {false, false, false, false},
         {"Too many Intensity data files", "Too many GradientMagnitude data defined", "Too many Mask1 data defined",
          "Too many Mask2 data defined"}},
    };
    for (const Case& c : cases) {
        auto p = makePreset();
        p->resolution_load = {4, 4, 4};
        for (VT type : c.files)
            p->volumeFile.push_back(rawFile(type));
        for (VT type : c.generatedVolumes)
            p->preGenVol.push_back(generated(type));
        const CheckResult r = runCheck(*p);
        EXPECT_TRUE(r.ok) << c.name;  // wrong counts are reported, never fatal
        EXPECT_EQ(messages(r.log, 'E'), c.errors) << c.name;
        EXPECT_EQ((std::array<bool, 4>{p->hasIntensity, p->hasGradientMagnitude, p->hasMask1, p->hasMask2}), c.flags)
            << c.name;
        destroyQuietly(p);
    }
}

TEST(MedicalVolumeDataPreset, FailedCheckLeavesFlagsAndRecheckFollowsTheLists)
{
    auto p = makePreset();
    p->resolution_load = {4, 4, 4};
    p->volumeFile.push_back(rawFile(VolumeType::Intensity));
    p->volumeFile.push_back(rawFile(VolumeType::Mask1));
    ASSERT_TRUE(runCheck(*p).ok);
    EXPECT_TRUE(p->hasIntensity && p->hasMask1);

    // Scale 0 fails the settings check. The flags set by the earlier passing check stay in place,
    // so after a failure only the return value says anything.
    p->Scale = 0;
    EXPECT_FALSE(runCheck(*p).ok);
    EXPECT_TRUE(p->hasIntensity && p->hasMask1);  // unchanged by a failed check

    // A later check reflects the current lists, not the earlier ones.
    p->Scale = 0.1f;
    p->volumeFile.pop_back();
    // A passing check recomputes every flag from the current lists, which clears hasMask1 once the
    // Mask1 file is gone.
    ASSERT_TRUE(runCheck(*p).ok);
    EXPECT_TRUE(p->hasIntensity);
    EXPECT_FALSE(p->hasMask1);
    destroyQuietly(p);
}
