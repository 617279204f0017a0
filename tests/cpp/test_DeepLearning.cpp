/*
 * Tests the deep-learning image-data preset and manager: their creation and destruction log lines,
 * the defaults the preset restores on reset, how manager init copies the scene's training-image
 * settings and zeroes its counters, and that init and release leave the working directory alone
 * and close the input stream. Log checks run on captured output, which is parsed into lines so a
 * test can require exactly one information line from a given source file. The fixture builds and
 * tears down its objects quietly, so each test sees only the output of the calls it wraps.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "DeepLearning/DL_GenerateImageData_Manager.h"
#include "DeepLearning/DL_GenerateImageData_Preset.h"
#include "Scene/ScenePreset.h"

#include "LogCapture.h"

using namespace ZendralAlgorithm;
using namespace testlog;

namespace {

// Exactly one information line with this message, written from the named source file.
bool isInfoLineFrom(const std::string& text, const std::string& message, const std::string& source)
{
    // Requiring a single parsed line makes any extra output, such as a second message or a
    // warning, fail the check; matching only the end of the file name lets the build path in front
    // vary.
    const std::vector<LogLine> lines = parseLog(text);
    return lines.size() == 1 && lines[0].severity == 'I' && lines[0].message == message &&
           lines[0].file.ends_with(source);
}

bool isInfoLine(const std::string& text, const std::string& message)
{
    return isInfoLineFrom(text, message, "DL_GenerateImageData_Preset.cpp");
}

}  // namespace

TEST(DL_GenerateImageData_Preset, LifecycleDefaultsAndQuietReset)
{
    std::unique_ptr<DL_GenerateImageData_Preset> p;
    // The constructor runs inside the capture so its creation line is the one being checked.
    std::string text = captureOutput([&] { p = std::make_unique<DL_GenerateImageData_Preset>(); });
    EXPECT_TRUE(isInfoLine(text, "Create DL_GenerateImageData_Preset Object")) << text;

    // Every field is moved off its default first, so each expectation below proves that reset
    // restored it rather than that it was never changed.
    p->outputDirectory = "elsewhere/";
    p->modeSetting = 4;
    p->settingA = 5;
    p->settingB = 6;
    p->flagA = p->flagB = false;
    p->valueSetting = 1;
    EXPECT_EQ(captureOutput([&] { p->reset(); }), "");
    EXPECT_EQ(p->outputDirectory, "Save/RenderedImages/DLData/");
    EXPECT_EQ(p->modeSetting, 0);
    EXPECT_EQ(p->settingA, 1);
    EXPECT_EQ(p->settingB, 0);
    EXPECT_TRUE(p->flagA);
    EXPECT_TRUE(p->flagB);
    EXPECT_EQ(p->valueSetting, 70.0f);

    // This is the smart pointer's reset, which destroys the preset, unlike the member reset above,
    // which must stay silent.
    text = captureOutput([&] { p.reset(); });
    EXPECT_TRUE(isInfoLine(text, "Destroy DL_GenerateImageData_Preset Object")) << text;
}

// ---- DL_GenerateImageData_Manager ------------------------------------------------------

namespace {

bool isManagerLine(const std::string& text, const std::string& message)
{
    return isInfoLineFrom(text, message, "DL_GenerateImageData_Manager.cpp");
}

// A scene description and a manager, built without echoing their lifecycle lines.
class TrainingImageManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Lifecycle lines from building the scene and manager are swallowed here, so a test's
        // captured text holds only its own calls.
        quietly([&] {
            preset = std::make_unique<ScenePreset>();
            manager = std::make_unique<DL_GenerateImageData_Manager>();
        });
    }

    void TearDown() override
    {
        quietly([&] {
            // Release runs before the manager is destroyed, so a stream a test left open is closed
            // while the object still exists.
            manager->release();
            manager.reset();
            preset.reset();
        });
    }

    std::unique_ptr<ScenePreset> preset;
    std::unique_ptr<DL_GenerateImageData_Manager> manager;
};

// Runs the test body inside a fresh, empty working directory and comes back afterwards.
class ScopedWorkingDirectory {
public:
    // The process id in the name keeps concurrent test processes apart, for example
    // zendral_dl_manager_1234.
    explicit ScopedWorkingDirectory(const std::string& name)
        : m_previous(std::filesystem::current_path()),
          m_directory(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid())))
    {
        // Clearing first removes anything an earlier run with the same name left behind, so the
        // emptiness checks start from nothing.
        std::filesystem::remove_all(m_directory);
        std::filesystem::create_directories(m_directory);
        std::filesystem::current_path(m_directory);
    }
    ~ScopedWorkingDirectory()
    {
        // The previous directory is restored before the temporary one is removed, so the process
        // is never left inside a deleted path.
        std::filesystem::current_path(m_previous);
        std::filesystem::remove_all(m_directory);
    }
    const std::filesystem::path& path() const { return m_directory; }

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_directory;
};

}  // namespace

TEST(DL_GenerateImageData_Manager, ConstructionStateAndLifecycleLines)
{
    std::unique_ptr<DL_GenerateImageData_Manager> m;
    std::string text = captureOutput([&] { m = std::make_unique<DL_GenerateImageData_Manager>(); });
    EXPECT_TRUE(isManagerLine(text, "Create DL_GenerateImageData_Manager Object")) << text;

    EXPECT_STREQ(m->imageName, "img_0");
    EXPECT_EQ(m->imageNumber, 1);
    EXPECT_EQ(m->imageIndex, 0);
    EXPECT_EQ(m->generatedCount, 0);
    EXPECT_FALSE(m->flagA);
    EXPECT_FALSE(m->flagB);
    EXPECT_EQ(m->settingA, 0);
    EXPECT_EQ(m->settingB, 0);
    EXPECT_STREQ(m->reservedString1, "");
    EXPECT_STREQ(m->reservedString2, "");
    EXPECT_EQ(m->inputStream, nullptr);
    for (std::intptr_t v : m->reservedBlock)
        EXPECT_EQ(v, 0);
    EXPECT_STREQ(DL_GenerateImageData_Manager::OutputDirectory, "Save/RenderedImages/DLData/");
    EXPECT_STREQ(DL_GenerateImageData_Manager::FirstImageName, "img_0");

    // The destruction line comes from this static call, not from destroying the object, as the
    // next check shows.
    text = captureOutput([] { DL_GenerateImageData_Manager::logDestroyed(); });
    EXPECT_TRUE(isManagerLine(text, "Destroy DL_GenerateImageData_Manager Object")) << text;
    // The record has no destructor of its own: destroying it writes nothing.
    EXPECT_EQ(captureOutput([&] { m.reset(); }), "");
}

TEST_F(TrainingImageManagerTest, InitCopiesTheSettingsAndResetsTheCounters)
{
    bool ok = false;
    // With an untouched scene the copied values match the preset defaults checked above: settingA
    // 1, settingB 0, both flags true.
    std::string text = captureOutput([&] { ok = manager->init(*preset); });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(isManagerLine(text, "Init DL_GenerateImageData_Manager Object")) << text;
    EXPECT_EQ(manager->settingA, 1);
    EXPECT_EQ(manager->settingB, 0);
    EXPECT_TRUE(manager->flagA);
    EXPECT_TRUE(manager->flagB);

    // A generation in progress, then a new scene with other settings.
    manager->imageIndex = 9;
    // A generation partway through: after the next init the index goes from 9 to 0, the count from
    // 4 to 0 and the number from 12 to 1.
    manager->generatedCount = 4;
    manager->imageNumber = 12;
    preset->trainingImages.settingA = 7;
    preset->trainingImages.settingB = -3;
    preset->trainingImages.flagA = false;
    // The mode, value and directory changes are not checked on the manager; flagB is left true, so
    // it must stay true after init.
    preset->trainingImages.modeSetting = 5;
    preset->trainingImages.valueSetting = -1;
    preset->trainingImages.outputDirectory = "elsewhere/";
    text = captureOutput([&] { ok = manager->init(*preset); });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(isManagerLine(text, "Init DL_GenerateImageData_Manager Object")) << text;
    EXPECT_EQ(manager->imageIndex, 0);
    EXPECT_EQ(manager->generatedCount, 0);
    EXPECT_EQ(manager->imageNumber, 1);
    EXPECT_EQ(manager->settingA, 7);
    EXPECT_EQ(manager->settingB, -3);
    EXPECT_FALSE(manager->flagA);
    EXPECT_TRUE(manager->flagB);
    // The name belongs to the generation: init neither resets nor advances it.
    EXPECT_STREQ(manager->imageName, "img_0");
    // Giving the name a value init would not produce shows that init leaves it as it is.
    std::strcpy(manager->imageName, "img_7");
    quietly([&] { manager->init(*preset); });
    EXPECT_STREQ(manager->imageName, "img_7");
}

TEST_F(TrainingImageManagerTest, InitLeavesTheWorkingDirectoryUntouched)
{
    // The relative output directory would be created under this fresh directory, so any file init
    // or release wrote would show up here.
    ScopedWorkingDirectory cwd("zendral_dl_manager");
    bool ok = false;
    quietly([&] { ok = manager->init(*preset); });
    EXPECT_TRUE(ok);
    EXPECT_FALSE(std::filesystem::exists(DL_GenerateImageData_Manager::OutputDirectory));
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
    quietly([&] { manager->release(); });
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

TEST_F(TrainingImageManagerTest, ReleaseClosesAnOpenStreamOnce)
{
    // A real temporary file gives release an open stream to close; the second release, with the
    // pointer already null, must write nothing and close nothing again.
    manager->inputStream = std::tmpfile();
    ASSERT_NE(manager->inputStream, nullptr);
    EXPECT_EQ(captureOutput([&] { manager->release(); }), "");
    EXPECT_EQ(manager->inputStream, nullptr);
    EXPECT_EQ(captureOutput([&] { manager->release(); }), "");
}
