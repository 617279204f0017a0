/*
 * Exercises the utility layer: console log lines and their exact format, a replaceable log sink
 * with a relay across threads, and CUDA status checks. It also covers string comparison, double
 * parsing, filesystem helpers, bounded text file reading, spectrum arithmetic and repeatedAdd.
 * Console text is taken with captureOutput, and structured log lines with capture. The ScratchDir
 * fixture gives each filesystem test its own empty folder under the system temp directory and
 * removes it afterwards. Sink tests install their sink through ScopedSink, so the console is
 * restored even when an assertion leaves the test early.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Device/DeviceError.h"
#include "Utility/Common.h"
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
    // The folder name includes the current test's name, so different tests get different folders.
    // remove_all before creating clears anything left by an earlier run that stopped before
    // TearDown.
    void SetUp() override
    {
        root = fs::temp_directory_path() /
               ("zendral_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    // Writes one byte so the file exists and is not empty. The temporary stream closes at the end
    // of the statement, before the next line inspects the file. The parent folder must already
    // exist.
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

// formatErrorLocation builds only the suffix. An empty message still gets the leading space, and a
// negative line number is printed as it is.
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
    // __LINE__ + 1 is the line of the lambda below, so the macro must take __FILE__ and __LINE__
    // from the call site, not from inside the logging code.
    const int line = __LINE__ + 1;
    const std::string text = captureOutput([] { ZLOG_INFO("here"); });
    EXPECT_EQ(text, "\x1b[1;32mInfo: \x1b[mhere in " + std::string(__FILE__) + " at line " + std::to_string(line) + "\n");
}

TEST(Log, CheckCudaError)
{
    bool ok = false;
    // For a success status, checkCudaError prints nothing and returns true. For a failing status,
    // it prints an Error line with the status text and returns false.
    EXPECT_EQ(captureOutput([&] { ok = checkCudaError(zdl::success(), "f", 1); }), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(captureOutput([&] { ok = checkCudaError(zdl::hostStatus(zdl::ErrorCode::InsufficientDriver), "f", 2); }),
              "\x1b[1;31mError: \x1b[0mCUDA driver version is insufficient for CUDA runtime version in f at line 2\n");
    EXPECT_FALSE(ok);
}

namespace {

// Sets a sink for one test and puts the console back however the test ends.
class ScopedSink {
public:
    // Clearing the sink with nullptr on destruction sends logging back to the console. The value
    // setLogSink returns is ignored here.
    explicit ScopedSink(LogSink sink) { setLogSink(std::move(sink)); }
    ~ScopedSink() { setLogSink(nullptr); }
};

// Collects records from a sink that may be called on several threads at once, so each push is done
// under the mutex. The sink lambda captures this, so the Collected object must outlive every sink
// made from it.
struct Collected {
    std::mutex mutex;
    std::vector<LogRecord> records;
    LogSink sink()
    {
        return [this](const LogRecord& record) {
            std::lock_guard<std::mutex> lock(mutex);
            records.push_back(record);
        };
    }
};

}  // namespace

TEST(LogSink, TakesEveryLineInsteadOfTheConsoleUntilReset)
{
    Collected collected;
    std::string console;
    // Five lines below is the ZLOG_ERROR call, so adding or removing lines in between breaks this
    // expected line number.
    const int line = __LINE__ + 5;
    {
        ScopedSink scoped(collected.sink());
        EXPECT_FALSE(logGoesToConsole());
        console = captureOutput([] {
            ZLOG_ERROR("e");
            ZLOG_WARNING("w");
            // A null file name reaches the sink as an empty sourceFile.
            logInfo("Create Film Object", nullptr, 3);
        });
    }
    // While the sink was set, nothing at all reached the console.
    EXPECT_EQ(console, "");
    ASSERT_EQ(collected.records.size(), 3u);
    const LogRecord& error = collected.records[0];
    EXPECT_EQ(logLevelName(error.level), std::string("Error"));
    EXPECT_EQ(error.message, "e");
    EXPECT_EQ(error.sourceFile, __FILE__);
    EXPECT_EQ(error.line, line);
    EXPECT_EQ(collected.records[1].level, LogLevel::Warning);
    EXPECT_EQ(collected.records[2].level, LogLevel::Info);
    EXPECT_EQ(collected.records[2].sourceFile, "");

    // Back on the console, byte for byte, and setting a sink hands back the one it replaces.
    EXPECT_TRUE(logGoesToConsole());
    EXPECT_EQ(captureOutput([] { logWarning("w", "a/b.cpp", 7); }), "\x1b[1;34mWarning: \x1b[mw in a/b.cpp at line 7\n");
    // setLogSink reports whether a sink was already in place: false here, since none was, and true
    // on the next call, which also clears the sink just installed.
    EXPECT_FALSE(setLogSink(collected.sink()));
    EXPECT_TRUE(setLogSink(nullptr));
}

TEST(LogSink, LinesFromManyThreadsAllArrive)
{
    Collected collected;
    // Four threads log 200 lines each, and all 800 must reach the sink. Each message has the form
    // "t:i" and carries line i, which lets the loop below prove per-thread order.
    constexpr int kThreads = 4, kLines = 200;
    {
        ScopedSink scoped(collected.sink());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i)
                    logWarning(std::to_string(t) + ":" + std::to_string(i), "worker.cpp", i);
            });
        for (std::thread& thread : threads)
            thread.join();
    }
    ASSERT_EQ(collected.records.size(), std::size_t(kThreads * kLines));
    // Each thread's lines arrive whole and in the order it logged them.
    std::vector<int> next(kThreads, 0);
    // next[t] counts the lines of thread t seen so far, so each record must carry exactly the next
    // index of its thread. Lines of different threads may interleave freely.
    for (const LogRecord& record : collected.records) {
        const int t = std::stoi(record.message.substr(0, record.message.find(':')));
        EXPECT_EQ(record.message, std::to_string(t) + ":" + std::to_string(next[t]));
        EXPECT_EQ(record.line, next[t]);
        ++next[t];
    }
}

TEST(LogSink, RelayHoldsOtherThreadsLinesForTheOwner)
{
    Collected collected;
    const std::thread::id owner = std::this_thread::get_id();
    // LogRelay passes a record to the wrapped sink only when the predicate reports the owner
    // thread. Other threads' records wait in its queue. The relay is shared so that both the sink
    // lambda and the test reach the same queue.
    auto relay = std::make_shared<LogRelay>(collected.sink(), [owner] { return std::this_thread::get_id() == owner; });
    ScopedSink scoped([relay](const LogRecord& record) { (*relay)(record); });

    std::thread worker([] {
        ZLOG_INFO("first");
        ZLOG_WARNING("second");
    });
    worker.join();
    EXPECT_TRUE(collected.records.empty());  // never called on the worker
    EXPECT_EQ(relay->waiting(), 2u);

    // The owner's own line comes after the ones that waited.
    ZLOG_ERROR("third");
    EXPECT_EQ(relay->waiting(), 0u);
    std::vector<std::string> order;
    for (const LogRecord& record : collected.records)
        order.push_back(record.message);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));

    // A waiting line can also be flushed without a log call from the owner, by calling deliver()
    // on the owner thread.
    std::thread([] { ZLOG_INFO("fourth"); }).join();
    relay->deliver();
    EXPECT_EQ(collected.records.back().message, "fourth");
    EXPECT_EQ(relay->waiting(), 0u);
}

TEST(Strings, StringEquals)
{
    // Comparing without case folds letter case only: a trailing blank still makes strings differ,
    // and two empty strings are equal in both modes.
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
    // Leading whitespace is skipped, parsing stops at the first character that cannot continue the
    // number, and exponents are accepted.
    EXPECT_DOUBLE_EQ(parseDouble("  2.5e1x"), 25.0);
    EXPECT_DOUBLE_EQ(parseDouble("-0.125"), -0.125);
    // Hexadecimal input is accepted, so 0x10 reads as 16.
    EXPECT_DOUBLE_EQ(parseDouble("0x10"), 16.0);
    // Parsing stops at the blank after 7, so the trailing 8 is ignored.
    EXPECT_DOUBLE_EQ(parseDouble("\t7 8"), 7.0);
    EXPECT_TRUE(std::isinf(parseDouble("inf")));

    // Input with no number at all throws std::invalid_argument, and a value beyond double range
    // throws std::out_of_range. The what() texts are checked too.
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
    // createDirectory makes a single level. It returns false when the folder already exists or
    // when its parent is missing.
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
    // Only names ending in ".dcm" in that exact case match, so a.DCM and a file named just "dcm"
    // are left out.
    for (const char* name : {"b.dcm", "a.dcm", "a.DCM", "dcm", "c.txt"})
        touch(name);
    fs::create_directories(root / "sub" / "deep");
    touch("sub/z.dcm");
    touch("sub/deep/y.dcm");
    const std::string dir = root.string();

    std::vector<std::string> flat;
    // The results are the full paths joined with "/" and sorted.
    EXPECT_EQ(listFiles(dir, flat, ".dcm", false), 2u);
    EXPECT_EQ(flat, (std::vector<std::string>{dir + "/a.dcm", dir + "/b.dcm"}));

    // listFiles appends and returns the vector's size afterwards: four .dcm files plus the
    // existing "kept" gives 5. Only the new entries are sorted, so "kept" stays first even though
    // "/" sorts before "k". Within the new entries, sub/deep/y.dcm precedes sub/z.dcm because the
    // whole path string is compared.
    std::vector<std::string> deep{"kept"};
    EXPECT_EQ(listFiles(dir, deep, ".dcm", true), 5u);
    EXPECT_EQ(deep, (std::vector<std::string>{"kept", dir + "/a.dcm", dir + "/b.dcm", dir + "/sub/deep/y.dcm",
                                              dir + "/sub/z.dcm"}));
}

TEST_F(ScratchDir, ListFilesOnMissingDirectory)
{
    std::vector<std::string> files{"kept"};
    const std::string missing = (root / "absent").string();
    // A missing folder returns 0 rather than the vector's size and leaves the vector untouched.
    // rfind with position 0 tests only for a prefix, so the source location at the end of the
    // Error line is not fixed here.
    const std::string text = captureOutput([&] { EXPECT_EQ(listFiles(missing, files, ".dcm", true), 0u); });
    EXPECT_EQ(text.rfind("\x1b[1;31mError: \x1b[0mError opening directory: " + missing + " in ", 0), 0u) << text;
    EXPECT_EQ(files, std::vector<std::string>{"kept"});
}

TEST_F(ScratchDir, ListFilesSkipsWhatIsNoRegularFile)
{
    touch("b.dcm");
    // A FIFO and a dangling link with the .dcm suffix are skipped, each with a Warning naming what
    // the entry is. a.txt produces no warning, because the suffix filter rejects it before its
    // kind is examined.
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
    // A missing path and a directory both give CannotOpen with an empty why.
    std::string text = "kept", why;
    for (const std::string& path : {(root / "absent").string(), root.string()}) {
        EXPECT_EQ(readTextFile(path, text, why), FileFault::CannotOpen) << path;
        EXPECT_EQ(why, "") << path;
    }
    touch("a");  // the path with a NUL byte still must not name it
    // A C-level path would end at the NUL and name the existing file "a", yet the call must still
    // refuse the path and leave text unchanged.
    EXPECT_EQ(readTextFile((root / "a").string() + std::string(1, '\0') + "b", text, why), FileFault::CannotOpen);
    EXPECT_EQ(text, "kept");

    // Generated files report size 0 and still have text.
    ASSERT_EQ(readTextFile("/proc/self/status", text, why), FileFault::None);
    EXPECT_NE(text.find("Name:"), std::string::npos);

    // The size limit is inclusive: a 100-byte file passes a limit of 100. With 99 it fails with
    // TooLarge and a why text that names the limit.
    std::ofstream(root / "limit") << std::string(100, 'x');
    EXPECT_EQ(readTextFile((root / "limit").string(), text, why, 100), FileFault::None);
    EXPECT_EQ(text.size(), 100u);
    EXPECT_EQ(readTextFile((root / "limit").string(), text, why, 99), FileFault::TooLarge);
    EXPECT_EQ(why, "is larger than 99 bytes");
}

TEST(CoreTypes, SpectrumArithmetic)
{
    // Spectrum operators act per component, including the product of two spectra. A scalar works
    // on the right for Spectrum3 and on the left for Spectrum4.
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
    // The reference adds step n times in float, rounding after every addition, and repeatedAdd
    // must reach the same bits.
    const auto single = [](float t, float step, std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i)
            t = t + step;
        return t;
    };
    // ulpOfOne is the gap between 1 and the next float, 2^-23. Steps of 1.5, 0.5 and 0.25 of it
    // probe round-to-nearest-even ties and steps too small to move t.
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

    // A linear congruential generator with a fixed seed keeps the random sweep reproducible. The
    // top 24 bits of the state become a float in [0, 1).
    std::uint32_t state = 12345;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) * (1.0f / 16777216.0f);
    };
    for (int i = 0; i < 20000; ++i) {
        // On log scales, t spans 1e-3 up to 1e3 and step spans 1e-4 up to 10, while n runs from 0
        // to 2999. The sweep therefore crosses many binades.
        const float t = std::pow(10.0f, -3.0f + 6.0f * next());
        const float step = std::pow(10.0f, -4.0f + 5.0f * next());
        const std::uint32_t n = static_cast<std::uint32_t>(next() * 3000.0f);
        // ASSERT_EQ ends the test at the first mismatch instead of reporting up to 20000 failures.
        ASSERT_EQ(repeatedAdd(t, step, n), single(t, step, n)) << t << " + " << step << " x " << n;
    }
}

