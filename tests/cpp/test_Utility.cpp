#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Device/DeviceError.h"
#include "Utility/Common.h"
#include "Utility/LibcRandom.h"
#include "Utility/RegularFile.h"
#include "Utility/RepeatedAdd.h"

#include "LogCapture.h"
#include "SpecialFiles.h"

using namespace ZendralAlgorithm;
using namespace testlog;
namespace fs = std::filesystem;

namespace {

// A fresh scratch folder per test.
class ScratchDir : public testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() /
               ("zendral_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    void touch(const fs::path& relative) { std::ofstream(root / relative) << "x"; }
    fs::path root;
};

}  // namespace

TEST(Log, LinesAreByteExact)
{
    EXPECT_EQ(captureOutput([] { logError("Failed to save png file", "F.cpp", 333); }),
              "\x1b[1;31mError: \x1b[0mFailed to save png file in F.cpp at line 333\n");
    EXPECT_EQ(captureOutput([] { logWarning("w", "a/b.cpp", 7); }), "\x1b[1;34mWarning: \x1b[mw in a/b.cpp at line 7\n");
    EXPECT_EQ(captureOutput([] { logInfo("Create Film Object", "x.cpp", 1); }),
              "\x1b[1;32mInfo: \x1b[mCreate Film Object in x.cpp at line 1\n");
}

TEST(Log, EdgeCases)
{
    EXPECT_EQ(formatErrorLocation("", "f", -12), " in f at line -12");
    EXPECT_EQ(captureOutput([] { logError("", "f", 0); }), "\x1b[1;31mError: \x1b[0m in f at line 0\n");
    // A message's own newline is written unchanged.
    EXPECT_EQ(captureOutput([] { logError("Error in loading the image\n", "f", 5); }),
              "\x1b[1;31mError: \x1b[0mError in loading the image\n in f at line 5\n");
}

TEST(Log, MacrosPassTheCallersLocation)
{
    const int line = __LINE__ + 1;
    const std::string text = captureOutput([] { ZLOG_INFO("here"); });
    EXPECT_EQ(text, "\x1b[1;32mInfo: \x1b[mhere in " + std::string(__FILE__) + " at line " + std::to_string(line) + "\n");
}

