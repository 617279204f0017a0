/*
 * Exercises the DataMapper pipeline from text file to per-sample opacity and colour: preset
 * defaults and name parsing, the reader that turns SLTF blocks into presets, the checks that sort,
 * snap and pad node lists, the baking of each SLTF into 128-step host tables or device textures,
 * and the manager that combines per-channel tables by channel combination. Most tests run in the
 * order the code needs: read or set a default, check, init tables, then look up through the
 * manager's view. Log output is captured with textsOf or silenced with quietly, so exact Info,
 * Warning and Error lines are part of each expectation. The TFFiles fixture gives file tests a
 * scratch folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <vector>

#include "DataMapper/CLTFPreset.h"
#include "DataMapper/DataMapperCheck.h"
#include "DataMapper/DataMapperDefault.h"
#include "DataMapper/DataMapperFile.h"
#include "DataMapper/DataMapperManager.h"
#include "DataMapper/DataMapperManagerPreset.h"
#include "DataMapper/DataMapperMode.h"
#include "DataMapper/SLTFPreset.h"
#include "DataMapper/SLTFTable.h"
#include "DataMapper/ShadingModel.h"
#include "Device/DeviceApi.h"
#include "Device/Kernel.h"
#include "Utility/RegularFile.h"

#include "LogCapture.h"
#include "SpecialFiles.h"

using namespace ZendralAlgorithm;
using namespace testlog;
namespace fs = std::filesystem;

namespace {

// Used as node positions and lookup coordinates to probe sorting, failure and clamping on
// non-finite input.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

using Lines = std::vector<std::string>;

// A scratch folder per test for transfer-function files.
class TFFiles : public testing::Test {
protected:
    // Builds the folder name from the running test's name, so each test gets its own directory.
    void SetUp() override
    {
        root = fs::temp_directory_path() /
               ("zendral_dm_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears anything left behind by an earlier run that stopped before TearDown, so every
        // test starts from an empty folder.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // Writes in binary mode so CR, LF, NUL and byte-order-mark bytes reach the file exactly as
    // given. The temporary stream is closed at the end of the statement, before the path is
    // returned. Calls with the default name overwrite the same tf.txt.
    std::string write(const std::string& content, const std::string& name = "tf.txt")
    {
        std::ofstream(root / name, std::ios::binary) << content;
        return (root / name).string();
    }

    fs::path root;
};

// Builds an SLTF on the given channel with only opacity and emission enabled; channel 0 is
// intensity, 1 gradient magnitude, 2 mask 1 and 3 mask 2, as the manager's init log lines show.
// The lists are taken by value and moved in.
SLTFPreset rampSLTF(int channel, std::vector<float> positions, std::vector<float> opacity,
                    std::vector<Spectrum3> emission)
{
    SLTFPreset sltf;
    sltf.dataChannel = channel;
    sltf.normalizedIntensity = std::move(positions);
    sltf.opacity = std::move(opacity);
    sltf.emission = std::move(emission);
    // Only the two looked-up properties take part.
    for (SLTFProperty p : {SLTF_DensityScale, SLTF_Diffuse, SLTF_Specular, SLTF_Roughness, SLTF_Metallic,
                           SLTF_Absorption, SLTF_Scattering, SLTF_HG_Phase})
        sltf.propertyFlag(p) = false;
    return sltf;
}

// Compares all four components, including alpha, and tags each failure with the case label.
void expectSpectrum(const Spectrum4& actual, const Spectrum4& expected, float tolerance, const std::string& what)
{
    EXPECT_NEAR(actual.r, expected.r, tolerance) << what;
    EXPECT_NEAR(actual.g, expected.g, tolerance) << what;
    EXPECT_NEAR(actual.b, expected.b, tolerance) << what;
    EXPECT_NEAR(actual.a, expected.a, tolerance) << what;
}

// A manager whose tables are freed when the test ends (the record itself does not free them).
struct OwnedManager {
    // Construction runs inside quietly so its Create line stays out of the captured logs; quietly
    // hands back the lambda's result.
    std::unique_ptr<DataMapperManager> owner = quietly([] { return std::make_unique<DataMapperManager>(); });
    // Bound after owner because members initialise in declaration order, so owner already holds
    // the object here.
    DataMapperManager& manager = *owner;
    // Frees the tables even when an ASSERT ends the test early, since the manager's destructor
    // does not free them.
    ~OwnedManager() { manager.releaseTables(); }
};

}  // namespace

// ---------------------------------------------------------------- presets and names

TEST(DataMapperPresets, DefaultsAndReset)
{
    // A default SLTF has every property flag set, no global density scale, and table parameters 0
    // and 1.
    const SLTFPreset sltf;
    EXPECT_FALSE(sltf.hasGlobalDensityScale);
    for (int p = 0; p < SLTF_PropertyCount; ++p)
        EXPECT_TRUE(sltf.propertyFlag(static_cast<SLTFProperty>(p))) << p;
    EXPECT_EQ(sltf.dataChannel, 0);
    EXPECT_EQ(sltf.globalDensityScale, 1.0f);
    EXPECT_EQ(sltf.tableParameterA, 0);
    EXPECT_EQ(sltf.tableParameterB, 1);

    // Raw new and delete let textsOf capture the constructor's and destructor's single Info lines
    // separately.
    DataMapperManagerPreset* preset = nullptr;
    EXPECT_EQ(textsOf([&] { preset = new DataMapperManagerPreset(); }),
              Lines{"Info: Create DataMapperManagerPreset Object"});
    EXPECT_EQ(preset->mode, DM_Mode_CLTF);
    EXPECT_EQ(preset->cltf.SDF_type, "KroesScattering");
    preset->mode = DM_Mode_PCMCLTF;
    preset->cltf.SDF_type = "None";
    preset->cltf.hasMask2SLTF = true;
    preset->cltf.channelCombination = 4;
    preset->cltf.sltfs.resize(2);
    preset->dpmcltf.resize(3);
    // reset restores mode, SDF_type, hasMask2SLTF, channelCombination and the SLTF list of cltf
    // only.
    preset->reset();
    EXPECT_EQ(preset->mode, DM_Mode_CLTF);
    EXPECT_EQ(preset->cltf.SDF_type, "KroesScattering");
    EXPECT_FALSE(preset->cltf.hasMask2SLTF);
    EXPECT_EQ(preset->cltf.channelCombination, 0);
    EXPECT_TRUE(preset->cltf.sltfs.empty());
    EXPECT_EQ(preset->dpmcltf.size(), 3u);  // not the reset's business

    preset->mode = DM_Mode_DPMCLTF;
    preset->cltf.SDF_type = "None";
    preset->cltf.sltfs.resize(2);
    // release differs from reset: it empties both the cltf SLTF list and dpmcltf but keeps mode
    // and SDF_type as they were set.
    preset->release();
    EXPECT_TRUE(preset->cltf.sltfs.empty());
    EXPECT_TRUE(preset->dpmcltf.empty());
    EXPECT_EQ(preset->mode, DM_Mode_DPMCLTF);
    EXPECT_EQ(preset->cltf.SDF_type, "None");
    EXPECT_EQ(textsOf([&] { delete preset; }), Lines{"Info: Destroy DataMapperManagerPreset Object"});
}

TEST(DataMapperPresets, OneCreateAndOneDestroyLinePerPreset)
{
    // The copy constructor logs a Create line and both assignments log nothing, so two objects
    // give exactly two Create and two Destroy lines; the copy keeps the one SLTF.
    const Lines lines = textsOf([] {
        DataMapperManagerPreset a;
        a.cltf.sltfs.resize(1);
        DataMapperManagerPreset b(a);
        b = a;
        a = b;
        EXPECT_EQ(b.cltf.sltfs.size(), 1u);
    });
    EXPECT_EQ(lines, (Lines{"Info: Create DataMapperManagerPreset Object", "Info: Create DataMapperManagerPreset Object",
                            "Info: Destroy DataMapperManagerPreset Object",
                            "Info: Destroy DataMapperManagerPreset Object"}));
}

TEST(DataMapperNames, ShadingModelsAndModes)
{
    // Names match case-insensitively but only as a whole: the prefix "Kroes", a trailing blank and
    // the empty string all give 0, the None model.
    const struct {
        const char* name;
        int model;
    } models[] = {{"None", 0},         {"emission", 1},   {"PHONGSHADING", 2}, {"SphereScattering", 3},
                  {"Lambertian", 4},   {"blinnmicrofacet", 5}, {"KroesScattering", 6}, {"Kroes", 0},
                  {"KroesScattering ", 0}, {"", 0}};
    for (const auto& c : models)
        EXPECT_EQ(shadingModelFromName(c.name), c.model) << c.name;

    // Mode names follow the same whole-name, any-case rule; every near miss or empty name falls
    // back to DM_Mode_CLTF.
    const struct {
        const char* name;
        DataMapperMode mode;
    } modes[] = {{"DM_Mode_CLTF", DM_Mode_CLTF},       {"dm_mode_dpmcltf", DM_Mode_DPMCLTF},
                 {"DM_MODE_PCMCLTF", DM_Mode_PCMCLTF}, {"DM_Mode_DPMCLTF ", DM_Mode_CLTF},
                 {"DM_Mode_PCM", DM_Mode_CLTF},        {"", DM_Mode_CLTF}};
    for (const auto& c : modes)
        EXPECT_EQ(dataMapperModeFromName(c.name), c.mode) << c.name;
    EXPECT_STREQ(dataMapperModeName(DM_Mode_PCMCLTF), "DM_Mode_PCMCLTF");
}

// ---------------------------------------------------------------- reader

namespace {
// Smallest valid block: two nodes at 0 and 1 with opacity 0 and 1, 84 bytes long. Many tests
// append it and later expect opacity {0, 1} from it.
const std::string kBlock = "SLTF_Start\nNormalizedIntensity 0\nOpacity 0\nNormalizedIntensity 1\nOpacity 1\nSLTF_End\n";
}

TEST_F(TFFiles, ModeLine)
{
    const struct {
        const char* what;
        std::string content;
        DataMapperMode before;
        DataMapperMode after;
        std::size_t sltfs;
        const char* found;  // the announced mode, or null
    } cases[] = {
        {"lower-case PCMCLTF reads no blocks", "title\nDataMapperMode dm_mode_pcmcltf\n" + kBlock, DM_Mode_CLTF,
         DM_Mode_PCMCLTF, 0, "DM_Mode_PCMCLTF"},
        {"trailing blank is no whole-name match", "title\nDataMapperMode DM_Mode_DPMCLTF \n" + kBlock, DM_Mode_PCMCLTF,
         DM_Mode_CLTF, 1, "DM_Mode_CLTF"},
        {"tabs before the name", "title\nDataMapperMode\t \tDM_Mode_DPMCLTF\n" + kBlock, DM_Mode_CLTF,
         DM_Mode_DPMCLTF, 0, "DM_Mode_DPMCLTF"},
        {"CR LF line ends", "title\r\nDataMapperMode DM_Mode_DPMCLTF\r\n" + kBlock, DM_Mode_CLTF, DM_Mode_DPMCLTF, 0,
         "DM_Mode_DPMCLTF"},
        {"text around the word", "title\nmode: DataMapperMode  DM_Mode_CLTF\n" + kBlock, DM_Mode_PCMCLTF,
         DM_Mode_CLTF, 1, "DM_Mode_CLTF"},
        {"unknown name selects CLTF", "title\nDataMapperMode Other\n" + kBlock, DM_Mode_PCMCLTF, DM_Mode_CLTF, 1,
         "DM_Mode_CLTF"},
        {"keyword in any case", "title\ndatamappermode DM_Mode_PCMCLTF\n", DM_Mode_CLTF, DM_Mode_PCMCLTF, 0,
         "DM_Mode_PCMCLTF"},
        {"only blanks after the word", "title\nDataMapperMode \t \n" + kBlock, DM_Mode_PCMCLTF, DM_Mode_PCMCLTF, 0,
         nullptr},
        {"mode on line 1 is ignored", "DataMapperMode DM_Mode_CLTF\ntitle\n" + kBlock, DM_Mode_PCMCLTF,
         DM_Mode_PCMCLTF, 0, nullptr},
        {"mode on line 3 is ignored", "title\n\nDataMapperMode DM_Mode_CLTF\n" + kBlock, DM_Mode_PCMCLTF,
         DM_Mode_PCMCLTF, 0, nullptr},
        {"no line 2", "DataMapperMode DM_Mode_CLTF", DM_Mode_PCMCLTF, DM_Mode_PCMCLTF, 0, nullptr},
        {"no mode line keeps CLTF and reads from line 1", kBlock, DM_Mode_CLTF, DM_Mode_CLTF, 1, nullptr},
        {"last line without line feed", "title\nDataMapperMode DM_Mode_DPMCLTF", DM_Mode_CLTF, DM_Mode_DPMCLTF, 0,
         "DM_Mode_DPMCLTF"},
    };
    // Each case rewrites tf.txt and reads into a fresh preset whose mode is set beforehand, so a
    // mode kept from before can be told from one read from the file.
    for (const auto& c : cases) {
        const std::string path = write(c.content);
        DataMapperManagerPreset preset;
        preset.mode = c.before;
        bool ok = false;
        // A successful read always logs Start and Finished, with one Found line between them only
        // when a mode line was recognised.
        const Lines lines = textsOf([&] { ok = readDataMapperFile(preset, path); });
        EXPECT_TRUE(ok) << c.what;
        EXPECT_EQ(preset.mode, c.after) << c.what;
        EXPECT_EQ(preset.cltf.sltfs.size(), c.sltfs) << c.what;
        Lines expected{"Info: Start recover dataMapper from TXT..."};
        if (c.found)
            expected.push_back(std::string("Info: Found DataMapperMode: ") + c.found);
        expected.push_back("Info: Finished recover dataMapper from TXT...");
        EXPECT_EQ(lines, expected) << c.what;
    }
}

TEST_F(TFFiles, BlocksAndKeywords)
{
    const struct {
        const char* what;
        std::string content;
        std::size_t sltfs;
        Lines errors;
        std::function<void(const std::vector<SLTFPreset>&)> check;
    } cases[] = {
        {"the example block",
         "title\nSLTF_Start\nNormalizedIntensity 0\nOpacity 0\nDiffuse 1 1 1\nNormalizedIntensity 1\nOpacity 1\n"
         "Diffuse 1 0.5 0\nSLTF_End\n",
         1, {},
         [](const std::vector<SLTFPreset>& s) {
             // Each NormalizedIntensity and Opacity line appends one value, so two nodes give
             // two-element lists. Properties that never appear stay empty and the channel stays 0.
             EXPECT_EQ(s[0].normalizedIntensity, (std::vector<float>{0, 1}));
             EXPECT_EQ(s[0].opacity, (std::vector<float>{0, 1}));
             ASSERT_EQ(s[0].diffuse.size(), 2u);
             EXPECT_EQ(s[0].diffuse[1], (Spectrum3{1, 0.5f, 0}));
             EXPECT_EQ(s[0].dataChannel, 0);
             EXPECT_TRUE(s[0].specular.empty());
         }},
        {"lower case, tabs, CR LF, blank lines and a start on line 1",
         "sltf_start\r\n\r\n  normalizedintensity\t0.25\r\ndensityscale 2\r\nspecular 0.1 0.2 0.3\r\nroughness 0.4\r\n"
         "METALLIC 0.5\r\nemission 1 2 3\r\nabsorption 4 5 6\r\nscattering 7 8 9\r\nhg_phase -0.5\r\n"
         "globaldensityscale 3\r\nsltf_end\r\n",
         1, {},
         [](const std::vector<SLTFPreset>& s) {
             // Every keyword appears once; GlobalDensityScale sets the scalar and its flag instead
             // of appending to a list.
             const SLTFPreset& t = s[0];
             EXPECT_EQ(t.normalizedIntensity, (std::vector<float>{0.25f}));
             EXPECT_EQ(t.densityScale, (std::vector<float>{2}));
             EXPECT_EQ(t.specular[0], (Spectrum3{0.1f, 0.2f, 0.3f}));
             EXPECT_EQ(t.roughness, (std::vector<float>{0.4f}));
             EXPECT_EQ(t.metallic, (std::vector<float>{0.5f}));
             EXPECT_EQ(t.emission[0], (Spectrum3{1, 2, 3}));
             EXPECT_EQ(t.absorption[0], (Spectrum3{4, 5, 6}));
             EXPECT_EQ(t.scattering[0], (Spectrum3{7, 8, 9}));
             EXPECT_EQ(t.hgPhase, (std::vector<float>{-0.5f}));
             EXPECT_TRUE(t.hasGlobalDensityScale);
             EXPECT_EQ(t.globalDensityScale, 3.0f);
         }},
        {"two blocks, lines outside blocks and unknown lines ignored",
         "Opacity 9\n" + kBlock + "# Opacity 5\nSLTF_End\n" + "SLTF_Start extra tokens\nfoo 1\nOpacity 0.5\nSLTF_End x\n",
         2, {},
         [](const std::vector<SLTFPreset>& s) {
             // The line "# Opacity 5" is unknown, not a comment, and the stray SLTF_End after it
             // sits outside any block. Start and end are recognised by their first token alone, so
             // the extra tokens are ignored.
             EXPECT_EQ(s[0].opacity, (std::vector<float>{0, 1}));
             EXPECT_EQ(s[1].opacity, (std::vector<float>{0.5f}));
         }},
        {"a second start inside a block is ignored",
         "SLTF_Start\nOpacity 0.1\nSLTF_Start\nOpacity 0.2\nSLTF_End\n", 1, {},
         [](const std::vector<SLTFPreset>& s) { EXPECT_EQ(s[0].opacity, (std::vector<float>{0.1f, 0.2f})); }},
        {"wrong token counts are skipped and reading goes on",
         "SLTF_Start\nDiffuse 1 1\nOpacity 0.5 0.6\nGlobalDensityScale\nEmission 1 2 3 4\nDiffuse 0 1 0\nSLTF_End\n", 1,
         {"Error: Wrong number of tokens", "Error: Wrong number of tokens", "Error: Wrong number of tokens",
          "Error: Wrong number of tokens"},
         [](const std::vector<SLTFPreset>& s) {
             // A line with the wrong number of values is rejected as a whole and logged once, so
             // only the final three-value Diffuse line survives. That gives four errors and no
             // opacity, emission or global scale.
             ASSERT_EQ(s[0].diffuse.size(), 1u);
             EXPECT_EQ(s[0].diffuse[0], (Spectrum3{0, 1, 0}));
             EXPECT_TRUE(s[0].opacity.empty());
             EXPECT_TRUE(s[0].emission.empty());
             EXPECT_FALSE(s[0].hasGlobalDensityScale);
         }},
        {"an unterminated block adds nothing", kBlock + "SLTF_Start\nNormalizedIntensity 0\nOpacity 1\n", 1, {},
         [](const std::vector<SLTFPreset>&) {}},
        {"strtod number rules",
         "SLTF_Start\nOpacity 0.5abc\nOpacity   +2.5e1x\nOpacity INF\nOpacity -infinity\nOpacity 0x10\nOpacity nan\n"
         "Opacity 1e300\nOpacity .5\nSLTF_End\n",
         1, {},
         [](const std::vector<SLTFPreset>& s) {
             // Values are parsed as doubles like strtod and then narrowed to float: trailing text
             // is ignored, leading blanks skipped, INF, infinity and nan accepted, 0x10 read as 16
             // and ".5" as 0.5.
             const std::vector<float>& o = s[0].opacity;
             ASSERT_EQ(o.size(), 8u);
             EXPECT_EQ(o[0], 0.5f);
             EXPECT_EQ(o[1], 25.0f);
             EXPECT_EQ(o[2], kInf);
             EXPECT_EQ(o[3], -kInf);
             EXPECT_EQ(o[4], 16.0f);
             EXPECT_TRUE(std::isnan(o[5]));
             EXPECT_EQ(o[6], kInf);  // a double beyond the float range
             EXPECT_EQ(o[7], 0.5f);
         }},
    };
    // An empty errors list also proves the good cases log nothing.
    for (const auto& c : cases) {
        const std::string path = write(c.content);
        CLTFPreset cltf;
        bool ok = false;
        const Lines lines = textsOf([&] { ok = readCLTFBlocks(cltf, path); });
        EXPECT_TRUE(ok) << c.what;
        EXPECT_EQ(lines, c.errors) << c.what;
        ASSERT_EQ(cltf.sltfs.size(), c.sltfs) << c.what;
        c.check(cltf.sltfs);
    }
}

// readCLTFBlocks appends to sltfs and never clears it, so reading the same file twice gives two
// SLTFs; callers wanting a fresh list must reset or release first.
TEST_F(TFFiles, ReadingAgainAppends)
{
    const std::string path = write(kBlock);
    CLTFPreset cltf;
    EXPECT_TRUE(readCLTFBlocks(cltf, path));
    EXPECT_TRUE(readCLTFBlocks(cltf, path));
    EXPECT_EQ(cltf.sltfs.size(), 2u);
}

// Bad numbers are not logged and skipped: the parse throws invalid_argument for a letter or a lone
// sign, and out_of_range for 1e999 and 1e-999, whose magnitudes leave the double range.
TEST_F(TFFiles, BadNumbersThrowOutOfTheReaders)
{
    const struct {
        const char* what;
        std::string badLine;
        bool outOfRange;
    } cases[] = {
        {"a letter", "Opacity x", false},
        {"a sign alone", "Diffuse 1 - 1", false},
        {"overflow", "Opacity 1e999", true},
        {"underflow", "GlobalDensityScale 1e-999", true},
    };
    for (const auto& c : cases) {
        // The bad line sits in the middle block: the first block is already stored, the middle one
        // is lost and the last is never reached, so exactly one SLTF remains.
        const std::string path = write("title\n" + kBlock + "SLTF_Start\nNormalizedIntensity 0\n" + c.badLine +
                                       "\nSLTF_End\n" + kBlock);
        CLTFPreset cltf;
        quietly([&] {
            if (c.outOfRange)
                EXPECT_THROW(readCLTFBlocks(cltf, path), std::out_of_range) << c.what;
            else
                EXPECT_THROW(readCLTFBlocks(cltf, path), std::invalid_argument) << c.what;
        });
        EXPECT_EQ(cltf.sltfs.size(), 1u) << c.what;  // blocks read before stay
    }

    // Through the file reader too: no "Finished" line, the first block stays.
    const std::string path = write("title\n" + kBlock + "SLTF_Start\nOpacity a\nSLTF_End\n");
    DataMapperManagerPreset preset;
    std::string message;
    const Lines lines = textsOf([&] {
        try {
            readDataMapperFile(preset, path);
        } catch (const std::invalid_argument& e) {
            message = e.what();
        }
    });
    EXPECT_EQ(message, "invalid stod argument");
    EXPECT_EQ(lines, Lines{"Info: Start recover dataMapper from TXT..."});
    EXPECT_EQ(preset.cltf.sltfs.size(), 1u);
}

// A missing file and a directory (root itself) both fail to open. readDataMapperFile logs the path
// and leaves mode and existing SLTFs untouched; readCLTFBlocks logs a shorter message without the
// path.
TEST_F(TFFiles, UnreadableFiles)
{
    const std::string missing = (root / "missing.txt").string();
    for (const std::string& path : {missing, root.string()}) {
        DataMapperManagerPreset preset;
        preset.mode = DM_Mode_DPMCLTF;
        preset.cltf.sltfs.resize(1);
        bool ok = true;
        EXPECT_EQ(textsOf([&] { ok = readDataMapperFile(preset, path); }),
                  (Lines{"Info: Start recover dataMapper from TXT...", "Error: Error opening file: " + path}));
        EXPECT_FALSE(ok);
        EXPECT_EQ(preset.mode, DM_Mode_DPMCLTF);
        EXPECT_EQ(preset.cltf.sltfs.size(), 1u);

        EXPECT_EQ(textsOf([&] { ok = readCLTFBlocks(preset.cltf, path); }), Lines{"Error: Failed to open the file."});
        EXPECT_FALSE(ok);
    }
}

// Files that are no transfer function are refused with one line naming them; before,
// each read as a file without SLTFs and the scene rendered without a transfer function.
TEST_F(TFFiles, NonTextFilesAreRefused)
{
    // The Fifo helper creates a named pipe at this path for the test's lifetime.
    const fixtures::Fifo fifo(root / "fifo.txt");
    const std::string tooLarge = write("title\n" + kBlock, "large.txt");
    fs::resize_file(tooLarge, kMaxTextFileBytes + 1);  // sparse: no 64 MiB written
    // A byte-order mark followed by "title" and a line feed, each character followed by a NUL
    // byte: 14 bytes in all, 12 after the mark.
    const std::string utf16 = std::string("\xFF\xFE") + std::string("t\0i\0t\0l\0e\0\n\0", 12);
    // The stated offset of the DEL case is the byte right after the block: 6 bytes of "title\n"
    // plus the 84 of kBlock gives 90. Whitespace only, or a UTF-8 mark and a line feed, count as
    // empty, and UTF-16 is recognised even with the mark removed.
    const struct {
        std::string path;
        std::string why;
    } cases[] = {
        {fifo.path(), "is a FIFO, not a regular file"},
        {"/dev/null", "is a character device, not a regular file"},
        {"/dev/zero", "is a character device, not a regular file"},
        {"/dev/urandom", "is a character device, not a regular file"},
        {tooLarge, "is larger than 64 MiB"},
        {write("", "empty.txt"), "is empty"},
        {write(" \r\n\t\n", "blank.txt"), "is empty"},
        {write("\xEF\xBB\xBF\n", "bom.txt"), "is empty"},
        {write(utf16, "utf16le.txt"), "is UTF-16 text; save it as UTF-8 or ASCII"},
        {write(std::string("\xFE\xFF\0t\0i", 6), "utf16be.txt"), "is UTF-16 text; save it as UTF-8 or ASCII"},
        {write(utf16.substr(2), "utf16nobom.txt"), "is UTF-16 text; save it as UTF-8 or ASCII"},
        {write(std::string("PK\x03\x04\x14\0\0\0", 8) + kBlock, "zip.txt"),
         "holds binary data (byte 0x03 at offset 2), not text"},
        {write("title\n" + kBlock + "\x7F", "del.txt"), "holds binary data (byte 0x7F at offset 90), not text"},
    };
    // Both readers refuse with the same line; readDataMapperFile adds only its Start line before
    // it, returns false, and leaves mode and SLTF list unchanged.
    for (const auto& c : cases) {
        const std::string refused = "Error: The transfer-function file [" + c.path + "] " + c.why;
        DataMapperManagerPreset preset;
        preset.mode = DM_Mode_DPMCLTF;
        bool ok = true;
        EXPECT_EQ(textsOf([&] { ok = readDataMapperFile(preset, c.path); }),
                  (Lines{"Info: Start recover dataMapper from TXT...", refused}));
        EXPECT_FALSE(ok) << c.path;
        EXPECT_EQ(preset.mode, DM_Mode_DPMCLTF) << c.path;

        EXPECT_EQ(textsOf([&] { ok = readCLTFBlocks(preset.cltf, c.path); }), Lines{refused});
        EXPECT_FALSE(ok) << c.path;
        EXPECT_TRUE(preset.cltf.sltfs.empty()) << c.path;
    }
}

TEST_F(TFFiles, LineEndsByteOrderMarkAndFilesWithoutBlocks)
{
    // Turns every line feed into a lone CR. The tail "SLTF_Start, Opacity 1" has no end, so that
    // case still yields one SLTF.
    const auto crOnly = [](std::string text) {
        std::replace(text.begin(), text.end(), '\n', '\r');
        return text;
    };
    const struct {
        const char* what;
        std::string content;
        std::size_t sltfs;
        Lines lines;  // between the Start and Finished lines
    } cases[] = {
        {"CR line ends are line breaks", crOnly("title\nDataMapperMode DM_Mode_CLTF\n" + kBlock + "SLTF_Start\nOpacity 1"),
         1, {"Info: Found DataMapperMode: DM_Mode_CLTF"}},
        {"CR LF line ends", "title\r\nDataMapperMode DM_Mode_CLTF\r\n" + kBlock, 1,
         {"Info: Found DataMapperMode: DM_Mode_CLTF"}},
        {"a UTF-8 byte-order mark before a block on line 1", "\xEF\xBB\xBF" + kBlock, 1, {}},
        {"non-ASCII text in the title", "Sch\xC3\xA4" "del \xE9t\xE9\n\n" + kBlock, 1, {}},
        {"text without a block is read with a warning", "just some notes\nabout nothing\n", 0,
         {"Warning: The transfer-function file [" + (root / "tf.txt").string() +
          "] holds no complete SLTF block (SLTF_Start ... SLTF_End)"}},
    };
    // Each case expects Start, its own lines, then Finished, and a successful return even for the
    // text without blocks, which only warns and names the file.
    for (const auto& c : cases) {
        const std::string path = write(c.content);
        DataMapperManagerPreset preset;
        bool ok = false;
        Lines expected{"Info: Start recover dataMapper from TXT..."};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back("Info: Finished recover dataMapper from TXT...");
        EXPECT_EQ(textsOf([&] { ok = readDataMapperFile(preset, path); }), expected) << c.what;
        EXPECT_TRUE(ok) << c.what;
        ASSERT_EQ(preset.cltf.sltfs.size(), c.sltfs) << c.what;
        if (c.sltfs)
            EXPECT_EQ(preset.cltf.sltfs[0].opacity, (std::vector<float>{0, 1})) << c.what;
    }
}

// ---------------------------------------------------------------- default transfer function

TEST(DataMapperDefault, Channels)
{
    // setDefaultDataMapper overwrites mode, SDF_type and the SLTF list, whatever they held before:
    // an intensity SLTF, plus channel 1 when gradient is asked for and channel 2 when mask is
    // asked for.
    const struct {
        bool gradient, mask;
        std::vector<int> channels;
    } cases[] = {{false, false, {0}}, {true, false, {0, 1}}, {false, true, {0, 2}}, {true, true, {0, 1, 2}}};
    for (const auto& c : cases) {
        DataMapperManagerPreset preset;
        preset.mode = DM_Mode_PCMCLTF;
        preset.cltf.SDF_type = "None";
        preset.cltf.sltfs.resize(4);
        EXPECT_TRUE(setDefaultDataMapper(preset, c.gradient, c.mask));
        EXPECT_EQ(preset.mode, DM_Mode_CLTF);
        EXPECT_EQ(preset.cltf.SDF_type, "KroesScattering");
        ASSERT_EQ(preset.cltf.sltfs.size(), c.channels.size());
        for (std::size_t i = 0; i < c.channels.size(); ++i)
            EXPECT_EQ(preset.cltf.sltfs[i].dataChannel, c.channels[i]);

        // The default intensity SLTF has five nodes with red at the second node and leaves
        // emission empty; the extra channels get plain 0-to-1 opacity ramps.
        const SLTFPreset& intensity = preset.cltf.sltfs[0];
        EXPECT_EQ(intensity.normalizedIntensity, (std::vector<float>{0.0f, 0.25f, 0.4f, 0.5f, 1.0f}));
        EXPECT_EQ(intensity.opacity, (std::vector<float>{0.0f, 0.0f, 0.5f, 1.0f, 1.0f}));
        EXPECT_EQ(intensity.roughness, (std::vector<float>(5, 0.2f)));
        EXPECT_EQ(intensity.diffuse[1], (Spectrum3{1, 0, 0}));
        EXPECT_EQ(intensity.specular[1], (Spectrum3{1, 0, 0}));
        EXPECT_EQ(intensity.specular[4], (Spectrum3{1, 1, 1}));
        EXPECT_TRUE(intensity.emission.empty());
        for (std::size_t i = 1; i < preset.cltf.sltfs.size(); ++i) {
            EXPECT_EQ(preset.cltf.sltfs[i].normalizedIntensity, (std::vector<float>{0, 1}));
            EXPECT_EQ(preset.cltf.sltfs[i].opacity, (std::vector<float>{0, 1}));
        }

        // The check completes it.
        LibcRandom random;
        // The check logs nothing, pads the default's empty emission to one value per node, and
        // sets a present flag per channel it finds.
        EXPECT_EQ(textsOf([&] { EXPECT_TRUE(checkDataMapperPreset(preset, random)); }), Lines{});
        EXPECT_EQ(intensity.emission.size(), 5u);
        EXPECT_TRUE(preset.cltf.hasIntensitySLTF);
        EXPECT_EQ(preset.cltf.hasGradientMagnitudeSLTF, c.gradient);
        EXPECT_EQ(preset.cltf.hasMask1SLTF, c.mask);
    }
}

// ---------------------------------------------------------------- checks

TEST(DataMapperChecks, SLTFNodesAndEnds)
{
    // Ends within 0.001 of 0 or 1 snap to them, positions are sorted, fewer than two nodes fails,
    // and GlobalDensityScale is allowed only on channel 0. An empty after list skips the position
    // comparison, as for NaN, where the resulting order is not fixed.
    const struct {
        const char* what;
        std::vector<float> positions;
        int channel;
        bool globalDensityScale;
        bool ok;
        const char* error;
        std::vector<float> after;
    } cases[] = {
        {"ends within 0.001 snap to 0 and 1", {0.0009f, 0.5f, 0.9991f}, 0, false, true, nullptr, {0, 0.5f, 1}},
        {"last end too far", {0.0f, 0.99f}, 0, false, false,
         "The first intensity node value must be 0, and the last intensity node value must be 1.", {0, 0.99f}},
        {"first end too far", {0.002f, 1.0f}, 0, false, false,
         "The first intensity node value must be 0, and the last intensity node value must be 1.", {0.002f, 1}},
        {"positions are sorted", {1.0f, 0.0f, 0.5f}, 0, false, true, nullptr, {0, 0.5f, 1}},
        {"a NaN position fails without breaking the sort", {1.0f, kNaN, 0.0f}, 0, false, false,
         "The first intensity node value must be 0, and the last intensity node value must be 1.", {}},
        {"one node", {0.0f}, 0, false, false, "The number of nodes in the transfer function must be at least 2.", {0}},
        {"no nodes", {}, 0, false, false, "The number of nodes in the transfer function must be at least 2.", {}},
        {"GlobalDensityScale on a mask", {0.0f, 1.0f}, 2, true, false,
         "Only Intensity SLTF can have GlobalDensityScale.", {0, 1}},
        {"GlobalDensityScale on intensity", {0.0f, 1.0f}, 0, true, true, nullptr, {0, 1}},
    };
    for (const auto& c : cases) {
        SLTFPreset sltf;
        sltf.normalizedIntensity = c.positions;
        sltf.dataChannel = c.channel;
        sltf.hasGlobalDensityScale = c.globalDensityScale;
        // Starts from the opposite of the expected result so a check that never assigns is caught.
        bool ok = !c.ok;
        LibcRandom random;
        const Lines lines = textsOf([&] { ok = checkSLTF(sltf, random); });
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(lines, c.error ? Lines{std::string("Error: ") + c.error} : Lines{}) << c.what;
        if (!c.after.empty())
            EXPECT_EQ(sltf.normalizedIntensity, c.after) << c.what;
    }
}

// After the two positions are sorted, every flagged property list is cut or padded to two values;
// padding draws from the random generator in a fixed order. Unflagged metallic keeps all three
// values.
TEST(DataMapperChecks, SLTFPropertiesAreCutOrPaddedWithRand)
{
    SLTFPreset sltf;
    sltf.normalizedIntensity = {1.0f, 0.0f};
    sltf.opacity = {0.2f, 0.7f, 0.9f};  // cut to the node count, not reordered with the positions
    sltf.roughness = {0.3f};            // one padded value
    sltf.hasMetallic = false;
    sltf.metallic = {0.1f, 0.2f, 0.3f};  // not flagged: untouched

    // A fixed seed so the replay below draws the same sequence.
    LibcRandom random(1234);
    EXPECT_TRUE(checkSLTF(sltf, random));

    // Replay the draws in the order the check makes them.
    LibcRandom replay(1234);
    // Maps a draw to [0, 1): the remainder is at most 32767, so 32767/32768 is the largest value
    // and 1 is never reached.
    auto next = [&replay] { return static_cast<float>(replay.next() % 32768) / 32768.0f; };
    // Draws three values and stores them in reverse, the third in r; separate declarations fix the
    // draw order.
    auto colour = [&] {
        const float r1 = next(), r2 = next(), r3 = next();
        return Spectrum3{r3, r2, r1};
    };
    // The replay must follow the check's property order: density scale, diffuse, specular,
    // roughness, emission, absorption, scattering, then HG phase. Opacity has enough values and
    // metallic is unflagged, so neither draws, and roughness draws once for its missing second
    // value.
    std::vector<float> densityScale{next(), next()};
    std::vector<Spectrum3> diffuse{colour(), colour()};
    std::vector<Spectrum3> specular{colour(), colour()};
    std::vector<float> roughness{0.3f, next()};
    std::vector<Spectrum3> emission{colour(), colour()};
    std::vector<Spectrum3> absorption{colour(), colour()};
    std::vector<Spectrum3> scattering;
    // Scattering takes one draw per node and copies it into all three components.
    for (int i = 0; i < 2; ++i) {
        const float v = next();
        scattering.push_back({v, v, v});
    }
    std::vector<float> hgPhase{next(), next()};

    EXPECT_EQ(sltf.normalizedIntensity, (std::vector<float>{0, 1}));
    EXPECT_EQ(sltf.opacity, (std::vector<float>{0.2f, 0.7f}));
    EXPECT_EQ(sltf.densityScale, densityScale);
    EXPECT_EQ(sltf.diffuse, diffuse);
    EXPECT_EQ(sltf.specular, specular);
    EXPECT_EQ(sltf.roughness, roughness);
    EXPECT_EQ(sltf.metallic, (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(sltf.emission, emission);
    EXPECT_EQ(sltf.absorption, absorption);
    EXPECT_EQ(sltf.scattering, scattering);
    EXPECT_EQ(sltf.hgPhase, hgPhase);
    // The padded scalar lists must stay in [0, 1), matching the draw mapping above.
    for (const std::vector<float>* values : {&sltf.densityScale, &sltf.hgPhase})
        for (float v : *values)
            EXPECT_TRUE(v >= 0.0f && v < 1.0f);
}

// checkCLTF accepts the model name in any case but rejects BlinnMicrofacet and unknown names
// before looking at any SLTF. It allows one SLTF per channel and four in all; channels used twice
// end with their flag false in these cases. After the first SLTF fails its own check, later SLTFs
// are no longer checked or sorted, but their channels are still counted and flagged.
TEST(DataMapperChecks, CLTF)
{
    auto good = [](int channel) {
        SLTFPreset sltf;
        sltf.dataChannel = channel;
        sltf.normalizedIntensity = {0, 1};
        return sltf;
    };
    auto unsorted = [&](int channel) {
        SLTFPreset sltf = good(channel);
        sltf.normalizedIntensity = {1, 0};
        return sltf;
    };
    SLTFPreset tooFewNodes = good(0);
    tooFewNodes.normalizedIntensity = {0};

    const struct {
        const char* what;
        std::string sdf;
        std::vector<SLTFPreset> sltfs;
        bool ok;
        Lines lines;
        bool flags[4];
        // lastSorted tells whether the final SLTF went through checkSLTF: the unsorted helper
        // starts at 1, and only sorting moves 0 to the front.
        bool lastSorted;
    } cases[] = {
        {"one per channel, any-case model name", "lambertian", {unsorted(0), good(1), good(2), good(3)}, true, {},
         {true, true, true, true}, true},
        {"BlinnMicrofacet is not allowed here", "BlinnMicrofacet", {good(0), unsorted(1)}, false,
         {"Error: invalid SDF_type in MedicalVolumeDataPreset :BlinnMicrofacet"}, {false, false, false, false}, false},
        {"unknown model", "", {}, false, {"Error: invalid SDF_type in MedicalVolumeDataPreset :"},
         {false, false, false, false}, false},
        {"two intensity SLTFs", "KroesScattering", {good(0), good(0), good(2)}, false,
         {"Error: Too many intensity SLTFs"}, {false, false, true, false}, true},
        {"a failure skips the later SLTFs but they are still counted", "None", {tooFewNodes, good(1), unsorted(3)},
         false, {"Error: The number of nodes in the transfer function must be at least 2."}, {true, true, false, true},
         false},
        {"five SLTFs", "Emission", {good(0), good(1), good(2), good(3), good(3)}, false,
         {"Error: Too many mask2 SLTFs", "Error: Too many SLTFs"}, {true, true, true, false}, true},
        {"every channel twice", "PhongShading", {good(0), good(0), good(1), good(1), good(2), good(2), good(3), good(3)},
         false,
         {"Error: Too many intensity SLTFs", "Error: Too many gradient magnitude SLTFs", "Error: Too many mask1 SLTFs",
          "Error: Too many mask2 SLTFs", "Error: Too many SLTFs"},
         {false, false, false, false}, true},
    };
    for (const auto& c : cases) {
        CLTFPreset cltf;
        cltf.SDF_type = c.sdf;
        cltf.sltfs = c.sltfs;
        // Starts from the opposite of the expected result so a missing assignment is caught.
        bool ok = !c.ok;
        LibcRandom random;
        EXPECT_EQ(textsOf([&] { ok = checkCLTF(cltf, random); }), c.lines) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;
        const bool flags[4] = {cltf.hasIntensitySLTF, cltf.hasGradientMagnitudeSLTF, cltf.hasMask1SLTF,
                               cltf.hasMask2SLTF};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(flags[i], c.flags[i]) << c.what << " channel " << i;
        // Compares the first position of the last SLTF to see whether the check reached and sorted
        // it.
        if (!cltf.sltfs.empty())
            EXPECT_EQ(cltf.sltfs.back().normalizedIntensity.front() == 0.0f, c.lastSorted) << c.what;
    }

    // Flags are set, never cleared.
    CLTFPreset cltf;
    // A flag set before the check survives even though no channel 3 SLTF exists, so checkDataMatch
    // would still ask for mask 2 data.
    cltf.hasMask2SLTF = true;
    cltf.sltfs = {good(0)};
    LibcRandom random;
    EXPECT_TRUE(quietly([&] { return checkCLTF(cltf, random); }));
    EXPECT_TRUE(cltf.hasMask2SLTF);
}

TEST(DataMapperChecks, PresetByMode)
{
    // Only DM_Mode_CLTF runs the CLTF check, which fails with one line on the unknown model name.
    // The other two modes and an out-of-range value return true without logging, despite the
    // unfilled dpmcltf entries.
    const struct {
        DataMapperMode mode;
        bool ok;
        std::size_t lines;
    } cases[] = {{DM_Mode_CLTF, false, 1},
                 {DM_Mode_DPMCLTF, true, 0},
                 {DM_Mode_PCMCLTF, true, 0},
                 {static_cast<DataMapperMode>(7), true, 0}};
    for (const auto& c : cases) {
        DataMapperManagerPreset preset;
        preset.mode = c.mode;
        preset.cltf.SDF_type = "nonsense";
        preset.dpmcltf.resize(2);  // empty SLTFs would fail their own check
        bool ok = !c.ok;
        LibcRandom random;
        EXPECT_EQ(textsOf([&] { ok = checkDataMapperPreset(preset, random); }).size(), c.lines) << c.mode;
        EXPECT_EQ(ok, c.ok) << c.mode;
    }
}

// Each channel flagged in the preset must have data; every mismatch is reported, not only the
// first. Data without an SLTF is fine, and outside DM_Mode_CLTF nothing is checked.
TEST(DataMapperChecks, DataMatchAndGradientNeed)
{
    DataMapperManagerPreset preset;
    preset.cltf.hasIntensitySLTF = preset.cltf.hasGradientMagnitudeSLTF = true;
    preset.cltf.hasMask1SLTF = preset.cltf.hasMask2SLTF = true;

    bool ok = true;
    EXPECT_EQ(textsOf([&] { ok = checkDataMatch(preset, false, false, false, false); }),
              (Lines{"Error: Data and SLTF do not match - Intensity.",
                     "Error: Data and SLTF do not match - GradientMagnitude.",
                     "Error: Data and SLTF do not match - Mask1.", "Error: Data and SLTF do not match - Mask2."}));
    EXPECT_FALSE(ok);
    EXPECT_EQ(textsOf([&] { ok = checkDataMatch(preset, true, false, true, true); }),
              Lines{"Error: Data and SLTF do not match - GradientMagnitude."});
    EXPECT_FALSE(ok);
    EXPECT_EQ(textsOf([&] { ok = checkDataMatch(preset, true, true, true, true); }), Lines{});
    EXPECT_TRUE(ok);
    preset.cltf.hasGradientMagnitudeSLTF = false;
    EXPECT_TRUE(checkDataMatch(preset, true, false, true, true));  // data without an SLTF is fine
    preset.mode = DM_Mode_PCMCLTF;
    EXPECT_EQ(textsOf([&] { ok = checkDataMatch(preset, false, false, false, false); }), Lines{});
    EXPECT_TRUE(ok);

    // Gradient magnitude is needed when the caller asks for it or when any SLTF uses the gradient
    // channel.
    preset.cltf.sltfs.resize(2);
    EXPECT_FALSE(needsGradientMagnitude(preset, false));
    EXPECT_TRUE(needsGradientMagnitude(preset, true));
    preset.cltf.sltfs[1].dataChannel = SLTF_Channel_GradientMagnitude;
    EXPECT_TRUE(needsGradientMagnitude(preset, false));
}

// ---------------------------------------------------------------- tables and lookups

TEST(DataMapperTables, BakingAndHostLookups)
{
    // Roughness is switched back on and set constant at 0.2, so three properties get tables. The
    // global density scale of 4 is ignored until its flag is set.
    SLTFPreset sltf = rampSLTF(0, {0, 1}, {0, 1}, {{0, 0, 0}, {1, 0.5f, 0.25f}});
    sltf.hasRoughness = true;
    sltf.roughness = {0.2f, 0.2f};
    sltf.tableParameterA = 7;
    sltf.tableParameterB = 9;
    sltf.globalDensityScale = 4.0f;  // not flagged: the table keeps its own

    SLTFTable table;
    EXPECT_TRUE(initTable(table, sltf, false));
    // 128 steps over [0, 1] give a step of 1/128 = 0.0078125, and entries 0 through 128 are
    // readable.
    EXPECT_EQ(table.tableResolution, 128);
    EXPECT_EQ(table.step, 0.0078125f);
    EXPECT_FALSE(table.useDevice);
    EXPECT_EQ(table.globalDensityScale, 1.0f);
    EXPECT_EQ(table.tableParameterA, 7);
    EXPECT_EQ(table.tableParameterB, 9);
    for (int p = 0; p < SLTF_PropertyCount; ++p) {
        const bool expected = p == SLTF_Opacity || p == SLTF_Emission || p == SLTF_Roughness;
        EXPECT_EQ(table.has(static_cast<SLTFProperty>(p)), expected) << p;
    }
    // Properties that are not flagged get no table, and a host-only table has no textures.
    EXPECT_EQ(table.scalarTables[SLTF_DensityScaleTable], nullptr);
    EXPECT_EQ(table.textures[tableSlot(SLTF_OpacityTable)], 0u);

    const float* opacity = table.scalarTables[SLTF_OpacityTable];
    ASSERT_NE(opacity, nullptr);
    for (int i = 0; i <= 126; ++i)
        EXPECT_EQ(opacity[i], i / 128.0f) << i;
    EXPECT_EQ(opacity[127], 1.0f);
    EXPECT_EQ(opacity[128], 1.0f);
    const Spectrum4* emission = table.colourTables[SLTF_EmissionTable];
    // Entry 64 sits at 64/128 = 0.5, so the emission is half the end colour (1, 0.5, 0.25), namely
    // (0.5, 0.25, 0.125); alpha stays 0.
    EXPECT_EQ(emission[64], (Spectrum4{0.5f, 0.25f, 0.125f, 0.0f}));
    EXPECT_EQ(emission[128], (Spectrum4{1.0f, 0.5f, 0.25f, 0.0f}));

    // Lookups land exactly on entries at 0, 0.5 and 1; 0.3 lies between entries and the two
    // neighbours are blended, giving 0.3 on this linear ramp. Colour at 0.25 is a quarter of the
    // end colour.
    EXPECT_EQ(lookupScalar(table, opacity, 0.5f), 0.5f);
    EXPECT_EQ(lookupScalar(table, opacity, 1.0f), 1.0f);
    EXPECT_EQ(lookupScalar(table, opacity, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(lookupScalar(table, opacity, 0.3f), 0.3f);
    EXPECT_FLOAT_EQ(lookupScalar(table, table.scalarTables[SLTF_RoughnessTable], 0.77f), 0.2f);
    expectSpectrum(lookupColourEntry(table, emission, 0.25f), {0.25f, 0.125f, 0.0625f, 0.0f}, 1e-6f, "colour");

    sltf.hasGlobalDensityScale = true;
    // Re-initialising the same table is allowed and picks up the now-flagged global density scale
    // of 4.
    EXPECT_TRUE(initTable(table, sltf, false));  // re-initialising frees the old tables first
    EXPECT_EQ(table.globalDensityScale, 4.0f);

    // Releasing twice is harmless; afterwards pointers are null and no property reports as
    // present.
    releaseTable(table);
    releaseTable(table);
    EXPECT_EQ(table.scalarTables[SLTF_OpacityTable], nullptr);
    EXPECT_FALSE(table.has(SLTF_Opacity));
}

// The default intensity SLTF has opacity 0 up to 0.25, 0.5 at 0.4 and 1 from 0.5. At 0.40625,
// which is entry 52 of 128, the position is 0.0625 of the way from 0.4 to 0.5, so opacity is 0.5 +
// 0.5 × 0.0625 = 0.53125.
TEST(DataMapperTables, DefaultTransferFunctionShape)
{
    DataMapperManagerPreset preset;
    setDefaultDataMapper(preset, false, false);
    SLTFTable table;
    EXPECT_TRUE(initTable(table, preset.cltf.sltfs[0], false));
    const float* opacity = table.scalarTables[SLTF_OpacityTable];
    const struct {
        float x;
        float expected;
    } cases[] = {{0.0f, 0.0f}, {0.25f, 0.0f}, {0.40625f, 0.53125f}, {0.5f, 1.0f}, {0.75f, 1.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(lookupScalar(table, opacity, c.x), c.expected, 1e-6f) << c.x;
    // Diffuse dips to red at 0.25.
    expectSpectrum(lookupColourEntry(table, table.colourTables[SLTF_DiffuseTable], 0.25f), {1, 0, 0, 0}, 1e-6f,
                   "diffuse");
    // Properties without values (not yet checked) bake as zero instead of reading past their lists.
    EXPECT_EQ(lookupScalar(table, table.scalarTables[SLTF_MetallicTable], 0.5f), 0.0f);
    releaseTable(table);
}

TEST(DataMapperTables, UncheckedNodesStayInsideTheirLists)
{
    const struct {
        const char* what;
        std::vector<float> positions;
        std::vector<float> opacity;
        float at0, atHalf, at1;
    } cases[] = {
        {"fewer values than positions", {0, 0.5f, 1}, {0.3f}, 0.3f, 0.3f, 0.3f},
        {"positions not covering [0, 1]", {0.25f, 0.75f}, {0.2f, 0.6f}, 0.2f, 0.4f, 0.6f},
        {"unsorted positions", {1, 0}, {0.9f, 0.1f}, 0.9f, 0.9f, 0.1f},
        {"one position", {0.5f}, {0.7f, 0.8f}, 0.7f, 0.7f, 0.7f},
    };
    for (const auto& c : cases) {
        SLTFTable table;
        initTable(table, rampSLTF(0, c.positions, c.opacity, {}), false);
        const float* o = table.scalarTables[SLTF_OpacityTable];
        EXPECT_NEAR(lookupScalar(table, o, 0.0f), c.at0, 1e-6f) << c.what;
        EXPECT_NEAR(lookupScalar(table, o, 0.5f), c.atHalf, 1e-6f) << c.what;
        EXPECT_NEAR(lookupScalar(table, o, 1.0f), c.at1, 1e-6f) << c.what;
        releaseTable(table);
    }
}

// Builds the same SLTF as device textures and as host tables and requires them to agree within
// 1e-5 at 401 points across [0, 1]. Textures exist only for flagged properties, so roughness has
// none.
TEST(DataMapperTables, DeviceTexturesMatchTheHostTables)
{
    ASSERT_TRUE(zdl::isHostBackend());
    SLTFPreset sltf = rampSLTF(0, {0, 0.3f, 0.6f, 1}, {0.1f, 0.9f, 0.2f, 0.7f},
                               {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5f, 0.5f, 0.5f}});
    SLTFTable device, host;
    EXPECT_EQ(textsOf([&] {
                  EXPECT_TRUE(initTable(device, sltf, true));
                  EXPECT_TRUE(initTable(host, sltf, false));
              }),
              Lines{});
    EXPECT_TRUE(device.useDevice);
    EXPECT_NE(device.textures[tableSlot(SLTF_OpacityTable)], 0u);
    EXPECT_NE(device.deviceArrays[tableSlot(SLTF_EmissionTable)], nullptr);
    EXPECT_EQ(device.textures[tableSlot(SLTF_RoughnessTable)], 0u);
    // readsTextures reports that this table is served from textures rather than host arrays.
    EXPECT_TRUE(readsTextures(device));

    for (int i = 0; i <= 400; ++i) {
        const float x = i / 400.0f;
        const float expected = lookupScalar(host, host.scalarTables[SLTF_OpacityTable], x);
        EXPECT_NEAR(lookupScalarTexture(device, device.textures[tableSlot(SLTF_OpacityTable)], x), expected, 1e-5f)
            << x;
        // The property-indexed lookups must give the same result as reading the texture slot
        // directly.
        EXPECT_NEAR(lookupScalarProperty(device, SLTF_OpacityTable, x), expected, 1e-5f) << x;
        expectSpectrum(lookupColourProperty(device, SLTF_EmissionTable, x),
                       lookupColourEntry(host, host.colourTables[SLTF_EmissionTable], x), 1e-5f, std::to_string(x));
    }
    // Releasing a device table clears textures, device arrays and the useDevice flag.
    releaseTable(device);
    releaseTable(host);
    EXPECT_EQ(device.textures[tableSlot(SLTF_OpacityTable)], 0u);
    EXPECT_EQ(device.deviceArrays[tableSlot(SLTF_OpacityTable)], nullptr);
    EXPECT_FALSE(device.useDevice);
}

// On both the host and the device path, coordinates below 0, minus infinity and NaN read the first
// node's values, while those above 1, plus infinity and 1e30 read the last.
TEST(DataMapperTables, LookupCoordinatesAreClamped)
{
    SLTFPreset sltf = rampSLTF(0, {0, 1}, {0.25f, 0.75f}, {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}});
    for (bool useDevice : {false, true}) {
        OwnedManager owned;
        DataMapperManager& m = owned.manager;
        DataMapperManagerPreset preset;
        preset.cltf.sltfs = {sltf};
        ASSERT_TRUE(quietly([&] { return m.init(preset, useDevice); }));
        const SLTFTable& table = m.channelTables[0];
        const struct {
            float x;
            float opacity;
            Spectrum4 colour;
        } cases[] = {{-0.5f, 0.25f, {0.1f, 0.2f, 0.3f, 0}}, {-kInf, 0.25f, {0.1f, 0.2f, 0.3f, 0}},
                     {kNaN, 0.25f, {0.1f, 0.2f, 0.3f, 0}},  {1.5f, 0.75f, {0.4f, 0.5f, 0.6f, 0}},
                     {kInf, 0.75f, {0.4f, 0.5f, 0.6f, 0}},  {1e30f, 0.75f, {0.4f, 0.5f, 0.6f, 0}}};
        for (const auto& c : cases) {
            const std::string what = (useDevice ? "device " : "host ") + std::to_string(c.x);
            // The coordinate is placed in the first component, which the manager reads for the
            // intensity channel.
            EXPECT_NEAR(lookupOpacity(m.view(), {c.x, 0, 0, 0}), c.opacity, 1e-6f) << what;
            expectSpectrum(lookupColour(m.view(), {c.x, 0, 0, 0}), c.colour, 1e-6f, what);
            if (!useDevice) {
                EXPECT_NEAR(lookupScalar(table, table.scalarTables[SLTF_OpacityTable], c.x), c.opacity, 1e-6f) << what;
                expectSpectrum(lookupColourEntry(table, table.colourTables[SLTF_EmissionTable], c.x), c.colour, 1e-6f,
                               what);
            }
        }
    }
}

// ---------------------------------------------------------------- the manager

TEST(DataMapperManagerInit, LinesModesAndRelease)
{
    // The view must be copyable as raw bytes, because a kernel receives a byte copy of it (see
    // InsideAKernel).
    static_assert(std::is_trivially_copyable_v<DataMapperManagerView>);
    DataMapperManager* m = nullptr;
    EXPECT_EQ(textsOf([&] { m = new DataMapperManager(); }), Lines{"Info: Create DataMapperManager Object"});
    // Before init every channel table already reports 128 steps, including the last reserved table
    // in the view, and no channel is present.
    EXPECT_EQ(m->channelTables[0].tableResolution, 128);
    EXPECT_EQ(m->view().reservedTables[127].tableResolution, 128);
    EXPECT_FALSE(m->channelPresent[0]);

    DataMapperManagerPreset preset;
    preset.cltf.SDF_type = "phongshading";
    preset.cltf.channelCombination = 3;
    SLTFPreset outside = rampSLTF(0, {0, 1}, {0, 1}, {});
    outside.dataChannel = 4;
    // SLTFs are initialised in list order with one log line per channel; the SLTF on channel 4
    // lies outside the four channels and is skipped without a line. The model name is matched in
    // any case.
    preset.cltf.sltfs = {rampSLTF(2, {0, 1}, {0, 1}, {}), outside, rampSLTF(0, {0, 1}, {0, 1}, {}),
                         rampSLTF(3, {0, 1}, {0, 1}, {})};
    bool ok = false;
    EXPECT_EQ(textsOf([&] { ok = m->init(preset, false); }),
              (Lines{"Info: Initialize Mask1 SLTF...", "Info: Initialize Intensity SLTF...",
                     "Info: Initialize Mask2 SLTF..."}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(m->mode, DM_Mode_CLTF);
    EXPECT_EQ(m->shadingModel, SDF_PhongShading);
    EXPECT_EQ(m->channelCombination, 3);
    EXPECT_TRUE(m->channelPresent[0] && !m->channelPresent[1] && m->channelPresent[2] && m->channelPresent[3]);

    // A new scene with fewer channels leaves no stale channel behind.
    preset.cltf.sltfs = {rampSLTF(1, {0, 1}, {0, 1}, {})};
    EXPECT_EQ(textsOf([&] { ok = m->init(preset, true); }), Lines{"Info: Initialize GradientMagnitude SLTF..."});
    EXPECT_TRUE(m->channelPresent[1] && !m->channelPresent[0] && !m->channelPresent[2] && !m->channelPresent[3]);
    // Initialised with the device flag, so the gradient table now has an opacity texture.
    EXPECT_NE(m->channelTables[1].textures[tableSlot(SLTF_OpacityTable)], 0u);

    // Releasing twice is harmless and clears presence, host tables and textures.
    m->releaseTables();
    m->releaseTables();
    EXPECT_FALSE(m->channelPresent[1]);
    EXPECT_EQ(m->channelTables[1].scalarTables[SLTF_OpacityTable], nullptr);
    EXPECT_EQ(m->channelTables[1].textures[tableSlot(SLTF_OpacityTable)], 0u);

    // Only DM_Mode_CLTF builds tables.
    for (DataMapperMode mode : {DM_Mode_PCMCLTF, DM_Mode_DPMCLTF}) {
        preset.mode = mode;
        EXPECT_EQ(textsOf([&] { ok = m->init(preset, false); }), Lines{});
        EXPECT_TRUE(ok);
        EXPECT_EQ(m->mode, mode);
        for (bool present : m->channelPresent)
            EXPECT_FALSE(present);
    }
    EXPECT_EQ(textsOf([&] { delete m; }), Lines{});  // destruction writes nothing
}

// The sample reads intensity 0.8, gradient 0.3, mask 1 0.6 and mask 2 0.9. The ramps give
// intensity opacity 0.8 and mask 1 opacity 0.6; gradient is constant 0.5 and mask 2 constant 0.25.
TEST(DataMapperManagerLookups, ChannelCombinations)
{
    // Opacity ramps 0..1 on intensity and mask 1, constants on the others; emission constants per channel.
    const Spectrum3 eI{1.0f, 0.5f, 0.25f}, eG{0.5f, 0.5f, 0.5f}, eM1{0.2f, 0.4f, 0.6f}, eM2{1.0f, 1.0f, 0.0f};
    const SLTFPreset intensity = rampSLTF(0, {0, 1}, {0, 1}, {eI, eI});
    const SLTFPreset gradient = rampSLTF(1, {0, 1}, {0.5f, 0.5f}, {eG, eG});
    const SLTFPreset mask1 = rampSLTF(2, {0, 1}, {0, 1}, {eM1, eM1});
    const SLTFPreset mask2 = rampSLTF(3, {0, 1}, {0.25f, 0.25f}, {eM2, eM2});
    SLTFPreset mask1NoEmission = mask1;
    mask1NoEmission.hasEmission = false;
    SLTFPreset gradientNoOpacity = gradient;
    gradientNoOpacity.hasOpacity = false;

    auto c4 = [](Spectrum3 s) { return Spectrum4{s.r, s.g, s.b, 0.0f}; };
    const Spectrum4 one{1, 1, 1, 1};
    const VolumeSample sample{0.8f, 0.3f, 0.6f, 0.9f};
    const VolumeSample maskOff{0.8f, 0.3f, 0.0f, 0.9f};

    // Combination 3 multiplies the channels that are present: 0.8 × 0.5 × 0.6 × 0.25 = 0.06. A
    // channel without opacity still multiplies the colour. Combination 4 uses mask 1 where its
    // opacity is above 0, else intensity times gradient, 0.8 × 0.5 = 0.4. Combination 5 keeps
    // opacity 0 where mask 1 reads 0. Without an intensity SLTF, 0 gives white opacity 1, and
    // unknown values give all zeros.
    const struct {
        const char* what;
        int combination;
        std::vector<SLTFPreset> sltfs;
        VolumeSample s;
        float opacity;
        Spectrum4 colour;
    } cases[] = {
        {"0: intensity", 0, {intensity, gradient, mask1, mask2}, sample, 0.8f, c4(eI)},
        {"0 without an intensity SLTF", 0, {gradient}, sample, 1.0f, one},
        {"1: gradient", 1, {intensity, gradient}, sample, 0.5f, c4(eG)},
        {"2: mask 1", 2, {intensity, mask1}, sample, 0.6f, c4(eM1)},
        {"3 with intensity only equals 0", 3, {intensity}, sample, 0.8f, c4(eI)},
        {"3: product of four", 3, {intensity, gradient, mask1, mask2}, sample, 0.8f * 0.5f * 0.6f * 0.25f,
         c4(eI * eG * eM1 * eM2)},
        {"3 skips a channel without opacity", 3, {intensity, gradientNoOpacity}, sample, 0.8f, c4(eI * eG)},
        {"4: mask 1 where it is opaque", 4, {intensity, gradient, mask1}, sample, 0.6f, c4(eM1)},
        {"4: intensity and gradient where mask 1 is clear", 4, {intensity, gradient, mask1}, maskOff, 0.4f,
         c4(eI * eG)},
        {"4: mask 1 without emission", 4, {intensity, gradient, mask1NoEmission}, sample, 0.6f, c4(eI * eG)},
        {"4 without mask 1", 4, {intensity, gradient}, sample, 0.4f, c4(eI * eG)},
        {"5: mask 1 even where clear", 5, {intensity, gradient, mask1}, maskOff, 0.0f, c4(eI * eG)},
        {"5 without mask 1", 5, {intensity, gradient}, sample, 0.4f, c4(eI * eG)},
        {"unknown combination", 6, {intensity}, sample, 0.0f, {0, 0, 0, 0}},
        {"negative combination", -1, {intensity}, sample, 0.0f, {0, 0, 0, 0}},
    };
    // Every case runs on host tables and on device textures, each with a fresh manager that frees
    // its tables when the case ends.
    for (bool useDevice : {false, true}) {
        for (const auto& c : cases) {
            const std::string what = std::string(useDevice ? "device " : "host ") + c.what;
            OwnedManager owned;
            DataMapperManagerPreset preset;
            preset.cltf.channelCombination = c.combination;
            preset.cltf.sltfs = c.sltfs;
            ASSERT_TRUE(quietly([&] { return owned.manager.init(preset, useDevice); })) << what;
            EXPECT_NEAR(lookupOpacity(owned.manager.view(), c.s), c.opacity, 1e-5f) << what;
            expectSpectrum(lookupColour(owned.manager.view(), c.s), c.colour, 1e-5f, what);
        }
    }
}

// Lookups inside a kernel on the host backend's worker threads, through the
// byte copy of the manager that a device pass would use.
namespace {

// Kernel parameters are passed by value, so the view travels as a pointer to a byte copy and the
// outputs as raw arrays indexed by pixel.
struct LookupParams {
    const DataMapperManagerView* manager;
    float* opacity;
    Spectrum4* colour;
    unsigned int width;
};

ZDL_KERNEL(DataMapperLookupProbe_DEVICE, LookupParams)
{
    // On a 16 × 16 grid i runs from 0 to 255, so v = i / 255 covers [0, 1] with both ends
    // included.
    const unsigned int i = y * params.width + x;
    const float v = static_cast<float>(i) / 255.0f;
    // Intensity rises with v while mask 1 falls as 1 − v, so combination 4 meets both of its
    // branches across the grid.
    const VolumeSample s{v, 0.0f, 1.0f - v, 0.0f};
    params.opacity[i] = lookupOpacity(*params.manager, s);
    params.colour[i] = lookupColour(*params.manager, s);
}

}  // namespace

zdl::Status DataMapperLookupProbe_DEVICE::launchOnGpu(const Params&, Resolution)
{
    // Reports no device, so the launch depends on the host backend's worker threads to run the
    // kernel.
    return zdl::hostStatus(zdl::ErrorCode::NoDevice);
}

TEST(DataMapperManagerLookups, InsideAKernel)
{
    DataMapperManagerPreset preset;
    // The default with a mask gives intensity and mask 1 SLTFs; combination 4 then switches
    // between them per sample.
    setDefaultDataMapper(preset, false, true);
    preset.cltf.channelCombination = 4;
    LibcRandom random(5);
    // The check is required before init here: it fills the default's empty emission lists, which
    // the colour lookups read.
    ASSERT_TRUE(quietly([&] { return checkDataMapperPreset(preset, random); }));

    OwnedManager host, device;
    ASSERT_TRUE(quietly([&] { return host.manager.init(preset, false); }));
    ASSERT_TRUE(quietly([&] { return device.manager.init(preset, true); }));
    const DataMapperManagerView deviceView = device.manager.view();
    // Allocates raw storage and copies the view in byte by byte, with no constructor run, the way
    // a device pass receives it; the static_assert above is what makes this copy valid.
    DataMapperManagerView* copy = static_cast<DataMapperManagerView*>(::operator new(sizeof(DataMapperManagerView)));
    std::memcpy(static_cast<void*>(copy), &deviceView, sizeof(DataMapperManagerView));

    const unsigned int width = 16, height = 16;
    // Filled with −1 so any pixel the kernel never writes fails the comparison.
    std::vector<float> opacity(width * height, -1.0f);
    std::vector<Spectrum4> colour(width * height);
    ASSERT_TRUE(zdl::launchKernel<DataMapperLookupProbe_DEVICE>({width, height},
                                                                {copy, opacity.data(), colour.data(), width})
                    .ok());
    for (unsigned int i = 0; i < width * height; ++i) {
        const float v = static_cast<float>(i) / 255.0f;
        const VolumeSample s{v, 0.0f, 1.0f - v, 0.0f};
        // Kernel results through the byte-copied device view must match the host manager's lookups
        // for the same sample.
        EXPECT_NEAR(opacity[i], lookupOpacity(host.manager.view(), s), 1e-5f) << i;
        expectSpectrum(colour[i], lookupColour(host.manager.view(), s), 1e-5f, std::to_string(i));
    }
    ::operator delete(copy);
}
