#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Light/HdrEnvironmentLightPreset.h"
#include "Light/SceneLightPresets.h"
#include "Light/VisLightPresets.h"
#include "Light/Vis_DirectionalLightPreset.h"
#include "Light/Vis_PointLightPreset.h"
#include "Light/Vis_QuadAreaLightPreset.h"

#include "LogCapture.h"

using namespace ZendralAlgorithm;
using namespace testlog;

namespace {

using Lines = std::vector<std::string>;

const std::string kCreateHdr = "Info: Create HdrEnvironmentLightPreset Object";
const std::string kDestroyHdr = "Info: Destroy HdrEnvironmentLightPreset Object";
const std::string kCreateDir = "Info: Create Vis_DirectionalLightPreset Object";
const std::string kDestroyDir = "Info: Destroy Vis_DirectionalLightPreset Object";
const std::string kDestroyPoint = "Info: Destroy Vis_PointLightPreset Object";
const std::string kDestroyQuad = "Info: Destroy Vis_QuadAreaLightPreset Object";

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

TEST(HdrEnvironmentLightPreset, LifecycleLinesComeFromItsOwnSource)
{
    std::vector<LogLine> lines = capture([] { HdrEnvironmentLightPreset preset; });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text(), kCreateHdr);
    EXPECT_EQ(lines[1].text(), kDestroyHdr);
    for (const LogLine& line : lines)
        EXPECT_TRUE(line.file.ends_with("Light/HdrEnvironmentLightPreset.cpp")) << line.file;
}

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
    EXPECT_EQ(textsOf([&] { preset.reset(); }), Lines{});  // reset is silent
    expectDefaults(preset);
}

TEST(HdrEnvironmentLightPreset, CheckTable)
{
    const std::string negBackground =
        "Error: There are negative values in the channels of radiance for ConstantBackground.";
    const std::string negIllumination =
        "Error: There are negative values in the channels of radiance for ConstantIllumination.";
    const std::string negScale = "Error: There are negative scale values in HdrEnvironmentLight.";
    const std::string constMode = "Warning: Constant HdrEnvironmentLight must use const mode.";
    const auto imageBased = [](HdrEnvironmentLightPreset& p) {
        p.useEnvironmentMap = 1;
        p.lightFilePath = "Env/sky.hdr";
    };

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
             p.backgroundMode = 1;
             p.constantBackgroundRadiance.g = -1.0f;
             p.constantIlluminationRadiance.g = -1.0f;
             p.scale.x = -1.0f;
         },
         false, {constMode, negBackground}},
        {"constant light ignores its image fields",
         [](auto& p) {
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
        bool ok = !c.ok;
        EXPECT_EQ(textsOf([&] { ok = preset.check(); }), c.lines) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;
    }
}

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

TEST(VisLightPresets, ResetLogsEachPresetOnceAndRestoresDefaults)
{
    VisLightPresets lights;
    EXPECT_EQ(lights.visLightMode, 0);
    EXPECT_EQ(lights.visLightFlag, 1);
    Lines growing = textsOf([&] {
        for (int i = 0; i < 2; ++i)
            lights.pointLights.emplace_back();
        lights.quadAreaLights.emplace_back();
        for (int i = 0; i < 3; ++i)
            lights.directionalLights.push_back(Vis_DirectionalLightPreset{});
    });
    EXPECT_EQ(growing, Lines(3, kCreateDir));
    lights.visLightMode = 1;
    lights.visLightFlag = 0;

    Lines resetting = textsOf([&] { lights.reset(); });
    Lines expected = {kDestroyPoint, kDestroyPoint, kDestroyQuad, kDestroyDir, kDestroyDir, kDestroyDir};
    std::sort(resetting.begin(), resetting.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(resetting, expected);
    EXPECT_EQ(lights.visLightMode, 0);
    EXPECT_EQ(lights.visLightFlag, 1);
    EXPECT_TRUE(lights.pointLights.empty() && lights.quadAreaLights.empty() && lights.directionalLights.empty());
    EXPECT_EQ(textsOf([&] { lights.reset(); }), Lines{});  // nothing left to destroy
}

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

    EXPECT_EQ(textsOf([&] { list.erase(list.begin() + 5); }), Lines{kDestroyDir});
    EXPECT_EQ(list[5].intensity, 6.0f);
    EXPECT_EQ(textsOf([&] { list.insert(list.begin() + 2, Vis_DirectionalLightPreset{}); }), Lines{kCreateDir});
    EXPECT_EQ(textsOf([&] { std::swap(list[0], list[1]); }), Lines{});
    EXPECT_EQ(textsOf([&] { list.shrink_to_fit(); }), Lines{});

    // A copy is a new set of presets; moving the list hands them over.
    std::vector<Vis_DirectionalLightPreset> copy;
    EXPECT_EQ(textsOf([&] { copy = list; }), Lines(40, kCreateDir));
    std::vector<Vis_DirectionalLightPreset> moved;
    EXPECT_EQ(textsOf([&] { moved = std::move(copy); }), Lines{});
    EXPECT_EQ(textsOf([&] { moved.clear(); }), Lines(40, kDestroyDir));

    // Assigning onto a live preset ends that one when moving, not when copying.
    EXPECT_EQ(textsOf([&] { list[0] = list[1]; }), Lines{});
    EXPECT_EQ(textsOf([&] { list[0] = std::move(list[1]); }), Lines{kDestroyDir});
    EXPECT_EQ(textsOf([&] { list[1] = list[2]; }), Lines{kCreateDir});  // revives the moved-from slot
    EXPECT_EQ(textsOf([&] { list.clear(); }), Lines(40, kDestroyDir));
}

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
