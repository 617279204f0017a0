// Every file under tests/data/regressions/<target>/ once made its fuzz target crash, hang
// or ask for too much memory. Each goes through the same target function again and must
// come back (a refusal is fine). Inputs whose defect is still open are listed, with the
// defect, in tests/data/regressions/known_defects.txt and skipped. AllocationLimit.cpp
// makes an allocation over 1 GiB fail the test, as it fails the fuzzers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"

namespace fs = std::filesystem;

namespace {

using TargetFunction = int (*)(const uint8_t*, std::size_t);

// Folder names under tests/data/regressions, as the fuzz targets are named.
const std::map<std::string, TargetFunction> kTargets = {
    {"dicom", zendral_fuzz::dicom},
    {"dicom_series", zendral_fuzz::dicomSeries},
    {"transfer_function", zendral_fuzz::transferFunction},
    {"scene_file", zendral_fuzz::sceneFile},
    {"raw_volume", zendral_fuzz::rawVolume},
    {"mesh_reply", zendral_fuzz::meshReply},
    {"image", zendral_fuzz::image},
    {"array_arguments", zendral_fuzz::arrayArguments},
};

// ZENDRAL_FUZZ_INPUTS replays another folder of the same layout, such as a fuzzer's
// corpus (build/fuzz/corpus) under valgrind.
const fs::path kRegressions = [] {
    const char* other = std::getenv("ZENDRAL_FUZZ_INPUTS");
    return fs::path(other && *other ? other : ZENDRAL_REGRESSION_DIR);
}();

struct SavedInput {
    std::string target;
    std::string name;
    std::string knownDefect;  // empty once the defect is fixed
};

// How gtest names a case in its messages (by default it dumps the object's bytes).
void PrintTo(const SavedInput& input, std::ostream* os)
{
    *os << input.target << "/" << input.name;
}

// "target/name  the defect" per line; # starts a comment.
std::map<std::string, std::string> knownDefects()
{
    std::map<std::string, std::string> defects;
    std::ifstream in(kRegressions / "known_defects.txt");
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        const std::size_t end = line.find_first_of(" \t", start);
        const std::size_t reason = end == std::string::npos ? end : line.find_first_not_of(" \t", end);
        defects[line.substr(start, end - start)] = reason == std::string::npos ? "(no reason given)" : line.substr(reason);
    }
    return defects;
}

std::vector<SavedInput> savedInputs()
{
    const std::map<std::string, std::string> defects = knownDefects();
    std::vector<SavedInput> inputs;
    std::error_code error;
    for (const fs::directory_entry& folder : fs::directory_iterator(kRegressions, error)) {
        if (!folder.is_directory())
            continue;
        for (const fs::directory_entry& file : fs::directory_iterator(folder.path())) {
            SavedInput input{folder.path().filename().string(), file.path().filename().string(), {}};
            const auto defect = defects.find(input.target + "/" + input.name);
            if (defect != defects.end())
                input.knownDefect = defect->second;
            inputs.push_back(input);
        }
    }
    std::sort(inputs.begin(), inputs.end(),
              [](const SavedInput& a, const SavedInput& b) { return a.target + "/" + a.name < b.target + "/" + b.name; });
    return inputs;
}

std::string testName(const testing::TestParamInfo<SavedInput>& info)
{
    std::string name = info.param.target + "_" + info.param.name;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

std::vector<uint8_t> readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SavedFuzzInput : public testing::TestWithParam<SavedInput> {};

TEST_P(SavedFuzzInput, ComesBackThroughItsTarget)
{
    const SavedInput& input = GetParam();
    if (!input.knownDefect.empty())
        GTEST_SKIP() << "known defect: " << input.knownDefect;
    const auto target = kTargets.find(input.target);
    ASSERT_NE(target, kTargets.end()) << "no fuzz target named " << input.target;
    const fs::path file = kRegressions / input.target / input.name;
    ASSERT_TRUE(fs::is_regular_file(file)) << file << " is gone; rebuild to list the saved inputs anew";
    const std::vector<uint8_t> bytes = readBytes(file);
    zendral_fuzz::QuietLog quiet;
    EXPECT_EQ(target->second(bytes.data(), bytes.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Regressions, SavedFuzzInput, testing::ValuesIn(savedInputs()), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SavedFuzzInput);

TEST(KnownDefects, NameSavedInputsOfKnownTargets)
{
    for (const auto& [input, defect] : knownDefects()) {
        EXPECT_TRUE(fs::is_regular_file(kRegressions / input)) << input << " is listed but not saved";
        EXPECT_TRUE(kTargets.count(input.substr(0, input.find('/')))) << input << " names no fuzz target";
    }
}

}  // namespace
