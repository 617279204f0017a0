/*
 * Tests the scene preset and the scene object: the order of their construction and destruction
 * lines, reading scene and transfer-function files, refusing special or oversized files, device
 * names and scene types, defaults, path formatting, and the three-stage checkScenePreset together
 * with its name and path checks. SceneFiles gives each test a fresh temporary root and a
 * ScenePreset created and destroyed under quietly, so those lifecycle lines stay out of the
 * captured logs. Most tests capture output with messagesOf, captureOutput or textsOf and compare
 * exact lines, so the wording and order of messages are part of what is checked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Scene/ScenePreset.h"
#include "Scene/ScenePresetCheck.h"
#include "Scene/Scene_zendral.h"
#include "Utility/RegularFile.h"

#include "LogCapture.h"
#include "SpecialFiles.h"

using namespace ZendralAlgorithm;
using namespace testlog;
namespace fs = std::filesystem;

namespace {

// Matches whole lines only; a line that merely contains text does not count.
bool contains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class SceneFiles : public testing::Test {
protected:
    // Random source passed to checkScenePreset in the tests that run it.
    LibcRandom random;
    void SetUp() override
    {
        // The root is named after the current test and cleared first, so leftovers from another
        // run never reach a check.
        root = fs::temp_directory_path() /
               ("zendral_scene_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root);
        // Construction logs a line per sub-preset; quietly keeps them out of the test's own
        // captures.
        quietly([&] { preset = std::make_unique<ScenePreset>(); });
    }
    void TearDown() override
    {
        quietly([&] { preset.reset(); });
        fs::remove_all(root);
    }

    // Binary mode writes the text byte for byte. The temporary stream closes at the end of its
    // statement, so the file is complete before the path is returned.
    std::string write(const std::string& name, const std::string& text)
    {
        const fs::path path = root / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // A scene description that passes every check: a DICOM folder that exists and the default transfer function.
    void makeValidScene()
    {
        quietly([&] {
            preset->setDefaultScene(0);
            preset->setDefaultDataMapper(false, false);
        });
        // The folder must exist for the path check to pass; the trailing slash is part of the
        // dicomFolder value.
        fs::create_directories(root / "series");
        VolumeFile series;
        series.VolumeType = VolumeType::Intensity;
        series.fileType = VolumeFile::DicomSeries;
        series.pathType = PathType::Absolute;
        series.dicomFolder = (root / "series").string() + "/";
        preset->volume.volumeFile.push_back(series);
    }

    fs::path root;
    std::unique_ptr<ScenePreset> preset;
};

// Free-text lines come before a single SLTF block of two nodes, intensity 0 at opacity 0 and
// intensity 1 at opacity 1, so reading it must give exactly one SLTF.
const char* kOneSltf = "free text\nline two\nSLTF_Start\nNormalizedIntensity 0\nOpacity 0\n"
                       "NormalizedIntensity 1\nOpacity 1\nSLTF_End\n";

}  // namespace

TEST(ScenePresetLifecycle, SubPresetsLogInMemberOrderAndReverse)
{
    std::unique_ptr<ScenePreset> preset;
    // Each sub-preset logs a Create line as it is built, in member order.
    const std::vector<std::string> created = messagesOf([&] { preset = std::make_unique<ScenePreset>(); });
    const std::vector<std::string> expected = {
        "Create CameraPreset Object",          "Create FilmPreset Object",
        "Create FilterPreset Object",          "Create VisualizerPreset Object",
        "Create MedicalVolumeDataPreset Object", "Create HdrEnvironmentLightPreset Object",
        "Create DataMapperManagerPreset Object", "Create DL_GenerateImageData_Preset Object",
    };
    EXPECT_EQ(created, expected);
    std::vector<std::string> destroyed = messagesOf([&] { preset.reset(); });
    std::vector<std::string> reversed(expected.rbegin(), expected.rend());
    // Replaces the first six characters, "Create", so "Create FilmPreset Object" becomes "Destroy
    // FilmPreset Object"; destruction must log these in reverse order.
    for (std::string& line : reversed)
        line.replace(0, 6, "Destroy");
    EXPECT_EQ(destroyed, reversed);
}

TEST_F(SceneFiles, ReadSceneFileRecognisesMarkersOnly)
{
    // Whatever the scene file holds, reading succeeds, the transfer-function file is still read,
    // and the film width stays at the default 1024.
    const std::string tf = write("tf.txt", kOneSltf);
    struct Case {
        const char* what;
        const char* scene;
    } cases[] = {
        {"empty file", ""},
        {"camera block first, anything after it", "Camera_Begin\nwhatever Film_Begin\n\x01\x02 junk\n"},
        {"two markers on a line: the table's first counts", "Texture_Begin Camera_Begin\nVisLight_Begin\n"},
        {"lower-case markers are text", "camera_begin\nfilm_begin\n"},
        {"every block", "Film_Begin\nFilter_Begin\nFilter_End\nSceneShapeData_Begin\nSceneShapeData_End\n"},
    };
    for (const Case& c : cases) {
        // Resetting between cases keeps SLTFs from earlier cases from piling up; without it the
        // size check would find 2 on the second case.
        quietly([&] { preset->reset(); });
        bool ok = false;
        const std::string out = captureOutput([&] { ok = preset->readSceneFile(write("scene.txt", c.scene), tf); });
        EXPECT_TRUE(ok) << c.what;
        EXPECT_EQ(preset->dataMapper.cltf.sltfs.size(), 1u) << c.what << ": the transfer-function file is read";
        EXPECT_TRUE(contains(messages(parseLog(out)), "Start recover dataMapper from TXT...")) << c.what;
        EXPECT_EQ(preset->film.width, 1024u) << c.what;
    }
}

TEST_F(SceneFiles, MissingSceneFileReportsOnStandardError)
{
    const std::string tf = write("tf.txt", kOneSltf);
    // A path that is absent and a path that is a directory fail in the same way.
    for (const fs::path& unreadable : {root / "absent.txt", root}) {
        testing::internal::CaptureStderr();
        bool ok = true;
        const std::string out = captureOutput([&] { ok = preset->readSceneFile(unreadable.string(), tf); });
        // These failures write one line to standard error and nothing to the log, and the transfer
        // function is left unread.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error opening file!\n") << unreadable;
        EXPECT_FALSE(ok) << unreadable;
        EXPECT_EQ(out, "") << unreadable;
        EXPECT_TRUE(preset->dataMapper.cltf.sltfs.empty()) << unreadable;
    }
}

TEST_F(SceneFiles, SpecialAndOversizedSceneFilesAreRefused)
{
    const std::string tf = write("tf.txt", kOneSltf);
    const fixtures::Fifo fifo(root / "scene.fifo");
    const std::string large = write("large.txt", "Film_Begin\n");
    // The file is extended to one byte past the limit; the extension is zero-filled and the first
    // line is kept.
    fs::resize_file(large, kMaxTextFileBytes + 1);
    const struct {
        std::string path;
        std::string why;
    } cases[] = {
        {fifo.path(), "is a FIFO, not a regular file"},
        {"/dev/zero", "is a character device, not a regular file"},
        {"/dev/urandom", "is a character device, not a regular file"},
        {large, "is larger than 64 MiB"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        bool ok = true;
        const std::vector<std::string> lines = textsOf([&] { ok = preset->readSceneFile(c.path, tf); });
        // Unlike a missing file, these refusals go to the log as one error line, with nothing on
        // standard error.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.path;
        EXPECT_FALSE(ok) << c.path;
        EXPECT_EQ(lines, std::vector<std::string>{"Error: The scene file [" + c.path + "] " + c.why});
        EXPECT_TRUE(preset->dataMapper.cltf.sltfs.empty()) << c.path << ": the transfer function is not read";
    }
}

// Blocks carry no settings: absurd values in them reach no preset, so nothing is sized from them.
TEST_F(SceneFiles, ValuesInsideBlocksAreIgnored)
{
    const std::string tf = write("tf.txt", kOneSltf);
    // Every value here would be invalid or huge if parsed: width at the unsigned 32-bit maximum, a
    // negative height, 10^15 voxels and a NaN spacing.
    const std::string scene = write("scene.txt",
                                    "Film_Begin\nwidth 4294967295\nheight -1\nFilm_End\n"
                                    "MedicalVolumeData_Begin\nresolution_load 100000 100000 100000\n"
                                    "voxelPacing_load 0 -1 nan\nMedicalVolumeData_End\n");
    bool ok = false;
    quietly([&] { ok = preset->readSceneFile(scene, tf); });
    EXPECT_TRUE(ok);
    // The defaults survive: 1024 by 768, zero resolution, no volume files, and spacing 0.5.
    EXPECT_EQ(preset->film.width, 1024u);
    EXPECT_EQ(preset->film.height, 768u);
    EXPECT_EQ(preset->volume.resolution_load, (VolumeResolution{0, 0, 0}));
    EXPECT_TRUE(preset->volume.volumeFile.empty());
    EXPECT_EQ(preset->volume.voxelPacing_load[0], 0.5f);
}

TEST_F(SceneFiles, DeviceNameAndSceneType)
{
    // Only the exact three letters match, in any case; a trailing space, a prefix or another name
    // is not a GPU device.
    for (const char* name : {"GPU", "gpu", "gPu"}) {
        preset->visualizer.device = name;
        EXPECT_TRUE(preset->isGpuDevice()) << name;
    }
    for (const char* name : {"GPU ", "CPU", "", "GP"}) {
        preset->visualizer.device = name;
        EXPECT_FALSE(preset->isGpuDevice()) << name;
    }
    // Renderer type 8 maps to scene type 3 and type 1 to 0; only these two mappings are checked.
    preset->visualizer.rendererType = 8;
    EXPECT_EQ(preset->getSceneType(), 3);
    preset->visualizer.rendererType = 1;
    EXPECT_EQ(preset->getSceneType(), 0);
}

TEST_F(SceneFiles, DefaultSceneHasOneDirectionalLightAndAnEmptyTransferFunction)
{
    // A point light, a changed data mapper and a width of 300 are set so that setDefaultScene(1)
    // visibly resets each one.
    quietly([&] {
        preset->visLights.pointLights.emplace_back();
        preset->setDefaultDataMapper(true, true);
        preset->film.width = 300;
    });
    std::string out = captureOutput([&] { EXPECT_TRUE(preset->setDefaultScene(1)); });
    EXPECT_EQ(preset->visualizer.rendererType, 1);
    EXPECT_EQ(preset->film.width, 1024u);
    EXPECT_TRUE(preset->visLights.pointLights.empty());
    EXPECT_EQ(preset->visLights.directionalLights.size(), 1u);
    EXPECT_EQ(preset->dataMapper.mode, DM_Mode_CLTF);
    EXPECT_TRUE(preset->dataMapper.cltf.sltfs.empty());
    // Dropping the point light destroys its preset, and that leaves a Destroy line in the log.
    EXPECT_TRUE(contains(messages(parseLog(out)), "Destroy Vis_PointLightPreset Object"));
}

TEST_F(SceneFiles, FormattedFilePaths)
{
    // Relative paths get a leading slash, Absolute paths are returned unchanged, and Resources
    // paths get a "Resources/" prefix.
    EXPECT_EQ(preset->getFormattedFilePath(PathType::Relative, "a/b.raw"), "/a/b.raw");
    EXPECT_EQ(preset->getFormattedFilePath(PathType::Absolute, "a/b.raw"), "a/b.raw");
    EXPECT_EQ(preset->getFormattedFilePath(PathType::Resources, "env.hdr"), "Resources/env.hdr");
    std::string path;
    // PathType::None logs one line and returns the name unchanged.
    EXPECT_EQ(messagesOf([&] { path = preset->getFormattedFilePath(PathType::None, "x"); }),
              std::vector<std::string>{"Path type cannot be none!"});
    EXPECT_EQ(path, "x");
    // An out-of-range type logs the same error twice and also returns the name unchanged.
    EXPECT_EQ(messagesOf([&] { path = preset->getFormattedFilePath(static_cast<PathType>(7), "y"); }),
              (std::vector<std::string>{"Error found in ScenePreset::getFormattedFilePath",
                                        "Error found in ScenePreset::getFormattedFilePath"}));
    EXPECT_EQ(path, "y");
}

TEST_F(SceneFiles, ValidSceneRunsAllThreeStages)
{
    makeValidScene();
    bool ok = false;
    const std::vector<std::string> lines = messagesOf([&] { ok = checkScenePreset(*preset, random); });
    EXPECT_TRUE(ok);
    for (const char* line : {"Checking basic information...", "Checking basic inspection successfully",
                             "Checking and Initialize...", "Checking with initialization successfully",
                             "Semantic checking...", "Semantic checking successfully", "All paths exist, successful..."})
        EXPECT_TRUE(contains(lines, line)) << line;
    // The check sets the centre to the midpoint of the clamp range, e.g. {0, 1000} gives 500.
    EXPECT_FLOAT_EQ(preset->visualizer.dataClampCenter,
                    (preset->volume.dataClamp[0] + preset->volume.dataClamp[1]) * 0.5f);
}

TEST_F(SceneFiles, FailingCameraStopsTheBasicStage)
{
    makeValidScene();
    preset->camera.fov = 1.0f;
    preset->visualizer.device = "TPU";  // would fail too, but is never checked
    bool ok = true;
    const std::vector<std::string> lines = messagesOf([&] { ok = checkScenePreset(*preset, random); });
    EXPECT_FALSE(ok);
    // The basic stage stops at the first failing check: only the camera error and the stage error
    // are logged, and the later stages never start.
    EXPECT_EQ(lines, (std::vector<std::string>{"Checking basic information...", "invalid fov in CameraPreset",
                                               "Error found in scene preset during basic inspection"}));
}

TEST_F(SceneFiles, RealTimeRendererForcesTheClassicMode)
{
    makeValidScene();
    // Renderer type 8 with PCMCLTF mode must be switched to CLTF by the check.
    preset->visualizer.rendererType = 8;
    preset->dataMapper.mode = DM_Mode_PCMCLTF;
    const std::vector<std::string> lines = messagesOf([&] { checkScenePreset(*preset, random); });
    EXPECT_EQ(preset->dataMapper.mode, DM_Mode_CLTF);
    const auto warning = std::find(lines.begin(), lines.end(),
                                   "The real-time renderer currently only supports transfer functions in CLTF mode");
    ASSERT_NE(warning, lines.end());
    // The warning comes before the semantic stage begins, so the mode is switched during an
    // earlier stage.
    EXPECT_LT(warning - lines.begin(),
              std::find(lines.begin(), lines.end(), "Semantic checking...") - lines.begin());
}

TEST_F(SceneFiles, NamesAcrossTexturesAndMaterials)
{
    // Each case gives the exact error lines expected, in order; an empty list means the check must
    // succeed.
    struct Case {
        const char* what;
        std::vector<std::string> textures;
        std::vector<std::string> materials;
        std::string diffuse;  // empty: slot off
        std::vector<std::string> errors;
    } cases[] = {
        {"all fine", {"a", "b"}, {"m"}, "b", {}},
        {"duplicate texture", {"a", "b", "a"}, {"m"}, "", {"There are duplicate texture names:a"}},
        {"duplicate material", {"a"}, {"m", "n", "m"}, "", {"There are duplicate material names: m"}},
        {"names compare with case", {"a"}, {"m"}, "A", {"There is no such texture name: A"}},
    };
    for (const Case& c : cases) {
        quietly([&] {
            // assign replaces the groups, so each case starts from one empty texture group and one
            // empty material group.
            preset->textureGroups.assign(1, {});
            preset->materialGroups.assign(1, {});
            for (const std::string& name : c.textures) {
                preset->textureGroups[0].emplace_back();
                preset->textureGroups[0].back().name = name;
            }
            for (const std::string& name : c.materials) {
                preset->materialGroups[0].emplace_back();
                preset->materialGroups[0].back().name = name;
            }
            // Only the first material's diffuse slot is used; an empty name turns the slot off.
            preset->materialGroups[0][0].hasDiffTex = !c.diffuse.empty();
            preset->materialGroups[0][0].diffTexName = c.diffuse;
        });
        bool ok = false;
        const std::vector<std::string> lines = messagesOf([&] { ok = checkNames(*preset); });
        EXPECT_EQ(ok, c.errors.empty()) << c.what;
        EXPECT_EQ(lines, c.errors) << c.what;
        // Release clears the groups before the next case builds its own.
        quietly([&] { preset->release(); });
    }
}

TEST_F(SceneFiles, MissingTextureEndsOnlyItsGroup)
{
    quietly([&] {
        preset->textureGroups.assign(1, {});
        preset->textureGroups[0].emplace_back();
        preset->textureGroups[0][0].name = "t";
        preset->materialGroups.assign(2, {});
        for (auto& group : preset->materialGroups) {
            group.resize(2);
            // The pointer difference is the group index, 0 or 1, giving the names first0, second0,
            // first1 and second1.
            group[0].name = "first" + std::to_string(&group - &preset->materialGroups[0]);
            group[1].name = "second" + std::to_string(&group - &preset->materialGroups[0]);
            group[0].hasSpecTex = true;
            group[0].specTexName = "missing";
            group[1].hasAlphaTex = true;
            group[1].alphaTexName = "also missing";
        }
    });
    // Both groups report only "missing", once each. Checking a group stops at its first unknown
    // name, so "also missing" is never reported, yet the next group is still checked.
    const std::vector<std::string> lines = messagesOf([&] { EXPECT_FALSE(checkNames(*preset)); });
    EXPECT_EQ(lines, (std::vector<std::string>{"There is no such texture name: missing",
                                               "There is no such texture name: missing"}));
}

TEST_F(SceneFiles, MissingFilesThenMissingDirectories)
{
    VolumeFile raw;
    raw.VolumeType = VolumeType::Intensity;
    raw.fileType = VolumeFile::RawFile;
    raw.pathType = PathType::Absolute;
    raw.filePath = (root / "absent.raw").string();
    VolumeFile series;
    series.VolumeType = VolumeType::Mask1;
    series.fileType = VolumeFile::DicomSeries;
    series.pathType = PathType::Absolute;
    series.dicomFolder = (root / "absent").string() + "/";
    // The DICOM series is listed first, yet the log reports missing files before missing
    // directories.
    preset->volume.volumeFile = {series, raw};
    bool ok = true;
    const std::vector<std::string> lines = messagesOf([&] { ok = checkPaths(*preset); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(lines, (std::vector<std::string>{"File [" + raw.filePath + "] does not exists",
                                               "Directory [" + series.dicomFolder + "] does not exists"}));
}

TEST(SceneObject, LifecycleAndInitLines)
{
    std::unique_ptr<Scene_zendral> scene;
    // The scene logs its own Create line first and the Scene_zendral line last, with each manager
    // in between.
    EXPECT_EQ(messagesOf([&] { scene = std::make_unique<Scene_zendral>(); }),
              (std::vector<std::string>{"Create Scene Object", "Create Camera Object", "Create Film Object", "Create Filter Object",
                                        "Create VisualizerConfig Object", "Create MedicalVolume Object",
                                        "Create DataMapperManager Object", "Create SurfaceDataManager Object",
                                        "Create Texture and Material Objects", "Create VisLightManager Object",
                                        "Create DL_GenerateImageData_Manager Object",
                                        "Create Scene_zendral Object"}));
    // A new scene cannot render a pass until setRenderable(true) is called.
    EXPECT_FALSE(scene->canRenderPass());
    scene->setRenderable(true);
    EXPECT_TRUE(scene->canRenderPass());
    quietly([&] {
        scene->release();
        scene->release();  // twice is harmless
    });
    // Destruction logs the reverse of creation plus an HdrEnvironmentLight line, which creation
    // does not log.
    EXPECT_EQ(messagesOf([&] { scene.reset(); }),
              (std::vector<std::string>{"Destroy Scene_zendral Object", "Destroy DL_GenerateImageData_Manager Object",
                                        "Destroy HdrEnvironmentLight Object",
                                        "Destroy VisLightManager Object", "Destroy Texture and Material Objects",
                                        "Destroy SurfaceDataManager Object", "Destroy MedicalVolume Object",
                                        "Destroy VisualizerConfig Object",
                                        "Destroy Filter Object", "Destroy Film Object", "Destroy Camera Object",
                                        "Destroy Scene Object"}));
}