TEST(Log, CheckCudaError)
{
    bool ok = false;
    EXPECT_EQ(captureOutput([&] { ok = checkCudaError(zdl::success(), "f", 1); }), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(captureOutput([&] { ok = checkCudaError(zdl::hostStatus(zdl::ErrorCode::InsufficientDriver), "f", 2); }),
              "\x1b[1;31mError: \x1b[0mCUDA driver version is insufficient for CUDA runtime version in f at line 2\n");
    EXPECT_FALSE(ok);
}

TEST(Strings, StringEquals)
{
    struct Case {
        const char* a;
        const char* b;
        bool caseSensitive;
        bool equal;
    } cases[] = {
        {"gpu", "GPU", false, true}, {"gpu", "GPU", true, false}, {"", "", true, true},    {"", "", false, true},
        {"cpu", "cpu ", false, false}, {"Cpu", "cPU", false, true}, {"abc", "abd", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stringEquals(c.a, c.b, c.caseSensitive), c.equal) << c.a << " vs " << c.b;
}

TEST(Strings, ParseDoubleFollowsStrtod)
{
    EXPECT_DOUBLE_EQ(parseDouble("  2.5e1x"), 25.0);
    EXPECT_DOUBLE_EQ(parseDouble("-0.125"), -0.125);
    EXPECT_DOUBLE_EQ(parseDouble("0x10"), 16.0);
    EXPECT_DOUBLE_EQ(parseDouble("\t7 8"), 7.0);
    EXPECT_TRUE(std::isinf(parseDouble("inf")));

    for (const char* bad : {"", "   ", "x1", "-", "."}) {
        try {
            parseDouble(bad);
            ADD_FAILURE() << "no exception for '" << bad << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid stod argument");
        }
    }
    try {
        parseDouble("1e400");
        ADD_FAILURE() << "no exception for 1e400";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "stod argument out of range");
    }
}

TEST_F(ScratchDir, DirectoriesAndFiles)
{
    const std::string made = (root / "made").string();
    EXPECT_TRUE(createDirectory(made));
    EXPECT_FALSE(createDirectory(made));  // exists already
    EXPECT_FALSE(createDirectory((root / "missing" / "child").string()));
    EXPECT_TRUE(isDirectory(made));
    EXPECT_FALSE(isRegularFile(made));
    touch("file.txt");
    EXPECT_TRUE(isRegularFile((root / "file.txt").string()));
    EXPECT_FALSE(isDirectory((root / "file.txt").string()));
    EXPECT_FALSE(isRegularFile((root / "nothing").string()));
    EXPECT_FALSE(isDirectory((root / "nothing").string()));
}

TEST_F(ScratchDir, ListFilesSortsFiltersAndRecurses)
{
    for (const char* name : {"b.dcm", "a.dcm", "a.DCM", "dcm", "c.txt"})
        touch(name);
    fs::create_directories(root / "sub" / "deep");
    touch("sub/z.dcm");
    touch("sub/deep/y.dcm");
    const std::string dir = root.string();

    std::vector<std::string> flat;
    EXPECT_EQ(listFiles(dir, flat, ".dcm", false), 2u);
    EXPECT_EQ(flat, (std::vector<std::string>{dir + "/a.dcm", dir + "/b.dcm"}));

    std::vector<std::string> deep{"kept"};
    EXPECT_EQ(listFiles(dir, deep, ".dcm", true), 5u);
    EXPECT_EQ(deep, (std::vector<std::string>{"kept", dir + "/a.dcm", dir + "/b.dcm", dir + "/sub/deep/y.dcm",
                                              dir + "/sub/z.dcm"}));
}

TEST_F(ScratchDir, ListFilesOnMissingDirectory)
{
    std::vector<std::string> files{"kept"};
    const std::string missing = (root / "absent").string();
    const std::string text = captureOutput([&] { EXPECT_EQ(listFiles(missing, files, ".dcm", true), 0u); });
    EXPECT_EQ(text.rfind("\x1b[1;31mError: \x1b[0mError opening directory: " + missing + " in ", 0), 0u) << text;
    EXPECT_EQ(files, std::vector<std::string>{"kept"});
}

TEST_F(ScratchDir, ListFilesSkipsWhatIsNoRegularFile)
{
    touch("b.dcm");
    const fixtures::Fifo fifo(root / "a.dcm");
    const fixtures::Fifo unlisted(root / "a.txt");
    fs::create_symlink(root / "b.dcm", root / "c.dcm");  // a link to a file is a file
    fs::create_symlink(root / "nothing", root / "d.dcm");
    const std::string dir = root.string();

    std::vector<std::string> files;
    const std::vector<LogLine> lines = capture([&] { EXPECT_EQ(listFiles(dir, files, ".dcm", false), 2u); });
    EXPECT_EQ(files, (std::vector<std::string>{dir + "/b.dcm", dir + "/c.dcm"}));
    EXPECT_EQ(texts(lines), (std::vector<std::string>{
                                "Warning: Skipped [" + dir + "/a.dcm]: a FIFO, not a regular file",
                                "Warning: Skipped [" + dir + "/d.dcm]: a broken link, not a regular file",
                            }));
}

TEST_F(ScratchDir, ReadTextFileTakesWholeRegularFilesOnly)
{
    std::string text = "kept", why;
    for (const std::string& path : {(root / "absent").string(), root.string()}) {
        EXPECT_EQ(readTextFile(path, text, why), FileFault::CannotOpen) << path;
        EXPECT_EQ(why, "") << path;
    }
    touch("a");  // the path with a NUL byte still must not name it
    EXPECT_EQ(readTextFile((root / "a").string() + std::string(1, '\0') + "b", text, why), FileFault::CannotOpen);
    EXPECT_EQ(text, "kept");

    // Generated files report size 0 and still have text.
    ASSERT_EQ(readTextFile("/proc/self/status", text, why), FileFault::None);
    EXPECT_NE(text.find("Name:"), std::string::npos);

    std::ofstream(root / "limit") << std::string(100, 'x');
    EXPECT_EQ(readTextFile((root / "limit").string(), text, why, 100), FileFault::None);
    EXPECT_EQ(text.size(), 100u);
    EXPECT_EQ(readTextFile((root / "limit").string(), text, why, 99), FileFault::TooLarge);
    EXPECT_EQ(why, "is larger than 99 bytes");
}

TEST(CoreTypes, SpectrumArithmetic)
{
    const Spectrum3 a{1, 2, 3}, b{4, 5, 6};
    EXPECT_EQ(a + b, (Spectrum3{5, 7, 9}));
    EXPECT_EQ(b - a, (Spectrum3{3, 3, 3}));
    EXPECT_EQ(a * b, (Spectrum3{4, 10, 18}));
    EXPECT_EQ(a * 2.0f, (Spectrum3{2, 4, 6}));
    EXPECT_EQ(b / 2.0f, (Spectrum3{2, 2.5f, 3}));
    const Spectrum4 c{1, 2, 3, 4};
    EXPECT_EQ(c + c, (Spectrum4{2, 4, 6, 8}));
    EXPECT_EQ(0.5f * c, (Spectrum4{0.5f, 1, 1.5f, 2}));
}

// The jump over n additions lands on the float that n single additions reach,
// across binades, on rounding ties and where the sum stops growing.
TEST(RepeatedAdd, EqualsSingleAdditions)
{
    const auto single = [](float t, float step, std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i)
            t = t + step;
        return t;
    };
    const float ulpOfOne = std::nextafter(1.0f, 2.0f) - 1.0f;
    struct Case {
        float t, step;
        std::uint32_t n;
    } cases[] = {
        {0.001f, 0.07f, 5000},            // many binades
        {1.0f, 1.5f * ulpOfOne, 1000},    // a tie: rounds by the parity of t
        {1.0f, 0.5f * ulpOfOne, 1000},    // a tie that never moves t
        {1.0f, 0.25f * ulpOfOne, 1000},   // stuck below half an ulp
        {0.999f, 0.0001f, 5000},          // crossing 1 from below
        {3.0e38f, 1.0e38f, 3},            // to infinity
        {120.0f, 0.035f, 0},
        {-5.0f, 0.5f, 40},                // not positive: single additions
        {16777215.0f, 1.0f, 4},           // the ulp grows to 2
    };
    for (const Case& c : cases)
        EXPECT_EQ(repeatedAdd(c.t, c.step, c.n), single(c.t, c.step, c.n)) << c.t << " + " << c.step << " x " << c.n;

    std::uint32_t state = 12345;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) * (1.0f / 16777216.0f);
    };
    for (int i = 0; i < 20000; ++i) {
        const float t = std::pow(10.0f, -3.0f + 6.0f * next());
        const float step = std::pow(10.0f, -4.0f + 5.0f * next());
        const std::uint32_t n = static_cast<std::uint32_t>(next() * 3000.0f);
        ASSERT_EQ(repeatedAdd(t, step, n), single(t, step, n)) << t << " + " << step << " x " << n;
    }
}

