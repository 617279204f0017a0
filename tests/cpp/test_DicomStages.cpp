// The loader's stages on byte buffers: header values, the element-structure walk and the
// pixel conversion, each without a file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Volume/DicomPixels.h"
#include "Volume/DicomStructure.h"
#include "Volume/DicomValues.h"

using namespace ZendralAlgorithm;
using namespace ZendralAlgorithm::dicom;

TEST(DicomValues, DecimalsAreParsedAsTheStandardWritesThem)
{
    struct Case {
        std::string text;
        std::size_t count;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"0.7\\0.75", 2, {0.7, 0.75}},
        {" +3\\-4.5 ", 2, {3.0, -4.5}},    // blanks and a plus sign
        {"1\\2\\3", 2, {1.0, 2.0}},         // no more than asked for
        {"5\\x\\7", 3, {5.0}},               // stops at the first non-number
        {"abc", 1, {}},
        {"", 1, {}},
        {"1e400", 1, {}},                    // out of range is no number
        {std::string("2.5\0\0", 5), 1, {2.5}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseDecimals(c.text, c.count), c.expected) << c.text;
}

TEST(DicomValues, ShortValuesAndPaddedText)
{
    EXPECT_EQ(parseUint16(std::string("\x00\x02", 2)), 512);
    EXPECT_EQ(parseUint16(std::string("\x07", 1)), std::nullopt);
    EXPECT_EQ(trimText(std::string(" CT \0", 5)), "CT");
    EXPECT_EQ(trimText("   "), "");
}

namespace {

// A little-endian explicit-VR file: preamble, meta group with the transfer syntax, Rows,
// and 8 bytes of pixel data.
std::vector<unsigned char> smallFile(const std::string& syntax = "1.2.840.10008.1.2.1",
                                     std::vector<unsigned char> beforeRows = {})
{
    std::vector<unsigned char> b(128, 0);
    const auto put = [&](std::initializer_list<int> bytes) {
        for (int v : bytes)
            b.push_back(static_cast<unsigned char>(v));
    };
    const auto text = [&](const std::string& s) { b.insert(b.end(), s.begin(), s.end()); };
    text("DICM");
    std::string uid = syntax;
    if (uid.size() % 2)
        uid.push_back('\0');
    put({0x02, 0x00, 0x10, 0x00, 'U', 'I', static_cast<int>(uid.size()), 0});
    text(uid);
    b.insert(b.end(), beforeRows.begin(), beforeRows.end());
    put({0x28, 0x00, 0x10, 0x00, 'U', 'S', 2, 0, 4, 0});                     // Rows = 4
    put({0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0, 0, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});  // Pixel Data
    return b;
}

}  // namespace

TEST(DicomStructure, ACompleteFileAndEveryCutOfIt)
{
    const std::vector<unsigned char> file = smallFile();
    EXPECT_EQ(checkStructure(file).result, StructureCheck::Result::Complete);
    // Every cut after the preamble and its magic is found, and the report says how much the
    // elements need: at least one byte beyond the cut. A cut between two elements of the data
    // set (after Rows) leaves a shorter but whole data set.
    const std::size_t afterRows = file.size() - 20;
    EXPECT_EQ(checkStructure(std::span(file.data(), afterRows)).result, StructureCheck::Result::Complete);
    for (std::size_t size = 133; size < file.size(); ++size) {
        if (size == afterRows)
            continue;
        const StructureCheck check = checkStructure(std::span(file.data(), size));
        EXPECT_TRUE(check.truncated()) << size;
        EXPECT_EQ(check.fileBytes, size);
        EXPECT_GT(check.neededBytes, size) << size;
        EXPECT_LE(check.neededBytes, file.size() + 4) << size;
    }
}

TEST(DicomStructure, WhatTheWalkDoesNotKnowIsLeftToTheDecoder)
{
    std::vector<unsigned char> noPreamble = smallFile();
    noPreamble[128] = 'X';
    EXPECT_EQ(checkStructure(noPreamble).result, StructureCheck::Result::Unknown);
    EXPECT_EQ(checkStructure(smallFile("1.2.840.10008.1.2.1.99")).result, StructureCheck::Result::Unknown);
    std::vector<unsigned char> badVr = smallFile();
    badVr[badVr.size() - 20 + 4] = 'Z';  // the pixel data's VR
    EXPECT_EQ(checkStructure(badVr).result, StructureCheck::Result::Unknown);
    EXPECT_EQ(checkStructure("/no/such/file.dcm").result, StructureCheck::Result::Unknown);
}

