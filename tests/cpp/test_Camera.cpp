#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Camera/CameraPreset.h"
#include "Camera/FilmPreset.h"

using namespace ZendralAlgorithm;

namespace {

struct LogLine {
    char severity;  // 'E', 'W' or 'I'
    std::string message;
    std::string file;
};

std::vector<LogLine> parseLog(const std::string& text)
{
    static const std::regex pattern(
        "^\x1b\\[(1;31)mError: \x1b\\[0m(.*) in (\\S+) at line \\d+$|"
        "^\x1b\\[(1;34)mWarning: \x1b\\[m(.*) in (\\S+) at line \\d+$|"
        "^\x1b\\[(1;32)mInfo: \x1b\\[m(.*) in (\\S+) at line \\d+$");
    std::vector<LogLine> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, pattern)) {
            ADD_FAILURE() << "not a log line: " << line;
            continue;
        }
        for (int group = 1; group <= 7; group += 3) {
            if (m[group].matched)
                lines.push_back({"EWI"[group / 3], m[group + 1].str(), m[group + 2].str()});
        }
    }
    return lines;
}

template <class F>
std::vector<LogLine> capture(F&& action)
{
    testing::internal::CaptureStdout();
    action();
    return parseLog(testing::internal::GetCapturedStdout());
}

bool endsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Construction and destruction each write exactly one Info line from the class's own source.
template <class Preset>
void expectLifecycleLines(const std::string& className)
{
    std::unique_ptr<Preset> preset;
    const std::vector<LogLine> created = capture([&] { preset = std::make_unique<Preset>(); });
    ASSERT_EQ(created.size(), 1u) << className;
    EXPECT_EQ(created[0].severity, 'I');
    EXPECT_EQ(created[0].message, "Create " + className + " Object");
    EXPECT_TRUE(endsWith(created[0].file, className + ".cpp")) << created[0].file;
    EXPECT_TRUE(capture([&] { preset->reset(); }).empty()) << className;
    const std::vector<LogLine> destroyed = capture([&] { preset.reset(); });
    ASSERT_EQ(destroyed.size(), 1u) << className;
    EXPECT_EQ(destroyed[0].severity, 'I');
    EXPECT_EQ(destroyed[0].message, "Destroy " + className + " Object");
}

template <class Preset>
std::unique_ptr<Preset> makeQuietly()
{
    testing::internal::CaptureStdout();
    auto preset = std::make_unique<Preset>();
    testing::internal::GetCapturedStdout();
    return preset;
}

template <class Preset>
void destroyQuietly(std::unique_ptr<Preset>& preset)
{
    testing::internal::CaptureStdout();
    preset.reset();
    testing::internal::GetCapturedStdout();
}

template <class Preset>
struct CheckCase {
    const char* name;
    std::function<void(Preset&)> change;
    std::string error;  // empty: the check passes
};