// Bulk draws are std::rand()'s own sequence and leave the generator where the calls would:
// after srand, and on a state of another size set with initstate.
TEST(LibcRandom, BulkDrawsContinueTheGeneratorsSequence)
{
    const auto reference = [](std::size_t count) {
        std::vector<std::int32_t> values(count);
        for (std::int32_t& v : values)
            v = std::rand();
        return values;
    };
    for (const std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(31), std::size_t(100000)}) {
        SCOPED_TRACE(count);
        std::srand(1234);
        std::rand();  // not at the start of a cycle
        const std::vector<std::int32_t> expected = reference(count + 3);
        std::srand(1234);
        std::rand();
        std::vector<std::int32_t> drawn(count);
        drawLibcRandom(drawn.data(), count);
        EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), expected.begin()));
        EXPECT_EQ(reference(3), std::vector<std::int32_t>(expected.end() - 3, expected.end()));
    }
#if defined(__GLIBC__)
    char bigger[256];
    char* previous = initstate(99, bigger, sizeof(bigger));
    const std::vector<std::int32_t> expected = reference(1000);
    initstate(99, bigger, sizeof(bigger));
    std::vector<std::int32_t> drawn(999);
    drawLibcRandom(drawn.data(), drawn.size());
    EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), expected.begin()));
    EXPECT_EQ(std::rand(), expected.back());
    setstate(previous);
#endif
    std::srand(1);
}
