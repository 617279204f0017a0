#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Postprocess/FilterPreset.h"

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

}  // namespace

TEST(FilterPreset, LifecycleAndReset)
{
    std::unique_ptr<FilterPreset> p;
    std::vector<LogLine> log = capture([&] { p = std::make_unique<FilterPreset>(); });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].severity, 'I');
    EXPECT_EQ(log[0].message, "Create FilterPreset Object");
    EXPECT_NE(log[0].file.find("FilterPreset.cpp"), std::string::npos) << log[0].file;

    p->FilterMode = 3;
    p->FilterRadius = 9;
    p->Outlier_K = 4;
    p->OutlierMode = 2;
    EXPECT_TRUE(capture([&] { p->reset(); }).empty());
    EXPECT_EQ(p->FilterMode, 0);
    EXPECT_EQ(p->FilterRadius, 1);
    EXPECT_EQ(p->Outlier_K, 1.0f);
    EXPECT_EQ(p->OutlierMode, 0);

    log = capture([&] { p.reset(); });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].severity, 'I');
    EXPECT_EQ(log[0].message, "Destroy FilterPreset Object");
}

TEST(FilterPreset, CheckTable)
{
    struct Case {
        const char* name;
        std::function<void(FilterPreset&)> change;
        std::string error;  // empty: the check passes
    };
    const std::vector<Case> cases = {
        {"defaults", [](FilterPreset&) {}, ""},
        {"negative mode", [](FilterPreset& p) { p.FilterMode = -1; }, "invalid FilterMode in FilterPreset"},
        {"zero radius", [](FilterPreset& p) { p.FilterRadius = 0; }, "invalid FilterRadius in FilterPreset"},
        {"K 0.1", [](FilterPreset& p) { p.Outlier_K = 0.1f; }, ""},
        {"K 0.09", [](FilterPreset& p) { p.Outlier_K = 0.09f; }, "invalid Outlier_K in FilterPreset"},
        {"K NaN", [](FilterPreset& p) { p.Outlier_K = std::numeric_limits<float>::quiet_NaN(); }, ""},
        {"negative outlier mode", [](FilterPreset& p) { p.OutlierMode = -5; }, "invalid OutlierMode in FilterPreset"},
        {"first failure only",
         [](FilterPreset& p) {
             p.FilterRadius = -1;
             p.OutlierMode = -1;
         },
         "invalid FilterRadius in FilterPreset"},
    };
    std::unique_ptr<FilterPreset> preset;
    capture([&] { preset = std::make_unique<FilterPreset>(); });
    for (const Case& c : cases) {
        preset->reset();
        c.change(*preset);
        bool ok = false;
        const std::vector<LogLine> log = capture([&] { ok = preset->check(); });
        EXPECT_EQ(ok, c.error.empty()) << c.name;
        if (c.error.empty()) {
            EXPECT_TRUE(log.empty()) << c.name;
        } else {
            ASSERT_EQ(log.size(), 1u) << c.name;
            EXPECT_EQ(log[0].severity, 'E');
            EXPECT_EQ(log[0].message, c.error) << c.name;
        }
    }
    capture([&] { preset.reset(); });
}
