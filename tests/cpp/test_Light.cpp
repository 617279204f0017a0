/*
 * Checks the light presets, the 2D sampling table and the image-based environment light, mostly
 * through the log lines they write, which the capture helpers collect while a lambda runs. Presets
 * log their own creation and destruction, and the tests use that to count real objects through
 * vector copies, moves, erases and resets. check() is tested on a fresh preset for each case, for
 * both its messages and the corrections it makes. The light tests write small PNGs to the temp
 * directory and pass a preset and two paths to init(). They then read the returned view for sizes,
 * densities and drawn directions, or read the single error line when a file is rejected.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "Light/Distribution2D.h"
#include "Light/HdrEnvironmentLight.h"
#include "Light/HdrEnvironmentLightPreset.h"
#include "Light/SceneLightPresets.h"
#include "Light/VisLightPresets.h"
#include "Light/Vis_DirectionalLightPreset.h"
#include "Light/Vis_PointLightPreset.h"
#include "Light/Vis_QuadAreaLightPreset.h"

#include "Utility/ImageFiles.h"

#include "LogCapture.h"

using namespace ZendralAlgorithm;
using namespace testlog;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// Exact log texts the presets write. The point and quad presets have only a destroy line, because
// they log nothing when built.
const std::string kCreateHdr = "Info: Create HdrEnvironmentLightPreset Object";
const std::string kDestroyHdr = "Info: Destroy HdrEnvironmentLightPreset Object";
const std::string kCreateDir = "Info: Create Vis_DirectionalLightPreset Object";
const std::string kDestroyDir = "Info: Destroy Vis_DirectionalLightPreset Object";
const std::string kDestroyPoint = "Info: Destroy Vis_PointLightPreset Object";
const std::string kDestroyQuad = "Info: Destroy Vis_QuadAreaLightPreset Object";

// Compares every field with its value in a freshly built preset. The same helper checks both
// construction and reset(), so a field that reset() skipped would show up here.
void expectDefaults(const HdrEnvironmentLightPreset& p)
{
    EXPECT_EQ(p.useEnvironmentMap, 0);
    EXPECT_EQ(p.lightMode, 0);
    EXPECT_EQ(p.backgroundMode, 0);
    EXPECT_EQ(p.lightOptionFlag, 0);
    EXPECT_EQ(p.scale, (Vector2<float>{0.1f, 0.1f}));
    EXPECT_EQ(p.constantBackgroundRadiance, (Spectrum3{1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(p.constantIlluminationRadiance, (Spectrum3{1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(p.lightFilePath, "");
    EXPECT_EQ(p.lightPathType, PathType::Absolute);
    EXPECT_EQ(p.lightWeight, "equation");
    EXPECT_EQ(p.backgroundFilePath, "");
    EXPECT_EQ(p.backgroundPathType, PathType::Absolute);
    EXPECT_EQ(p.backgroundWeight, "equation");
    EXPECT_EQ(p.lightRotation, (Vector2<float>{0.0f, 0.0f}));
    EXPECT_EQ(p.backgroundOptionFlag, 0);
    EXPECT_EQ(p.backgroundRotation, (Vector2<float>{0.0f, 0.0f}));
}

}  // namespace

// capture keeps each line's source file as well as its text. Both lines must come from the
// preset's own .cpp, and building and destroying one preset must give exactly two lines.
TEST(HdrEnvironmentLightPreset, LifecycleLinesComeFromItsOwnSource)
{
    std::vector<LogLine> lines = capture([] { HdrEnvironmentLightPreset preset; });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text(), kCreateHdr);
    EXPECT_EQ(lines[1].text(), kDestroyHdr);
    for (const LogLine& line : lines)
        EXPECT_TRUE(line.file.ends_with("Light/HdrEnvironmentLightPreset.cpp")) << line.file;
}

// Every field is changed first, so expectDefaults after reset() proves each one is restored, not
// just left untouched.
TEST(HdrEnvironmentLightPreset, ResetRestoresEveryDefault)
{
    HdrEnvironmentLightPreset preset;
    expectDefaults(preset);
    preset.useEnvironmentMap = 1;
    preset.lightMode = 1;
    preset.backgroundMode = 1;
    preset.lightOptionFlag = 1;
    preset.scale = {3.0f, 4.0f};
    preset.constantBackgroundRadiance = {0.0f, 2.0f, 3.0f};
    preset.constantIlluminationRadiance = {5.0f, 0.0f, 1.0f};
    preset.lightFilePath = "sky.hdr";
    preset.lightPathType = PathType::Resources;
    preset.lightWeight = "square";
    preset.backgroundFilePath = "bg.png";
    preset.backgroundPathType = PathType::None;
    preset.backgroundWeight = "square";
    preset.lightRotation = {90.0f, 10.0f};
    preset.backgroundOptionFlag = 1;
    preset.backgroundRotation = {1.0f, 2.0f};
    // reset() restores values without logging, unlike the destructor and constructor.
    EXPECT_EQ(textsOf([&] { preset.reset(); }), Lines{});  // reset is silent
    expectDefaults(preset);
}

// Each case starts from a default preset, applies its setter, then compares both the logged texts
// (in order) and check()'s return value.
TEST(HdrEnvironmentLightPreset, CheckTable)
{
    const std::string negBackground =
        "Error: There are negative values in the channels of radiance for ConstantBackground.";
    const std::string negIllumination =
        "Error: There are negative values in the channels of radiance for ConstantIllumination.";
    const std::string negScale = "Error: There are negative scale values in HdrEnvironmentLight.";
    const std::string constMode = "Warning: Constant HdrEnvironmentLight must use const mode.";
    // Enabling the map with a non-empty file path is the least an image-based preset needs to
    // pass. The "empty light file" case fails without the path.
    const auto imageBased = [](HdrEnvironmentLightPreset& p) {
        p.useEnvironmentMap = 1;
        p.lightFilePath = "Env/sky.hdr";
    };

    // what names the case in failure output, set mutates the preset, ok is check()'s expected
    // result, and lines is the exact log it must produce.
    struct Case {
        const char* what;
        std::function<void(HdrEnvironmentLightPreset&)> set;
        bool ok;
        Lines lines;
    } cases[] = {
        {"defaults", [](auto&) {}, true, {}},
        {"scale of zero", [](auto& p) { p.scale = {0.0f, 0.0f}; }, true, {}},
        {"constant light in image mode", [](auto& p) { p.lightMode = 2; }, true, {constMode}},
        {"both modes", [](auto& p) { p.lightMode = 1; p.backgroundMode = -1; }, true, {constMode, constMode}},
        {"background radiance", [](auto& p) { p.constantBackgroundRadiance.b = -0.0001f; }, false, {negBackground}},
        {"illumination radiance", [](auto& p) { p.constantIlluminationRadiance.r = -1.0f; }, false, {negIllumination}},
        {"scale y", [](auto& p) { p.scale.y = -0.5f; }, false, {negScale}},
        {"first failure ends the check",
         [](auto& p) {
             // The background mode warning comes out first, then the background radiance error
             // stops the check. The illumination and scale errors are never reached.
             p.backgroundMode = 1;
             p.constantBackgroundRadiance.g = -1.0f;
             p.constantIlluminationRadiance.g = -1.0f;
             p.scale.x = -1.0f;
         },
         false, {constMode, negBackground}},
        {"constant light ignores its image fields",
         [](auto& p) {
             // With useEnvironmentMap left at 0, the path type and weight of the image are not
             // validated at all.
             p.lightPathType = PathType::None;
             p.lightWeight = "bogus";
         },
         true, {}},
        {"image based, modes kept", [&](auto& p) { imageBased(p); p.lightMode = 1; p.backgroundMode = 1; }, true, {}},
        {"light path type none",
         [&](auto& p) { imageBased(p); p.lightPathType = PathType::None; p.lightFilePath.clear(); }, false,
         {"Error: lightPathType cannot be none"}},
        {"empty light file", [](auto& p) { p.useEnvironmentMap = 1; }, false,
         {"Error: invalid lightFilePath in HdrEnvironmentLightPreset"}},
        {"background path type none",
         [&](auto& p) { imageBased(p); p.backgroundFilePath = "bg.png"; p.backgroundPathType = PathType::None; }, false,
         {"Error: backgroundPathType cannot be none"}},
        {"weights in any case",
         [&](auto& p) { imageBased(p); p.lightWeight = "EQUATION"; p.backgroundWeight = "Square"; }, true, {}},
        {"plural weight", [&](auto& p) { imageBased(p); p.lightWeight = "squares"; }, false,
         {"Error: Unknown HdrEnvironmentLight lightWeight."}},
        {"empty background weight", [&](auto& p) { imageBased(p); p.backgroundWeight = ""; }, false,
         {"Error: Unknown HdrEnvironmentLight backgroundWeight."}},
    };
    for (const Case& c : cases) {
        HdrEnvironmentLightPreset preset;
        c.set(preset);
        // Starting from the opposite of the expected value means a check() that never assigned ok
        // cannot pass by accident.
        bool ok = !c.ok;
        EXPECT_EQ(textsOf([&] { ok = preset.check(); }), c.lines) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;
    }
}

// check() also rewrites the preset. In constant mode, non-zero modes (here 3 and 1) are set back
// to 0, and only the warnings are logged.
TEST(HdrEnvironmentLightPreset, CheckCorrectsThePreset)
{
    HdrEnvironmentLightPreset preset;
    preset.lightMode = 3;
    preset.backgroundMode = 1;
    textsOf([&] { EXPECT_TRUE(preset.check()); });
    EXPECT_EQ(preset.lightMode, 0);
    EXPECT_EQ(preset.backgroundMode, 0);

    // An empty background takes the illumination file and its path type.
    preset.useEnvironmentMap = 1;
    preset.lightMode = 1;
    preset.lightFilePath = "sky.exr";
    preset.lightPathType = PathType::Resources;
    preset.backgroundPathType = PathType::None;
    EXPECT_EQ(textsOf([&] { EXPECT_TRUE(preset.check()); }), Lines{});
    EXPECT_EQ(preset.backgroundFilePath, "sky.exr");
    EXPECT_EQ(preset.backgroundPathType, PathType::Resources);
    EXPECT_EQ(preset.lightMode, 1);

    // A background of its own keeps its path type.
    preset.backgroundFilePath = "bg.png";
    preset.backgroundPathType = PathType::Relative;
    EXPECT_TRUE(preset.check());
    EXPECT_EQ(preset.backgroundFilePath, "bg.png");
    EXPECT_EQ(preset.backgroundPathType, PathType::Relative);
}

// Directional preset defaults, and reset() bringing intensity back from 1 to 5. Only one create
// and one destroy line appear for the whole scope.
TEST(VisLightPresets, LightPresetDefaultsAndLines)
{
    Lines lines = textsOf([] {
        Vis_DirectionalLightPreset directional;
        EXPECT_EQ(directional.color, (Spectrum3{1.0f, 1.0f, 1.0f}));
        EXPECT_EQ(directional.intensity, 5.0f);
        EXPECT_EQ(directional.theta, 86.0f);
        EXPECT_EQ(directional.phi, 279.0f);
        directional.intensity = 1.0f;
        directional.reset();
        EXPECT_EQ(directional.intensity, 5.0f);
    });
    EXPECT_EQ(lines, (Lines{kCreateDir, kDestroyDir}));
    // Point and quad presets report only their destruction.
    EXPECT_EQ(textsOf([] { Vis_PointLightPreset point; }), Lines{kDestroyPoint});
    EXPECT_EQ(textsOf([] { Vis_QuadAreaLightPreset quad; }), Lines{kDestroyQuad});
}

// reset() must destroy each stored preset once and restore mode 0 and flag 1.
TEST(VisLightPresets, ResetLogsEachPresetOnceAndRestoresDefaults)
{
    VisLightPresets lights;
    EXPECT_EQ(lights.visLightMode, 0);
    EXPECT_EQ(lights.visLightFlag, 1);
    Lines growing = textsOf([&] {
        for (int i = 0; i < 2; ++i)
            lights.pointLights.emplace_back();
        lights.quadAreaLights.emplace_back();
        // push_back of a temporary logs one create per call. The element moved into the vector is
        // silent, and so is the moved-from temporary when it dies.
        for (int i = 0; i < 3; ++i)
            lights.directionalLights.push_back(Vis_DirectionalLightPreset{});
    });
    EXPECT_EQ(growing, Lines(3, kCreateDir));
    lights.visLightMode = 1;
    lights.visLightFlag = 0;

    Lines resetting = textsOf([&] { lights.reset(); });
    Lines expected = {kDestroyPoint, kDestroyPoint, kDestroyQuad, kDestroyDir, kDestroyDir, kDestroyDir};
    // Sorting makes the check ignore the order in which the three lists are emptied.
    std::sort(resetting.begin(), resetting.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(resetting, expected);
    EXPECT_EQ(lights.visLightMode, 0);
    EXPECT_EQ(lights.visLightFlag, 1);
    EXPECT_TRUE(lights.pointLights.empty() && lights.quadAreaLights.empty() && lights.directionalLights.empty());
    // A second reset() has no presets left, so it logs nothing.
    EXPECT_EQ(textsOf([&] { lights.reset(); }), Lines{});  // nothing left to destroy
}

// release() empties the lists but, unlike reset(), leaves visLightMode and visLightFlag as they
// were.
TEST(VisLightPresets, ReleaseEmptiesListsButKeepsModeAndFlag)
{
    VisLightPresets lights;
    lights.visLightMode = 2;
    lights.visLightFlag = 0;
    textsOf([&] { lights.directionalLights.emplace_back(); });
    EXPECT_EQ(textsOf([&] { lights.release(); }), Lines{kDestroyDir});
    EXPECT_TRUE(lights.directionalLights.empty());
    EXPECT_EQ(lights.visLightMode, 2);
    EXPECT_EQ(lights.visLightFlag, 0);
}

// Traces which vector operations create or end a logged preset. Moved-from presets count as ended,
// so they never log again.
TEST(VisLightPresets, ListOperationsLogOnlyRealCreationsAndDestructions)
{
    std::vector<Vis_DirectionalLightPreset> list;
    // Many reallocations: each element announces itself once, moves stay silent.
    EXPECT_EQ(textsOf([&] {
                  for (int i = 0; i < 40; ++i) {
                      list.emplace_back();
                      list.back().intensity = float(i);
                  }
              }),
              Lines(40, kCreateDir));
    ASSERT_EQ(list.size(), 40u);
    EXPECT_EQ(list[39].intensity, 39.0f);

    // Erase at 5 move-assigns element 6 onto the live element 5, which logs its end. Every later
    // move lands on an already moved-from slot, and the tail is destroyed silently, so there is
    // one line in all.
    EXPECT_EQ(textsOf([&] { list.erase(list.begin() + 5); }), Lines{kDestroyDir});
    EXPECT_EQ(list[5].intensity, 6.0f);
    // The temporary logs one create. The shifts and the final move into slot 2 land only on
    // moved-from slots, so nothing else is logged.
    EXPECT_EQ(textsOf([&] { list.insert(list.begin() + 2, Vis_DirectionalLightPreset{}); }), Lines{kCreateDir});
    // Swap is built from moves that each land on a moved-from object, so no preset ends and none
    // is created.
    EXPECT_EQ(textsOf([&] { std::swap(list[0], list[1]); }), Lines{});
    EXPECT_EQ(textsOf([&] { list.shrink_to_fit(); }), Lines{});

    // A copy is a new set of presets; moving the list hands them over.
    std::vector<Vis_DirectionalLightPreset> copy;
    // Copying builds 40 new presets: 40 after the erase and the insert, one each.
    EXPECT_EQ(textsOf([&] { copy = list; }), Lines(40, kCreateDir));
    std::vector<Vis_DirectionalLightPreset> moved;
    // Moving the vector hands over its storage, and no preset is touched.
    EXPECT_EQ(textsOf([&] { moved = std::move(copy); }), Lines{});
    EXPECT_EQ(textsOf([&] { moved.clear(); }), Lines(40, kDestroyDir));

    // Assigning onto a live preset ends that one when moving, not when copying.
    EXPECT_EQ(textsOf([&] { list[0] = list[1]; }), Lines{});
    EXPECT_EQ(textsOf([&] { list[0] = std::move(list[1]); }), Lines{kDestroyDir});
    EXPECT_EQ(textsOf([&] { list[1] = list[2]; }), Lines{kCreateDir});  // revives the moved-from slot
    // All 40 slots are live again, including the revived list[1], so clearing gives 40 destroy
    // lines.
    EXPECT_EQ(textsOf([&] { list.clear(); }), Lines(40, kDestroyDir));
}

// The same reset and release behaviour for the scene's lists: three presets give three lines, and
// release() after one new point light gives its one destroy line.
TEST(SceneLightPresets, ResetAndReleaseEmptyTheLists)
{
    SceneLightPresets lights;
    textsOf([&] {
        lights.pointLights.emplace_back();
        lights.quadAreaLights.emplace_back();
        lights.directionalLights.emplace_back();
    });
    Lines lines = textsOf([&] { lights.reset(); });
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lights.pointLights.empty() && lights.quadAreaLights.empty() && lights.directionalLights.empty());
    textsOf([&] { lights.pointLights.emplace_back(); });
    EXPECT_EQ(textsOf([&] { lights.release(); }), Lines{kDestroyPoint});
}

// ---- Distribution2D and the image-based environment light ----

namespace {

// Builds a row-major RGBA grid, nv rows by nu columns, with value(row, column) in all three colour
// channels and alpha 1.
std::vector<Spectrum4> grid(unsigned nu, unsigned nv, const std::function<float(unsigned, unsigned)>& value)
{
    std::vector<Spectrum4> texels(std::size_t(nu) * nv);
    for (unsigned i = 0; i < nv; ++i)
        for (unsigned j = 0; j < nu; ++j) {
            const float v = value(i, j);
            texels[std::size_t(i) * nu + j] = {v, v, v, 1.0f};
        }
    return texels;
}

}  // namespace

// Every cell's func value divided by marginalIntegral is its probability, so a correct table sums
// to 1, and the sampled counts follow those probabilities.
TEST(Distribution2D, SamplesFollowTheNormalisedFunction)
{
    // A gradient with a bright patch: chi-square of the drawn cells against func / integral.
    const unsigned nu = 16, nv = 8;
    const std::vector<Spectrum4> texels =
        grid(nu, nv, [](unsigned i, unsigned j) { return 0.2f + 0.05f * float(j) + (i == 2 && j == 11 ? 6.0f : 0.0f); });
    Distribution2D d;
    ASSERT_TRUE(d.build(texels.data(), nu, nv));
    double total = 0.0;
    for (unsigned c = 0; c < nu * nv; ++c)
        total += d.func()[c] / d.marginalIntegral;
    EXPECT_NEAR(total, 1.0, 1e-5);  // cell probabilities sum to 1

    std::mt19937 rng(7);
    // The upper bound keeps every draw strictly below 1, so row and column stay inside [0, nv) and
    // [0, nu).
    std::uniform_real_distribution<float> uniform(0.0f, std::nextafter(1.0f, 0.0f));
    const int samples = 200000;
    std::vector<int> counts(nu * nv, 0);
    for (int s = 0; s < samples; ++s) {
        float row, column, p;
        d.sampleContinuous(uniform(rng), uniform(rng), row, column, p);
        ASSERT_TRUE(row >= 0.0f && row < float(nv) && column >= 0.0f && column < float(nu));
        // Flooring the continuous row and column picks the cell the sample fell in.
        const unsigned cell = unsigned(row) * nu + unsigned(column);
        // The reported p must equal that cell's probability, not a density over the whole grid.
        EXPECT_NEAR(p, d.func()[cell] / d.marginalIntegral, 1e-5f);
        ++counts[cell];
    }
    double chi2 = 0.0;
    for (unsigned c = 0; c < nu * nv; ++c) {
        const double expected = samples * d.func()[c] / d.marginalIntegral;
        chi2 += (counts[c] - expected) * (counts[c] - expected) / expected;
    }
    EXPECT_LT(chi2, 190.0);  // 127 degrees of freedom: the 0.1 % critical value is about 181.99
}

TEST(Distribution2D, EdgeGrids)
{
    Distribution2D constant;
    // An all-2 grid: the sine weighting makes row 1 heavier than row 0, and rows 0 and 3 mirror
    // each other about the middle.
    ASSERT_TRUE(constant.build(grid(8, 4, [](unsigned, unsigned) { return 2.0f; }).data(), 8, 4));
    // Rows weighted by the sine of their polar angle: the middle ones most, conditionals uniform.
    EXPECT_GT(constant.marginalFunc()[1], constant.marginalFunc()[0]);
    EXPECT_NEAR(constant.marginalFunc()[0], constant.marginalFunc()[3], 1e-5f);
    // conditionalCdf holds nu + 1 = 9 entries per row, so row 2 starts at offset 18. A constant
    // row climbs in steps of 1/8.
    for (unsigned j = 0; j <= 8; ++j)
        EXPECT_NEAR(constant.conditionalCdf()[2 * 9 + j], j / 8.0f, 1e-6f);

    Distribution2D black;
    // An all-black grid has integral 0, and both CDFs fall back to even steps instead of dividing
    // by zero.
    ASSERT_TRUE(black.build(grid(8, 4, [](unsigned, unsigned) { return 0.0f; }).data(), 8, 4));
    EXPECT_EQ(black.marginalIntegral, 0.0f);
    for (unsigned i = 0; i <= 4; ++i)
        EXPECT_FLOAT_EQ(black.marginalCdf()[i], i / 4.0f);
    for (unsigned j = 0; j <= 8; ++j)
        EXPECT_FLOAT_EQ(black.conditionalCdf()[9 + j], j / 8.0f);
    float row, column, p;
    // With 4 even rows, u = 0.6 lands at 0.6 * 4 = 2.4, which is row 2.
    black.sampleContinuous(0.6f, 0.3f, row, column, p);
    EXPECT_EQ(unsigned(row), 2u);
    EXPECT_EQ(p, 1.0f);  // no weight anywhere: both steps report 1

    Distribution2D single;
    // Only cell (1, 5) has weight, so every u pair must land there with probability 1.
    ASSERT_TRUE(single.build(grid(8, 4, [](unsigned i, unsigned j) { return i == 1 && j == 5 ? 3.0f : 0.0f; }).data(), 8, 4));
    for (float u : {0.0f, 0.3f, 0.999f}) {
        single.sampleContinuous(u, 0.999f - u * 0.9f, row, column, p);
        EXPECT_EQ(unsigned(row), 1u);
        EXPECT_EQ(unsigned(column), 5u);
        EXPECT_FLOAT_EQ(p, 1.0f);
    }

    Distribution2D oneRow;
    // A single row with values 1, 2, 3, 4 (total 10). The second number, 0.05, falls in the first
    // column's share [0, 0.1), giving p = 1/10.
    ASSERT_TRUE(oneRow.build(grid(4, 1, [](unsigned, unsigned j) { return float(j + 1); }).data(), 4, 1));
    oneRow.sampleContinuous(0.9f, 0.05f, row, column, p);
    EXPECT_EQ(row, 0.0f);
    EXPECT_NEAR(p, 0.1f, 1e-6f);
}

// Check images need a built table. An unbuilt distribution refuses with exactly one error.
TEST(Distribution2D, CheckImagesNeedTables)
{
    Distribution2D empty;
    std::vector<LogLine> lines = capture([&] { EXPECT_FALSE(empty.writeCheckImages()); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text(), "Error: No probability density map generated");
}

TEST(HdrEnvironmentLight, SolidAngleDensityIntegratesToOne)
{
    // Through the light: a turned image whose density over the sphere integrates to 1 and
    // whose drawn directions carry the density the evaluation gives them.
    const fs::path file = fs::temp_directory_path() / "zendral_env_density.png";
    // A 64 x 32 grey image at level 40, with a 4 x 3 full-white patch, is then turned by the
    // light's rotation.
    std::vector<unsigned char> rgba(64 * 32 * 4, 40);
    for (int y = 6; y < 9; ++y)
        for (int x = 20; x < 24; ++x)
            for (int c = 0; c < 3; ++c)
                rgba[(y * 64 + x) * 4 + c] = 255;
    ASSERT_TRUE(savePngRGBA8(file.string(), rgba.data(), 64, 32));
    HdrEnvironmentLightPreset preset;
    preset.useEnvironmentMap = 1;
    preset.lightMode = 1;
    preset.lightFilePath = file.string();
    preset.lightRotation = {30.0f, 70.0f};
    HdrEnvironmentLight light;
    ASSERT_TRUE(quietly([&] { return light.init(preset, file.string(), file.string(), false); }));
    const HdrEnvironmentLightView& v = light.view();
    // The light's table is 400 x 200 even though the image is 64 x 32.
    EXPECT_EQ(v.distribution.columnCount, 400u);
    EXPECT_EQ(v.distribution.rowCount, 200u);
    // Midpoint rule over theta in (0, pi) with 600 steps and phi in (0, 2 pi) with 1200 steps,
    // weighting each cell by sin(theta). y is the polar axis.
    double integral = 0.0;
    const int n = 600;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < 2 * n; ++j) {
            const float theta = (i + 0.5f) * 3.14159265f / n, phi = (j + 0.5f) * 3.14159265f / n;
            const Vector3f w{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
            integral += v.illuminationPdf(w) * std::sin(theta) * (3.14159265 / n) * (3.14159265 / n);
        }
    EXPECT_NEAR(integral, 1.0, 0.01);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> uniform(0.0f, 0.9999f);
    // Each drawn direction's reported pdf must match the evaluated density within 0.2 % plus a
    // small absolute slack.
    for (int s = 0; s < 200; ++s) {
        Vector3f w;
        float pdf;
        ASSERT_TRUE(v.sampleIllumination(uniform(rng), uniform(rng), w, pdf));
        EXPECT_NEAR(pdf, v.illuminationPdf(w), 2e-3f * pdf + 1e-4f);
    }
    fs::remove(file);
}

TEST(HdrEnvironmentLight, InitLoadsResizesAndRefuses)
{
    const fs::path dir = fs::temp_directory_path() / "zendral_env_init";
    fs::create_directories(dir);
    const auto png = [&](const std::string& name, unsigned w, unsigned h) {
        std::vector<unsigned char> rgba(std::size_t(w) * h * 4, 128);
        EXPECT_TRUE(savePngRGBA8((dir / name).string(), rgba.data(), w, h));
        return (dir / name).string();
    };
    HdrEnvironmentLightPreset preset;
    preset.useEnvironmentMap = 1;
    preset.lightMode = 1;
    preset.backgroundMode = 1;
    preset.lightRotation = {90.0f, 0.0f};
    HdrEnvironmentLight light;
    // The upper-case extension must still be recognised. Neither image keeps its size: 4000 x 1000
    // becomes 2000 x 1000, and 1000 x 3000 becomes 1000 x 1000.
    const std::string wide = png("wide.PNG", 4000, 1000), tall = png("tall.png", 1000, 3000);
    ASSERT_TRUE(quietly([&] { return light.init(preset, wide, tall, false); }));
    EXPECT_EQ(light.view().lightImage.width, 2000u);
    EXPECT_EQ(light.view().lightImage.height, 1000u);
    EXPECT_EQ(light.view().backgroundImage.width, 1000u);
    EXPECT_EQ(light.view().backgroundImage.height, 1000u);
    EXPECT_TRUE(light.view().illuminationFromImage && light.view().backgroundFromImage);
    const Vector3f y = light.view().lightTransform.transformVector({0.0f, 1.0f, 0.0f});
    EXPECT_NEAR(y.z, 1.0f, 1e-6f);  // a turn of 90 degrees about x takes y to z

    // The device path uploads both images and the tables through the device layer.
    ASSERT_TRUE(quietly([&] { return light.init(preset, wide, wide, true); }));
    EXPECT_TRUE(light.view().onDevice);
    EXPECT_NE(light.view().lightImage.texture, 0u);
    EXPECT_NE(light.view().distribution.func.device, nullptr);
    light.release();

    // Unsupported extensions, a path too short to carry one, and a missing file. Only the last
    // error line is compared, since other lines may come before it.
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {{(dir / "x.tga").string(), "Error: Reading this type of data format is not supported"},
                 {(dir / "x.jpeg").string(), "Error: Reading this type of data format is not supported"},
                 {"ab", "Error: Reading this type of data format is not supported"},
                 {(dir / "missing.hdr").string(),
                  "Error: environment image " + (dir / "missing.hdr").string() + " cannot be opened: no such file"}};
    for (const Case& c : cases) {
        // The light was released above and is reused for each failing init().
        std::vector<LogLine> lines = capture([&] { EXPECT_FALSE(light.init(preset, c.path, c.path, false)); });
        std::vector<std::string> errors;
        for (const LogLine& line : lines)
            if (line.text().starts_with("Error: "))
                errors.push_back(line.text());
        EXPECT_FALSE(errors.empty()) << c.path;
        EXPECT_EQ(errors.back(), c.error) << c.path;
    }
    fs::remove_all(dir);
}

TEST(HdrEnvironmentLight, DamagedImageIsOneLineNamingIt)
{
    const fs::path dir = fs::temp_directory_path() / "zendral_env_damaged";
    fs::create_directories(dir);
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream((dir / name).string(), std::ios::binary) << bytes;
        return (dir / name).string();
    };
    std::vector<unsigned char> rgba(32 * 16 * 4, 90);
    ASSERT_TRUE(savePngRGBA8((dir / "good.png").string(), rgba.data(), 32, 16));
    std::ifstream in(dir / "good.png", std::ios::binary);
    const std::string png{std::istreambuf_iterator<char>(in), {}};
    // The chunks all there, the compressed pixels garbage: only the decoder finds out.
    std::string scrambled = png;
    // Overwrites bytes inside the IDAT data but leaves every chunk's length and layout intact, so
    // only decoding can fail.
    const std::size_t idat = scrambled.find("IDAT") + 4;
    for (std::size_t i = idat + 2; i < idat + 40; ++i)
        scrambled[i] = char(0xA5);
    std::string huge = png;  // IHDR width and height: 20000 x 10000
    huge.replace(16, 8, std::string("\0\0\x4e\x20\0\0\x27\x10", 8));

    struct Case {
        std::string path, error;  // after "environment image PATH "
    } cases[] = {
        {write("cut.png", png.substr(0, png.size() - 30)), "is cut short (chunk 1 IDAT runs past the end)"},
        {write("text.hdr", "not an image\n"), "is not an image file in a format that can be read"},
        {write("huge.png", huge), "is 20000 x 10000 pixels: more than the 33554432 allowed"},
        {write("scrambled.png", scrambled), "could not be decoded"},
        {write("grey.exr", ""), "cannot be opened: no such file"},
    };
    // The file is written empty and then removed, so its path is missing when init() opens it.
    fs::remove(dir / "grey.exr");
    HdrEnvironmentLightPreset preset;
    preset.useEnvironmentMap = 1;
    preset.lightMode = 1;
    HdrEnvironmentLight light;
    for (const Case& c : cases) {
        bool ok = true;
        const std::vector<LogLine> lines = capture([&] { ok = light.init(preset, c.path, c.path, false); });
        EXPECT_FALSE(ok) << c.path;
        // Each bad file must give exactly one message: "environment image", the path, then the
        // case's ending.
        EXPECT_EQ(messages(lines, "EW"), std::vector<std::string>{"environment image " + c.path + " " + c.error});
    }
    // The valid file still lights the scene.
    EXPECT_TRUE(quietly([&] { return light.init(preset, (dir / "good.png").string(), (dir / "good.png").string(), false); }));
    fs::remove_all(dir);
}

TEST(HdrEnvironmentLight, ImportanceSamplingBeatsUniformSampling)
{
    // Irradiance at an upward normal from an image with a small bright patch over a dim sky:
    // equal samples drawn from the image and uniformly over the sphere agree, and the
    // image's estimate has far less variance.
    const fs::path file = fs::temp_directory_path() / "zendral_env_variance.png";
    // The background is 2 on a 255 scale, with a 2 x 2 patch at 255. scale is set to 1, not the
    // default 0.1.
    std::vector<unsigned char> rgba(128 * 64 * 4, 255);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x)
            for (int c = 0; c < 3; ++c)
                rgba[(y * 128 + x) * 4 + c] = (y >= 16 && y < 18 && x >= 40 && x < 42) ? 255 : 2;
    ASSERT_TRUE(savePngRGBA8(file.string(), rgba.data(), 128, 64));
    HdrEnvironmentLightPreset preset;
    preset.useEnvironmentMap = 1;
    preset.lightMode = 1;
    preset.scale = {1.0f, 1.0f};
    HdrEnvironmentLight light;
    ASSERT_TRUE(quietly([&] { return light.init(preset, file.string(), file.string(), false); }));
    // The file is deleted right after init(), so every later lookup uses what init() loaded.
    fs::remove(file);
    const HdrEnvironmentLightView& v = light.view();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> uniform(0.0f, 0.9999f);
    const int n = 20000;
    double sum[2] = {0.0, 0.0}, square[2] = {0.0, 0.0};
    for (int s = 0; s < n; ++s) {
        Vector3f w;
        float pdf;
        double value = 0.0;
        // A failed draw counts as 0, which keeps both estimators over the same n samples.
        if (v.sampleIllumination(uniform(rng), uniform(rng), w, pdf))
            value = v.illumination(w).g * std::max(0.0f, w.y) / pdf;
        sum[0] += value;
        square[0] += value * value;
        // z uniform in [-1, 1] with a uniform angle gives directions uniform over the sphere,
        // whose pdf is 1 / (4 pi), hence the factor 4 pi.
        const float z = 1.0f - 2.0f * uniform(rng), r = std::sqrt(std::max(0.0f, 1.0f - z * z));
        const float phi = 6.2831853f * uniform(rng);
        const Vector3f u{r * std::cos(phi), z, r * std::sin(phi)};
        value = v.illumination(u).g * std::max(0.0f, u.y) * 4.0 * M_PI;
        sum[1] += value;
        square[1] += value * value;
    }
    double mean[2], variance[2];
    for (int k = 0; k < 2; ++k) {
        mean[k] = sum[k] / n;
        variance[k] = square[k] / n - mean[k] * mean[k];
    }
    // Both estimates of the same irradiance must agree within four standard errors of their
    // difference.
    EXPECT_NEAR(mean[0], mean[1], 4.0 * std::sqrt((variance[0] + variance[1]) / n));
    const double ratio = variance[0] / variance[1];
    RecordProperty("variance_ratio_importance_over_uniform", std::to_string(ratio));
    std::cout << "variance of importance over uniform sampling: " << ratio << std::endl;
    // Drawing from the image must cut the variance to under a tenth of uniform drawing.
    EXPECT_LT(ratio, 0.1);
}
