#include "DataMapper/DataMapperFile.h"

#include <cctype>
#include <limits>
#include <vector>

#include "Utility/Log.h"
#include "Utility/RegularFile.h"
#include "Utility/StringUtil.h"

namespace ZendralAlgorithm {

namespace {

// The lines of a file held in memory, as std::getline gives them: a line ends at a
// line feed, a carriage return before it is dropped (CR LF files read the same), and
// a last line without a line feed still counts. A file with carriage returns but no
// line feed at all (old Mac line ends) is split at the carriage returns.
class LineCursor {
public:
    explicit LineCursor(const std::string& text) : m_text(text)
    {
        if (m_text.compare(0, 3, "\xEF\xBB\xBF") == 0)  // a UTF-8 byte-order mark is no part of line 1
            m_position = 3;
        if (m_text.find('\n') == std::string::npos && m_text.find('\r') != std::string::npos)
            m_separator = '\r';
    }

    bool next(std::string& line)
    {
        if (m_position >= m_text.size())
            return false;
        std::size_t end = m_text.find(m_separator, m_position);
        if (end == std::string::npos)
            end = m_text.size();
        line.assign(m_text, m_position, end - m_position);
        m_position = end + 1;
        if (m_separator == '\n' && !line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    }

private:
    const std::string& m_text;
    std::size_t m_position = 0;
    char m_separator = '\n';
};

enum class LoadResult { Loaded, CannotOpen, Refused };

// The whole file as text. A file that is no regular file, too large, empty or not
// text is refused with one error line naming it; a file that cannot be opened is
// left to the caller's own message.
LoadResult loadText(const std::string& path, std::string& text)
{
    std::string why;
    const FileFault fault = readTextFile(path, text, why);
    if (fault == FileFault::CannotOpen)
        return LoadResult::CannotOpen;
    if (fault == FileFault::None)
        why = textFault(text);
    if (why.empty())
        return LoadResult::Loaded;
    ZLOG_ERROR("The transfer-function file [" + path + "] " + why);
    return LoadResult::Refused;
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

// "DataChannel" names the channel an SLTF reads: Intensity, GradientMagnitude, Mask1 or
// Mask2, or their numbers 0 to 3. Without it an SLTF reads the intensity.
bool applyDataChannel(SLTFPreset& sltf, const std::vector<std::string>& tokens)
{
    if (!stringEquals(tokens[0], "DataChannel", false))
        return false;
    static const char* const names[] = {"Intensity", "GradientMagnitude", "Mask1", "Mask2"};
    for (std::int32_t channel = 0; channel < 4; ++channel) {
        if (tokens.size() == 2 && (stringEquals(tokens[1], names[channel], false) ||
                                   tokens[1] == std::to_string(channel))) {
            sltf.dataChannel = channel;
            return true;
        }
    }
    ZLOG_ERROR("DataChannel expects Intensity, GradientMagnitude, Mask1 or Mask2");
    return true;
}

// "ChannelCombination N" outside the blocks: how the channels' lookups combine (0 to 5).
bool applyChannelCombination(CLTFPreset& cltf, const std::vector<std::string>& tokens)
{
    if (!stringEquals(tokens[0], "ChannelCombination", false))
        return false;
    if (tokens.size() == 2 && tokens[1].size() == 1 && tokens[1][0] >= '0' && tokens[1][0] <= '5')
        cltf.channelCombination = tokens[1][0] - '0';
    else
        ZLOG_ERROR("ChannelCombination expects a whole number from 0 to 5");
    return true;
}

// Applies one line of an SLTF block. A line whose keyword is none of the block's
// reads as a comment; a wrong token count is reported and the line skipped.
void applyBlockLine(SLTFPreset& sltf, const std::vector<std::string>& tokens)
{
    if (applyDataChannel(sltf, tokens))
        return;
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

// Appends every complete SLTF block of the text to cltf.sltfs.
void scanBlocks(CLTFPreset& cltf, const std::string& text)
{
    bool inBlock = false;
    SLTFPreset current;
    LineCursor lines(text);
    std::string line;
    while (lines.next(line)) {
        const std::vector<std::string> tokens = splitTokens(line);
        if (tokens.empty())
            continue;
        if (!inBlock) {
            if (applyChannelCombination(cltf, tokens))
                continue;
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
}

}  // namespace

bool readDataMapperFile(DataMapperManagerPreset& preset, std::string path)
{
    ZLOG_INFO("Start recover dataMapper from TXT...");
    std::string text;
    const LoadResult load = loadText(path, text);
    if (load == LoadResult::CannotOpen)
        ZLOG_ERROR("Error opening file: " + path);
    if (load != LoadResult::Loaded)
        return false;

    LineCursor lines(text);
    std::string line1, line2;
    if (lines.next(line1) && lines.next(line2)) {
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

    // The blocks come from the text read above: the file is read once.
    if (preset.mode == DM_Mode_CLTF) {
        const std::size_t before = preset.cltf.sltfs.size();
        scanBlocks(preset.cltf, text);
        if (preset.cltf.sltfs.size() == before)
            ZLOG_WARNING("The transfer-function file [" + path +
                         "] holds no complete SLTF block (SLTF_Start ... SLTF_End)");
    }
    ZLOG_INFO("Finished recover dataMapper from TXT...");
    return true;
}

bool readCLTFBlocks(CLTFPreset& cltf, std::string path)
{
    std::string text;
    const LoadResult load = loadText(path, text);
    if (load == LoadResult::CannotOpen)
        ZLOG_ERROR("Failed to open the file.");
    if (load != LoadResult::Loaded)
        return false;
    scanBlocks(cltf, text);
    return true;
}

}  // namespace ZendralAlgorithm