TEST(DicomPixels, StoredBitsAreMaskedAndSignExtended)
{
    struct Case {
        std::uint16_t element;
        unsigned bitsStored;
        bool isSigned;
        std::int32_t expected;  // read back as int16 when signed, uint16 otherwise
    };
    const Case cases[] = {
        {0xAFFF, 12, false, 0x0FFF},  // bits above Bits Stored are cleared
        {0xAFFF, 12, true, -1},       // and the sign bit of the stored value extends
        {0x07FF, 12, true, 2047},
        {0x0800, 12, true, -2048},
        {0xFFFF, 16, true, -1},       // all bits stored: the element as it is
        {0x1234, 0, false, 0x1234},   // no Bits Stored: the element as it is
    };
    for (const Case& c : cases) {
        std::uint16_t value = c.element;
        ASSERT_TRUE(unpackStoredBits(reinterpret_cast<unsigned char*>(&value), 1, 16, c.bitsStored, c.isSigned));
        const std::int32_t got = c.isSigned ? std::int32_t(std::int16_t(value)) : std::int32_t(value);
        EXPECT_EQ(got, c.expected) << std::hex << c.element << " bits " << std::dec << c.bitsStored;
    }
    unsigned char byte = 0;
    EXPECT_FALSE(unpackStoredBits(&byte, 1, 12, 12, false));
}

TEST(DicomPixels, TheTableGivesTheFloatOfTheDirectConversion)
{
    const std::int16_t values[] = {-32768, -1024, -1, 0, 1, 1234, 32767};
    std::vector<float> direct(std::size(values)), byTable(std::size(values));
    const double slope = 0.7, intercept = -1024.0;
    for (std::size_t i = 0; i < std::size(values); ++i)
        direct[i] = static_cast<float>(values[i] * slope + intercept);
    const std::vector<float> table = conversionTable(ElementType::Int16, slope, intercept);
    ASSERT_EQ(table.size(), 65536u);
    convertSlice(ElementType::Int16, reinterpret_cast<const unsigned char*>(values), std::size(values), slope,
                 intercept, table, byTable.data());
    EXPECT_EQ(byTable, direct);

    const double wide[] = {-1.5e300, 2.25};
    float converted[2];
    convertSlice(ElementType::Float64, reinterpret_cast<const unsigned char*>(wide), 2, 2.0, 1.0, {}, converted);
    EXPECT_EQ(converted[1], 5.5f);
    EXPECT_TRUE(std::isinf(converted[0]));
    EXPECT_TRUE(conversionTable(ElementType::Float32, 1.0, 0.0).empty());
}

// A defined-length sequence holding one item with one short element; the item's own length
// may claim more than the sequence holds (GDCM then asserts while reading).
std::vector<unsigned char> sequenceOfOneItem(std::uint32_t itemLength)
{
    std::vector<unsigned char> s = {0x08, 0x00, 0x15, 0x11, 'S', 'Q', 0, 0, 18, 0, 0, 0,  // (0008,1115), 18 bytes
                                    0xFE, 0xFF, 0x00, 0xE0};
    for (int k = 0; k < 4; ++k)
        s.push_back(static_cast<unsigned char>(itemLength >> (8 * k)));
    const unsigned char element[] = {0x08, 0x00, 0x50, 0x11, 'U', 'I', 2, 0, '1', 0};  // 10 bytes
    s.insert(s.end(), std::begin(element), std::end(element));
    return s;
}

TEST(DicomStructure, ItemsMustFitTheirSequence)
{
    EXPECT_EQ(checkStructure(smallFile("1.2.840.10008.1.2.1", sequenceOfOneItem(10))).result,
              StructureCheck::Result::Complete);
    for (std::uint32_t claimed : {11u, 0x1000Au, 9u}) {
        SCOPED_TRACE(claimed);
        EXPECT_EQ(checkStructure(smallFile("1.2.840.10008.1.2.1", sequenceOfOneItem(claimed))).result,
                  StructureCheck::Result::Unknown);
    }
}
