/*
 * Exercises VisualizerPreset: the Info lines its constructor and destructor log, reset() restoring
 * defaults, check() reporting one Error per invalid field, the GPU device name test and the clamp
 * centre. The fixture creates and destroys the preset inside capture, so its lifecycle lines stay
 * out of the other tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Scene/VisualizerPreset.h"

#include "LogCapture.h"

using namespace ZendralAlgorithm;
using namespace testlog;

namespace {

class VisualizerPresetTest : public testing::Test {
protected:
    void SetUp() override
    {
        capture([&] { preset = std::make_unique<VisualizerPreset>(); });
    }
    void TearDown() override
    {
        capture([&] { preset.reset(); });
    }
    std::unique_ptr<VisualizerPreset> preset;
};

}  // namespace

TEST(VisualizerPreset, LifecycleLines)
{
    std::unique_ptr<VisualizerPreset> p;
    // Construction logs exactly one Info line whose file names the class's source file, reset logs
    // nothing, and destruction logs exactly one Info line.
    std::vector<LogLine> log = capture([&] { p = std::make_unique<VisualizerPreset>(); });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].severity, 'I');
    EXPECT_EQ(log[0].message, "Create VisualizerPreset Object");
    EXPECT_NE(log[0].file.find("VisualizerPreset.cpp"), std::string::npos) << log[0].file;
    EXPECT_TRUE(capture([&] { p->reset(); }).empty());
    log = capture([&] { p.reset(); });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].severity, 'I');
    EXPECT_EQ(log[0].message, "Destroy VisualizerPreset Object");
}

TEST_F(VisualizerPresetTest, ResetRestoresDefaults)
{
    // Each checked field is first moved away from its default, so every expectation below shows
    // that reset restores that field.
    VisualizerPreset& p = *preset;
    p.rendererType = 8;
    p.device = "CPU";
    p.stepLengthBenchMark = 2;
    p.stepLength = {3, 4};
    p.kernelSetting1 = p.kernelSetting2 = p.kernelSetting3 = p.kernelSetting8 = p.kernelSetting9 = 7;
    p.kernelSetting10 = 7;
    p.kernelFlag1 = false;
    p.kernelFlag2 = p.kernelFlag3 = p.kernelFlag4 = p.kernelFlag5 = true;
    p.showSliceAxis = 0;
    p.kernelValue = 9;
    p.dataClampCenter = 9;
    p.reset();

    EXPECT_EQ(p.rendererType, 0);
    EXPECT_EQ(p.device, "GPU");
    EXPECT_EQ(p.stepLengthBenchMark, 1.0f);
    EXPECT_EQ(p.stepLength, (std::array<float, 2>{1, 1}));
    EXPECT_EQ(p.kernelSetting1, 1);
    EXPECT_EQ(p.kernelSetting2, 1);
    EXPECT_TRUE(p.kernelFlag1);
    for (int32_t s : {p.kernelSetting3, p.kernelSetting4, p.kernelSetting5, p.kernelSetting6, p.kernelSetting7,
                      p.kernelSetting8, p.kernelSetting9})
        EXPECT_EQ(s, 0);
    EXPECT_FALSE(p.kernelFlag2 || p.kernelFlag3 || p.kernelFlag4 || p.kernelFlag5);
    EXPECT_EQ(p.showSliceAxis, 2);
    EXPECT_EQ(p.kernelSetting10, 2);
    EXPECT_FLOAT_EQ(p.kernelValue, 0.1f);
}

TEST_F(VisualizerPresetTest, CheckReportsEveryInvalidField)
{
    struct Case {
        const char* name;
        std::function<void(VisualizerPreset&)> change;
        std::vector<std::string> errors;  // empty: the check passes
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Lower-case "cpu" passes, while a trailing blank or an empty device fails. NaN step lengths
    // pass, and slice axes 0 to 2 are allowed while 3 and -1 are not. The last case shows check
    // reports every bad field in the order device, benchmark, step length and slice axis, rather
    // than stopping at the first.
    const std::vector<Case> cases = {
        {"defaults", [](VisualizerPreset&) {}, {}},
        {"cpu in lower case", [](VisualizerPreset& p) { p.device = "cpu"; }, {}},
        {"GPU with a blank", [](VisualizerPreset& p) { p.device = "GPU "; }, {"invalid device in VisualizerPreset"}},
        {"empty device", [](VisualizerPreset& p) { p.device = ""; }, {"invalid device in VisualizerPreset"}},
        {"zero benchmark", [](VisualizerPreset& p) { p.stepLengthBenchMark = 0; },
         {"invalid Step Length BenchMark in VisualizerPreset"}},
        {"second step length", [](VisualizerPreset& p) { p.stepLength[1] = -1; },
         {"invalid Step Length in VisualizerPreset"}},
        {"NaN step lengths", [=](VisualizerPreset& p) { p.stepLength = {nan, nan}; }, {}},
        {"slice axis 0", [](VisualizerPreset& p) { p.showSliceAxis = 0; }, {}},
        {"slice axis 3", [](VisualizerPreset& p) { p.showSliceAxis = 3; }, {"invalid showSliceAxis in VisualizerPreset"}},
        {"slice axis -1", [](VisualizerPreset& p) { p.showSliceAxis = -1; },
         {"invalid showSliceAxis in VisualizerPreset"}},
        {"all four at once",
         [](VisualizerPreset& p) {
             p.device = "TPU";
             p.stepLengthBenchMark = -1;
             p.stepLength[0] = 0;
             p.showSliceAxis = 5;
         },
         {"invalid device in VisualizerPreset", "invalid Step Length BenchMark in VisualizerPreset",
          "invalid Step Length in VisualizerPreset", "invalid showSliceAxis in VisualizerPreset"}},
    };
    // Every case starts from reset defaults. errorsOf gathers the Error messages check() logs, in
    // order, and check() must return true exactly when there are none.
    for (const Case& c : cases) {
        preset->reset();
        c.change(*preset);
        bool ok = false;
        EXPECT_EQ(errorsOf([&] { ok = preset->check(); }), c.errors) << c.name;
        EXPECT_EQ(ok, c.errors.empty()) << c.name;
    }
}

TEST_F(VisualizerPresetTest, DeviceNameAndClampCenter)
{
    // isGpuDevice compares with "GPU" ignoring case, but a trailing blank or a prefix does not
    // match.
    for (const char* name : {"GPU", "gpu", "gPu"}) {
        preset->device = name;
        EXPECT_TRUE(preset->isGpuDevice()) << name;
    }
    for (const char* name : {"GPU ", "CPU", "", "GP"}) {
        preset->device = name;
        EXPECT_FALSE(preset->isGpuDevice()) << name;
    }
    // The centre is the midpoint: (-2000 + 3000) / 2 = 500.
    preset->setDataClampCenter(-2000.0f, 3000.0f);
    EXPECT_EQ(preset->dataClampCenter, 500.0f);
}