// Each case starts from a fresh preset; a failing one writes exactly its own error line.
template <class Preset>
void runCheckTable(const std::vector<CheckCase<Preset>>& cases)
{
    for (const CheckCase<Preset>& c : cases) {
        auto preset = makeQuietly<Preset>();
        c.change(*preset);
        bool ok = false;
        const std::vector<LogLine> log = capture([&] { ok = preset->check(); });
        EXPECT_EQ(ok, c.error.empty()) << c.name;
        if (c.error.empty()) {
            EXPECT_TRUE(log.empty()) << c.name;
        } else {
            ASSERT_EQ(log.size(), 1u) << c.name;
            EXPECT_EQ(log[0].severity, 'E') << c.name;
            EXPECT_EQ(log[0].message, c.error) << c.name;
        }
        destroyQuietly(preset);
    }
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

TEST(CameraPreset, LifecycleLines)
{
    expectLifecycleLines<CameraPreset>("CameraPreset");
}

TEST(CameraPreset, ResetRestoresDefaults)
{
    auto p = makeQuietly<CameraPreset>();
    p->cameraType = 1;
    p->rotationX = p->rotationY = 10;
    p->position = {1, 2, 3};
    p->exposure = 0.2f;
    p->fov = 90;
    p->orthoScale = 3;
    p->lensRadius = p->focalDistance = p->backgroundLensRadius = 1;
    p->cameraFlag = false;
    p->reset();
    EXPECT_EQ(p->cameraType, 0);
    EXPECT_EQ(p->rotationX, 0.0f);
    EXPECT_EQ(p->rotationY, 0.0f);
    EXPECT_EQ(p->position, (std::array<float, 3>{0, 0, -120}));
    EXPECT_EQ(p->exposure, 0.75f);
    EXPECT_EQ(p->fov, 29.0f);
    EXPECT_EQ(p->orthoScale, 1.0f);
    EXPECT_EQ(p->lensRadius, 0.0f);
    EXPECT_EQ(p->focalDistance, 0.0f);
    EXPECT_EQ(p->backgroundLensRadius, 0.0f);
    EXPECT_TRUE(p->cameraFlag);
    destroyQuietly(p);
}

TEST(CameraPreset, CheckTable)
{
    runCheckTable<CameraPreset>({
        {"defaults", [](CameraPreset&) {}, ""},
        {"fov 5", [](CameraPreset& p) { p.fov = 5; }, ""},
        {"fov 170", [](CameraPreset& p) { p.fov = 170; }, ""},
        {"fov 4.99", [](CameraPreset& p) { p.fov = 4.99f; }, "invalid fov in CameraPreset"},
        {"fov 170.01", [](CameraPreset& p) { p.fov = 170.01f; }, "invalid fov in CameraPreset"},
        {"fov NaN", [](CameraPreset& p) { p.fov = kNaN; }, ""},
        {"fov checked for orthographic too",
         [](CameraPreset& p) {
             p.cameraType = CameraPreset::Orthographic;
             p.fov = 1;
         },
         "invalid fov in CameraPreset"},
        {"fov before exposure",
         [](CameraPreset& p) {
             p.fov = 200;
             p.exposure = 0;
         },
         "invalid fov in CameraPreset"},
        {"exposure 1", [](CameraPreset& p) { p.exposure = 1; }, ""},
        {"exposure 0", [](CameraPreset& p) { p.exposure = 0; }, "invalid exposure in CameraPreset"},
        {"exposure above 1", [](CameraPreset& p) { p.exposure = 1.01f; }, "invalid exposure in CameraPreset"},
        {"negative lens", [](CameraPreset& p) { p.lensRadius = -1; }, "invalid lensRadius in CameraPreset"},
        {"lens without focus", [](CameraPreset& p) { p.lensRadius = 1; }, "invalid focalDistance in CameraPreset"},
        {"lens with focus",
         [](CameraPreset& p) {
             p.lensRadius = 1;
             p.focalDistance = 100;
         },
         ""},
        {"orthographic ignores the lens",
         [](CameraPreset& p) {
             p.cameraType = CameraPreset::Orthographic;
             p.lensRadius = -1;
         },
         ""},
        {"unknown type ignores the lens",
         [](CameraPreset& p) {
             p.cameraType = 7;
             p.lensRadius = 2;
         },
         ""},
        {"negative background lens", [](CameraPreset& p) { p.backgroundLensRadius = -0.1f; },
         "invalid backgroundLensRadius in CameraPreset"},
        {"lens before background lens",
         [](CameraPreset& p) {
             p.lensRadius = -1;
             p.backgroundLensRadius = -1;
         },
         "invalid lensRadius in CameraPreset"},
        {"zero ortho scale on a perspective camera", [](CameraPreset& p) { p.orthoScale = 0; },
         "invalid orthoScale in CameraPreset"},
    });
}

TEST(FilmPreset, LifecycleLines)
{
    expectLifecycleLines<FilmPreset>("FilmPreset");
}

TEST(FilmPreset, ResetRestoresDefaults)
{
    auto p = makeQuietly<FilmPreset>();
    p->width = p->height = 7;
    p->alphaOutput = true;
    p->filmFlag = false;
    p->type = "GBuffers";
    p->passLimitEnabled = false;
    p->maxPasses = 3;
    p->kernelValue = 1;
    p->imageKind = 2;
    p->reset();
    EXPECT_EQ(p->width, 1024u);
    EXPECT_EQ(p->height, 768u);
    EXPECT_FALSE(p->alphaOutput);
    EXPECT_TRUE(p->filmFlag);
    EXPECT_EQ(p->type, "RGB");
    EXPECT_TRUE(p->passLimitEnabled);
    EXPECT_EQ(p->maxPasses, 2052);
    EXPECT_EQ(p->kernelValue, 5.0f);
    EXPECT_EQ(p->imageKind, 0);
    destroyQuietly(p);
}

TEST(FilmPreset, CheckTable)
{
    runCheckTable<FilmPreset>({
        {"defaults", [](FilmPreset&) {}, ""},
        {"4096 square", [](FilmPreset& p) { p.width = p.height = 4096; }, ""},
        {"width 4097", [](FilmPreset& p) { p.width = 4097; }, "invalid width or height in FilmPreset"},
        {"height 4097", [](FilmPreset& p) { p.height = 4097; }, "invalid width or height in FilmPreset"},
        {"width 0", [](FilmPreset& p) { p.width = 0; }, ""},
        {"gbuffers in lower case", [](FilmPreset& p) { p.type = "gbuffers"; }, ""},
        {"rgb in lower case", [](FilmPreset& p) { p.type = "rgb"; }, ""},
        {"RGBA", [](FilmPreset& p) { p.type = "RGBA"; }, "invalid type in FilmPreset"},
        {"empty type", [](FilmPreset& p) { p.type = ""; }, "invalid type in FilmPreset"},
        {"size before type",
         [](FilmPreset& p) {
             p.height = 5000;
             p.type = "x";
         },
         "invalid width or height in FilmPreset"},
    });
}
