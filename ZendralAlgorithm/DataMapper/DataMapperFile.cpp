#include "DataMapper/DataMapperFile.h"

#include <cctype>
#include <fstream>
#include <limits>
#include <vector>

#include "Utility/FileSystem.h"
#include "Utility/Log.h"
#include "Utility/StringUtil.h"

namespace ZendralAlgorithm {

namespace {

// One line without its line feed and without a carriage return before it.
bool readLine(std::istream& in, std::string& line)
{
    if (!std::getline(in, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

std::vector<std::string> splitTokens(const std::string& line)
{
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i > start)
            tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

std::string upperCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Doubles beyond the float range become infinities without a narrowing overflow.
float toFloat(double value)
{
    constexpr float largest = std::numeric_limits<float>::max();
    if (value > largest)
        return std::numeric_limits<float>::infinity();
    if (value < -largest)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

float readNumber(const std::string& token)
{
    return toFloat(parseDouble(token));
}

Spectrum3 readColour(const std::vector<std::string>& tokens)
{
    const float r = readNumber(tokens[1]);
    const float g = readNumber(tokens[2]);
    const float b = readNumber(tokens[3]);
    return {r, g, b};
}

// Applies one line of an SLTF block. A line whose keyword is none of the block's
// reads as a comment; a wrong token count is reported and the line skipped.
void applyBlockLine(SLTFPreset& sltf, const std::vector<std::string>& tokens)
{
    const bool global = stringEquals(tokens[0], "GlobalDensityScale", false);
    const bool position = stringEquals(tokens[0], "NormalizedIntensity", false);
    const SLTFPropertyInfo* property = nullptr;
    for (const SLTFPropertyInfo& info : kSLTFProperties) {
        if (stringEquals(tokens[0], info.keyword, false)) {
            property = &info;
            break;
        }
    }
    if (!global && !position && !property)
        return;

    const std::size_t expected = property && property->isColour() ? 4 : 2;  // keyword included
    if (tokens.size() != expected) {
        ZLOG_ERROR("Wrong number of tokens");
        return;
    }
    if (global) {
        sltf.globalDensityScale = readNumber(tokens[1]);
        sltf.hasGlobalDensityScale = true;
    } else if (position) {
        sltf.normalizedIntensity.push_back(readNumber(tokens[1]));
    } else {
        if (property->isColour())
            (sltf.*property->colours).push_back(readColour(tokens));
        else
            (sltf.*property->scalars).push_back(readNumber(tokens[1]));
        sltf.*property->flag = true;
    }
}

// A directory opens as a stream on some systems but is no transfer-function file.
bool openFile(std::ifstream& file, const std::string& path)
{
    if (isDirectory(path))
        return false;
    file.open(path, std::ios::binary);
    return file.is_open();
}

}  // namespace

bool readDataMapperFile(DataMapperManagerPreset& preset, std::string path)
{
    ZLOG_INFO("Start recover dataMapper from TXT...");
    std::ifstream file;
    if (!openFile(file, path)) {
        ZLOG_ERROR("Error opening file: " + path);
        return false;
    }

    std::string line1, line2;
    if (readLine(file, line1) && readLine(file, line2)) {
        static const std::string word = "DataMapperMode";
        const std::size_t at = upperCase(line2).find(upperCase(word));
        if (at != std::string::npos) {
            std::size_t start = at + word.size();
            while (start < line2.size() && (line2[start] == ' ' || line2[start] == '\t'))
                ++start;
            if (start < line2.size()) {
                preset.mode = dataMapperModeFromName(line2.substr(start));
                ZLOG_INFO(std::string("Found DataMapperMode: ") + dataMapperModeName(preset.mode));
            }
        }
    }
    file.close();

    bool result = true;
    if (preset.mode == DM_Mode_CLTF)
        result = readCLTFBlocks(preset.cltf, path);
    ZLOG_INFO("Finished recover dataMapper from TXT...");
    return result;
}

bool readCLTFBlocks(CLTFPreset& cltf, std::string path)
{
    std::ifstream file;
    if (!openFile(file, path)) {
        ZLOG_ERROR("Failed to open the file.");
        return false;
    }

    bool inBlock = false;
    SLTFPreset current;
    std::string line;
    while (readLine(file, line)) {
        const std::vector<std::string> tokens = splitTokens(line);
        if (tokens.empty())
            continue;
        if (!inBlock) {
            if (stringEquals(tokens[0], "SLTF_Start", false)) {
                current.reset();
                inBlock = true;
            }
            continue;
        }
        if (stringEquals(tokens[0], "SLTF_End", false)) {
            cltf.sltfs.push_back(current);
            inBlock = false;
            continue;
        }
        applyBlockLine(current, tokens);  // a second SLTF_Start reads as a comment too
    }
    return true;
}

}  // namespace ZendralAlgorithm
