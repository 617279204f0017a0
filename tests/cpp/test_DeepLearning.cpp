#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "DeepLearning/DL_GenerateImageData_Preset.h"

using namespace ZendralAlgorithm;

namespace {

std::string capture(const std::function<void()>& action)
{
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

bool isInfoLine(const std::string& text, const std::string& message)
{
    const std::regex pattern("\x1b\\[1;32mInfo: \x1b\\[m" + message +
                             " in \\S*DL_GenerateImageData_Preset\\.cpp at line \\d+\n");
    return std::regex_match(text, pattern);
}

}  // namespace

TEST(DL_GenerateImageData_Preset, LifecycleDefaultsAndQuietReset)
{
    std::unique_ptr<DL_GenerateImageData_Preset> p;
    std::string text = capture([&] { p = std::make_unique<DL_GenerateImageData_Preset>(); });
    EXPECT_TRUE(isInfoLine(text, "Create DL_GenerateImageData_Preset Object")) << text;

    p->outputDirectory = "elsewhere/";
    p->modeSetting = 4;
    p->settingA = 5;
    p->settingB = 6;
    p->flagA = p->flagB = false;
    p->valueSetting = 1;
    EXPECT_EQ(capture([&] { p->reset(); }), "");
    EXPECT_EQ(p->outputDirectory, "Save/RenderedImages/DLData/");
    EXPECT_EQ(p->modeSetting, 0);
    EXPECT_EQ(p->settingA, 1);
    EXPECT_EQ(p->settingB, 0);
    EXPECT_TRUE(p->flagA);
    EXPECT_TRUE(p->flagB);
    EXPECT_EQ(p->valueSetting, 70.0f);

    text = capture([&] { p.reset(); });
    EXPECT_TRUE(isInfoLine(text, "Destroy DL_GenerateImageData_Preset Object")) << text;
}
