/*
 * Tests the image-file utilities. These cover PNG writers fed with bytes or float planes, readers
 * giving 8-bit or float RGBA from PNG, JPEG, HDR and EXR files, checkImageFile's header checks and
 * size bounds, and the float resizer. Fixtures are written with stb_image_write, OpenEXR's C
 * writer or the hand-built writeRawExr. Written PNGs are decoded with stb_image, so the code under
 * test meets encoders and decoders other than its own. Each ImageFiles test works in a temporary
 * folder of its own that TearDown removes. Failures run inside capture and are matched with
 * expectError against the expected error text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <OpenEXR/ImfCRgbaFile.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "Utility/ImageFiles.h"

#include "LogCapture.h"

using namespace ZendralAlgorithm;
using namespace testlog;
namespace fs = std::filesystem;

namespace {

// Holds the size and channel count as stb_image reports them, where channels is the file's own
// count rather than the 4 requested, plus the RGBA bytes. rgba stays empty when decoding fails.
struct Decoded {
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> rgba;
};

// Reads a PNG back through stb_image, a separate path from the writer.
Decoded decodeRGBA(const fs::path& path)
{
    Decoded d;
    // Asking for 4 channels makes stb expand any file to RGBA, so the buffer holds width * height
    // * 4 bytes.
    unsigned char* data = stbi_load(path.string().c_str(), &d.width, &d.height, &d.channels, 4);
    if (data) {
        d.rgba.assign(data, data + std::size_t(d.width) * d.height * 4);
        stbi_image_free(data);
    }
    return d;
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An RGBA half-float EXR through OpenEXR's own writer; channels as IMF_WRITE_*.
void writeExrWithOpenExr(const fs::path& path, int width, int height, const std::vector<std::array<float, 4>>& pixels,
                         int channels)
{
    // Both windows start at (0, 0), so element i of pixels is column i % width of row i / width.
    ImfHeader* header = ImfNewHeader();
    ImfHeaderSetDataWindow(header, 0, 0, width - 1, height - 1);
    ImfHeaderSetDisplayWindow(header, 0, 0, width - 1, height - 1);
    // channels selects which of R, G, B and A the file stores. The header is deleted once the file
    // is open.
    ImfOutputFile* out = ImfOpenOutputFile(path.string().c_str(), header, channels);
    ImfDeleteHeader(header);
    ASSERT_NE(out, nullptr) << ImfErrorMessage();
    std::vector<ImfRgba> rgba(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Each float is rounded to half here, so exact comparisons need values a half can hold,
        // such as 0.25 or 8.0.
        ImfFloatToHalf(pixels[i][0], &rgba[i].r);
        ImfFloatToHalf(pixels[i][1], &rgba[i].g);
        ImfFloatToHalf(pixels[i][2], &rgba[i].b);
        ImfFloatToHalf(pixels[i][3], &rgba[i].a);
    }
    // An x stride of 1 and a y stride of width describe the tightly packed row-major vector.
    ASSERT_TRUE(ImfOutputSetFrameBuffer(out, rgba.data(), 1, width));
    ASSERT_TRUE(ImfOutputWritePixels(out, height));
    ASSERT_TRUE(ImfCloseOutputFile(out));
}

// A minimal uncompressed scanline EXR with chosen channel types (0 uint, 1
// half, 2 float) and data window; the C writer only makes half RGBA files.
struct RawChannel {
    std::string name;
    int type;
    std::vector<float> values;
};

// Builds the file byte by byte in little-endian order. It writes fixed leading bytes and version
// 2, then each header attribute as name, type, size and value, then the null that ends the header.
// After that come an offset table of one 64-bit offset per scanline, and one chunk per row holding
// its y, its byte count and each channel's row in list order.
void writeRawExr(const fs::path& path, int xMin, int yMin, int width, int height, const std::vector<RawChannel>& channels)
{
    std::string out;
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(char((v >> (8 * i)) & 0xFF));
    };
    auto putFloat = [&](float f) {
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        put32(v);
    };
    auto attribute = [&](const std::string& name, const std::string& type, std::uint32_t size) {
        out += name + '\0' + type + '\0';
        put32(size);
    };
    out += "\x76\x2f\x31\x01";
    put32(2);
    // For each channel the list holds its name with its null plus 16 bytes: type, pLinear with its
    // reserved bytes, and two sampling factors. One closing null ends the list.
    std::uint32_t listSize = 1;
    for (const RawChannel& c : channels)
        listSize += std::uint32_t(c.name.size()) + 1 + 16;
    attribute("channels", "chlist", listSize);
    for (const RawChannel& c : channels) {
        out += c.name + '\0';
        put32(std::uint32_t(c.type));
        put32(0);  // pLinear and reserved
        put32(1);
        put32(1);
    }
    out.push_back('\0');
    // The single zero byte that follows selects no compression, so each chunk carries raw samples.
    attribute("compression", "compression", 1);
    out.push_back('\0');
    // Both windows get the same box, so a non-zero xMin or yMin moves the data window away from
    // the origin.
    for (const char* window : {"dataWindow", "displayWindow"}) {
        attribute(window, "box2i", 16);
        put32(std::uint32_t(xMin));
        put32(std::uint32_t(yMin));
        put32(std::uint32_t(xMin + width - 1));
        put32(std::uint32_t(yMin + height - 1));
    }
    attribute("lineOrder", "lineOrder", 1);
    out.push_back('\0');
    attribute("pixelAspectRatio", "float", 4);
    putFloat(1.0f);
    attribute("screenWindowCenter", "v2f", 8);
    putFloat(0.0f);
    putFloat(0.0f);
    attribute("screenWindowWidth", "float", 4);
    putFloat(1.0f);
    out.push_back('\0');

    std::uint32_t lineBytes = 0;
    for (const RawChannel& c : channels)
        lineBytes += std::uint32_t(width) * (c.type == 1 ? 2 : 4);
    // The first chunk follows the header and a table of height 8-byte offsets. Each later row
    // starts 8 + lineBytes further on, counting its y and size fields.
    const std::uint64_t firstChunk = out.size() + 8 * std::uint64_t(height);
    for (int y = 0; y < height; ++y) {
        const std::uint64_t offset = firstChunk + std::uint64_t(y) * (8 + lineBytes);
        put32(std::uint32_t(offset));
        put32(std::uint32_t(offset >> 32));
    }
    for (int y = 0; y < height; ++y) {
        put32(std::uint32_t(yMin + y));
        put32(lineBytes);
        for (const RawChannel& c : channels) {
            for (int x = 0; x < width; ++x) {
                const float v = c.values[std::size_t(y) * width + x];
                if (c.type == 0) {
                    // A uint channel stores the value truncated to an integer, such as 7 for the
                    // first pixel of channel B in mixed.exr.
                    put32(std::uint32_t(v));
                } else if (c.type == 1) {
                    ImfHalf h;
                    ImfFloatToHalf(v, &h);
                    // The half's bits are written low byte first to keep the file little-endian.
                    out.push_back(char(h & 0xFF));
                    out.push_back(char(h >> 8));
                } else {
                    putFloat(v);
                }
            }
        }
    }
    writeFile(path, out);
}

class ImageFiles : public testing::Test {
protected:
    void SetUp() override
    {
        // The folder is named after the running test, so each ImageFiles test gets its own.
        root = fs::temp_directory_path() /
               ("zendral_images_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    std::string at(const std::string& name) const { return (root / name).string(); }
    // Lists only file names directly inside root. The failure tests expect an empty list, showing
    // that no partial or temporary file remains.
    std::vector<std::string> folderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root))
            names.push_back(entry.path().filename().string());
        return names;
    }
    fs::path root;
};

}  // namespace

TEST_F(ImageFiles, SavePngChannelsExpandsToRGBA)
{
    // One 2 x 1 image per channel count; bytes 10, 20, 30, 40 ... per pixel.
    struct Case {
        unsigned channels;
        std::array<unsigned char, 8> expected;  // RGBA of both pixels
    };
    // Each image has two pixels with bytes 10, 20, 30 and so on. Two channels fill R and G, with B
    // 0 and A 255. Three channels add A 255, and four pass through unchanged. One channel puts the
    // grey into R, G, B and alpha, so its data is swapped to {10, 0} to show that a zero pixel
    // becomes transparent black.
    const std::vector<Case> cases = {
        {1, {10, 10, 10, 10, 0, 0, 0, 0}},  // grey, with its own value as alpha: black is transparent
        {2, {10, 20, 0, 255, 30, 40, 0, 255}},
        {3, {10, 20, 30, 255, 40, 50, 60, 255}},
        {4, {10, 20, 30, 40, 50, 60, 70, 80}},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> data;
        for (unsigned i = 0; i < 2 * c.channels; ++i)
            data.push_back(static_cast<unsigned char>(10 * (i + 1)));
        if (c.channels == 1)
            data = {10, 0};
        const std::string path = at("c" + std::to_string(c.channels) + ".png");
        bool ok = false;
        EXPECT_TRUE(capture([&] { ok = savePngChannels(path, data.data(), 2, 1, c.channels); }).empty());
        ASSERT_TRUE(ok) << c.channels;
        const Decoded d = decodeRGBA(path);
        EXPECT_EQ(d.channels, 4) << "always written with four channels";
        ASSERT_EQ(d.width, 2);
        ASSERT_EQ(d.height, 1);
        EXPECT_EQ(d.rgba, std::vector<unsigned char>(c.expected.begin(), c.expected.end())) << c.channels;
    }
}

TEST_F(ImageFiles, SavePngRowOrderIsNotFlipped)
{
    const unsigned char pixels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    // The decoded bytes equal the input in order, two pixels per row for three rows, so the first
    // row stays at the top.
    ASSERT_TRUE(savePngRGBA8(at("rows.png"), pixels, 2, 3));
    const Decoded d = decodeRGBA(at("rows.png"));
    EXPECT_EQ(d.rgba, std::vector<unsigned char>(std::begin(pixels), std::end(pixels)));
}

TEST_F(ImageFiles, FloatWritersMapValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // savePngFromPlanes: clamp to [0, 1], then the integer part of v * 255.9.
    const std::vector<float> plane = {1.5f, -0.2f, 0.5f, 1.0f, 0.0f, nan};
    ASSERT_TRUE(savePngFromPlanes(at("planes.png"), {plane.data()}, 3, 2));
    Decoded d = decodeRGBA(at("planes.png"));
    // 1.5 clamps to 1 and gives 255, -0.2 gives 0, 0.5 * 255.9 = 127.95 gives 127, 1.0 gives 255,
    // and NaN gives 0.
    const unsigned char expectedPlanes[] = {255, 0, 127, 255, 0, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(d.rgba[4 * i], expectedPlanes[i]) << i;
        EXPECT_EQ(d.rgba[4 * i + 3], expectedPlanes[i]) << "one channel: alpha is the grey value";
    }

    // savePngNormalized on a constant plane: m becomes 2, M stays 3, all 255.
    const std::vector<float> constant(4, 3.0f);
    ASSERT_TRUE(savePngNormalized(at("constant.png"), {constant.data()}, 2, 2));
    d = decodeRGBA(at("constant.png"));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d.rgba[4 * i], 255);

    // Colour planes share one min-max range; a fourth plane is written unnormalised.
    const std::vector<float> r = {-1.0f, 0.0f}, g = {1.0f, 3.0f}, b = {2.0f, 2.0f}, a = {0.5f, 1.0f};
    // Red, green and blue share the range [-1, 3]. Pixel 0 maps -1, 1 and 2 to 0, 127 and 191, and
    // pixel 1 maps 0, 3 and 2 to 63, 255 and 191. Alpha is not normalised, so 0.5 and 1 give 127
    // and 255.
    ASSERT_TRUE(savePngNormalized(at("normalized.png"), {r.data(), g.data(), b.data(), a.data()}, 2, 1));
    d = decodeRGBA(at("normalized.png"));
    // range [-1, 3]: (v + 1) / 4 * 255.99
    EXPECT_EQ(d.rgba, (std::vector<unsigned char>{0, 127, 191, 127, 63, 255, 191, 255}));

    // savePngExposure with e = 0.75: 0 -> 0, 1 -> (1 - e^-4) * 255.9 = 251, large -> 255.
    const std::vector<float> radiance = {0.0f, 1.0f, 100.0f};
    // Width and height are 1 with 3 channels, so the three radiance values form one RGB pixel and
    // the decoded alpha is 255.
    ASSERT_TRUE(savePngExposure(at("exposure.png"), radiance.data(), 1, 1, 3, 0.75f));
    d = decodeRGBA(at("exposure.png"));
    EXPECT_EQ(d.rgba, (std::vector<unsigned char>{0, 251, 255, 255}));
}

TEST_F(ImageFiles, WriterFailuresReportAndLeaveNoFile)
{
    const std::vector<float> plane(4, 0.5f);
    const unsigned char bytes[20] = {};
    struct Case {
        const char* name;
        std::function<bool()> save;
        std::string message;
    };
    // Each case must log its message, return false and leave the folder empty. The cases cover too
    // many channels, missing data, a missing folder and a zero width.
    const std::vector<Case> cases = {
        {"five channels", [&] { return savePngChannels(at("a.png"), bytes, 2, 2, 5); },
         "Saving over 4 channel image data is not supported."},
        {"five planes", [&] { return savePngFromPlanes(at("a.png"), std::vector<const float*>(5, plane.data()), 2, 2); },
         "Saving over 4 channel image data is not supported."},
        {"five normalised planes",
         [&] { return savePngNormalized(at("a.png"), std::vector<const float*>(5, plane.data()), 2, 2); },
         "Saving over 4 channel image data is not supported."},
        {"no planes", [&] { return savePngFromPlanes(at("a.png"), {}, 2, 2); }, "No data available for writing."},
        {"no normalised planes", [&] { return savePngNormalized(at("a.png"), {}, 2, 2); },
         "No data available for writing."},
        {"no exposure pixels", [&] { return savePngExposure(at("a.png"), nullptr, 2, 2, 1, 0.75f); },
         "No data available for writing."},
        {"no RGBA pixels", [&] { return savePngRGBA8(at("a.png"), nullptr, 2, 2); }, "No data available for writing."},
        {"missing folder", [&] { return savePngRGBA8(at("missing/a.png"), bytes, 2, 2); }, "Failed to save png file"},
        {"empty image", [&] { return savePngRGBA8(at("a.png"), bytes, 0, 2); }, "Failed to save png file"},
    };
    for (const Case& c : cases) {
        bool ok = true;
        expectError(capture([&] { ok = c.save(); }), c.message, c.name);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_TRUE(folderEntries().empty()) << c.name;
    }

    // The encoded file cannot take the place of a directory: the save fails
    // after writing and removes its temporary file.
    fs::create_directory(root / "taken.png");
    bool ok = true;
    expectError(capture([&] { ok = savePngRGBA8(at("taken.png"), bytes, 2, 2); }), "Failed to save png file");
    EXPECT_FALSE(ok);
    // Only the directory remains, and it is still a directory, so the temporary file is gone.
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"taken.png"});
    EXPECT_TRUE(fs::is_directory(root / "taken.png"));

    // A save that succeeds replaces an existing file.
    const unsigned char red[4] = {255, 0, 0, 255};
    // A file that is not a PNG sits at the target. The successful save must replace it with a
    // decodable one-pixel image, leaving only old.png and taken.png.
    writeFile(root / "old.png", "not a png");
    ASSERT_TRUE(savePngRGBA8(at("old.png"), red, 1, 1));
    EXPECT_EQ(decodeRGBA(root / "old.png").rgba, std::vector<unsigned char>(red, red + 4));
    std::vector<std::string> entries = folderEntries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"old.png", "taken.png"}));
}

TEST_F(ImageFiles, EightBitReadersConvertChannels)
{
    // Pixel i of every fixture holds bytes 40 + i, 100 + i, 160 + i, 220 + i (first C of them).
    for (int channels = 1; channels <= 4; ++channels) {
        std::vector<unsigned char> data;
        for (int i = 0; i < 3; ++i)
            for (int c = 0; c < channels; ++c)
                data.push_back(static_cast<unsigned char>(40 + 60 * c + i));
        const std::string path = at("in" + std::to_string(channels) + ".png");
        ASSERT_TRUE(stbi_write_png(path.c_str(), 3, 1, channels, data.data(), 3 * channels));

        unsigned w = 0, h = 0;
        std::unique_ptr<unsigned char[]> rgba, grey;
        // The 8-bit RGBA reader succeeds without a log line and sets alpha to 255, even for files
        // that have an alpha channel.
        EXPECT_TRUE(capture([&] { rgba = loadImageRGBA8(path, w, h); }).empty());
        ASSERT_TRUE(rgba);
        EXPECT_EQ(w, 3u);
        EXPECT_EQ(h, 1u);
        for (int i = 0; i < 3; ++i) {
            const unsigned char first = static_cast<unsigned char>(40 + i);
            // A grey (and grey-alpha) file gives grey in R, G and B; alpha is always 255.
            const unsigned char g = channels >= 3 ? 100 + i : first, b = channels >= 3 ? 160 + i : first;
            EXPECT_EQ(rgba[4 * i + 0], first) << channels;
            EXPECT_EQ(rgba[4 * i + 1], g) << channels;
            EXPECT_EQ(rgba[4 * i + 2], b) << channels;
            EXPECT_EQ(rgba[4 * i + 3], 255) << channels;
        }
        // The grey reader keeps only the first channel, 40 + i, whatever the channel count.
        EXPECT_TRUE(capture([&] { grey = loadImageGray8(path, w, h); }).empty());
        ASSERT_TRUE(grey);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(grey[i], 40 + i) << "the first channel, " << channels;

        // The float reader maps bytes to b / 255 and keeps the file's alpha.
        std::unique_ptr<Spectrum4[]> f = loadImageRGBAFloat(path, w, h, 100, 100);
        ASSERT_TRUE(f);
        EXPECT_EQ(f[1].r, 41 / 255.0f);
        EXPECT_EQ(f[1].a, channels == 2 ? 101 / 255.0f : channels == 4 ? 221 / 255.0f : 1.0f);
    }
}

TEST_F(ImageFiles, JpegAndHdrFiles)
{
    // A flat JPEG decodes to (nearly) its colour through the 8-bit readers.
    std::vector<unsigned char> flat;
    for (int i = 0; i < 16 * 8; ++i)
        flat.insert(flat.end(), {200, 100, 50});
    // Even at quality 100 a flat block may move by a few levels, hence the tolerance of 3.
    ASSERT_TRUE(stbi_write_jpg(at("flat.jpg").c_str(), 16, 8, 3, flat.data(), 100));
    unsigned w = 0, h = 0;
    std::unique_ptr<unsigned char[]> rgba = loadImageRGBA8(at("flat.jpg"), w, h);
    ASSERT_TRUE(rgba);
    EXPECT_EQ(w, 16u);
    EXPECT_EQ(h, 8u);
    EXPECT_NEAR(rgba[0], 200, 3);
    EXPECT_NEAR(rgba[1], 100, 3);
    EXPECT_NEAR(rgba[2], 50, 3);
    EXPECT_EQ(rgba[3], 255);

    // Radiance HDR keeps values above 1 (to RGBE precision), alpha 1.
    const float hdr[] = {0.5f, 2.0f, 10.0f, 0.25f, 0.125f, 0.0f};
    ASSERT_TRUE(stbi_write_hdr(at("sky.hdr").c_str(), 2, 1, 3, hdr));
    // Limits of 10 x 10 exceed the 2 x 1 image, so there is no resize. RGBE stores a shared
    // exponent, hence the tolerances.
    std::unique_ptr<Spectrum4[]> sky = loadHdrImageRGBAFloat(at("sky.hdr"), w, h, 10, 10);
    ASSERT_TRUE(sky);
    EXPECT_EQ(w, 2u);
    EXPECT_NEAR(sky[0].r, 0.5f, 0.05f);
    EXPECT_NEAR(sky[0].g, 2.0f, 0.05f);
    EXPECT_NEAR(sky[0].b, 10.0f, 0.05f);
    EXPECT_EQ(sky[0].a, 1.0f);
    EXPECT_NEAR(sky[1].g, 0.125f, 0.01f);

    // The HDR reader takes other formats through the gamma 2.2 conversion; alpha stays linear.
    const unsigned char ldr[] = {128, 255, 0, 51};
    ASSERT_TRUE(stbi_write_png(at("ldr.png").c_str(), 1, 1, 4, ldr, 4));
    std::unique_ptr<Spectrum4[]> converted = loadHdrImageRGBAFloat(at("ldr.png"), w, h, 10, 10);
    ASSERT_TRUE(converted);
    // 128/255 is raised to 2.2, 255 stays 1 and 0 stays 0, while alpha 51/255 = 0.2 is not raised.
    EXPECT_NEAR(converted[0].r, std::pow(128 / 255.0f, 2.2f), 1e-5f);
    EXPECT_EQ(converted[0].g, 1.0f);
    EXPECT_EQ(converted[0].b, 0.0f);
    EXPECT_NEAR(converted[0].a, 0.2f, 1e-6f);
}

TEST_F(ImageFiles, ExrChannels)
{
    const std::vector<std::array<float, 4>> pixels = {{0.25f, 0.5f, 2.0f, 1.0f}, {1.5f, 0.0f, 8.0f, 0.5f}};
    unsigned w = 0, h = 0;

    // R, G, B are listed B, G, R; colours are taken by name, alpha 0.
    writeExrWithOpenExr(root / "rgb.exr", 2, 1, pixels, IMF_WRITE_RGB);
    // The source values are exact in half, so equality holds. Alpha reads as 0 even though the
    // written alpha is 1 or 0.5.
    std::unique_ptr<Spectrum4[]> rgb;
    EXPECT_TRUE(capture([&] { rgb = loadExrImageRGBAFloat(at("rgb.exr"), w, h, 16, 16); }).empty());
    ASSERT_TRUE(rgb);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(rgb[0], (Spectrum4{0.25f, 0.5f, 2.0f, 0.0f}));
    EXPECT_EQ(rgb[1], (Spectrum4{1.5f, 0.0f, 8.0f, 0.0f}));

    // With alpha the list is A, B, G, R; alpha is not a colour.
    writeExrWithOpenExr(root / "rgba.exr", 2, 1, pixels, IMF_WRITE_RGBA);
    std::unique_ptr<Spectrum4[]> rgba = loadExrImageRGBAFloat(at("rgba.exr"), w, h, 16, 16);
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba[1], (Spectrum4{1.5f, 0.0f, 8.0f, 0.0f}));

    // Only Y: fewer than three planes, null without a message.
    writeExrWithOpenExr(root / "y.exr", 2, 1, pixels, IMF_WRITE_Y);
    std::unique_ptr<Spectrum4[]> grey;
    // A Y-only file yields fewer than three usable planes, and the reader returns null without
    // logging.
    EXPECT_TRUE(capture([&] { grey = loadExrImageRGBAFloat(at("y.exr"), w, h, 16, 16); }).empty());
    EXPECT_FALSE(grey);

    // Without R, G and B the first three channels of the list serve. Float and
    // half channels mix; other types are skipped; the data window need not
    // start at the origin.
    writeRawExr(root / "mixed.exr", 5, -2, 2, 2,
                {{"A", 2, {0.1f, 0.2f, 0.3f, 0.4f}},
                 {"B", 0, {7, 8, 9, 10}},
                 {"C", 1, {0.5f, 1.0f, 1.5f, 2.0f}},
                 {"D", 2, {-1.0f, 1e6f, 3.25f, 1e-3f}},
                 {"E", 2, {9, 9, 9, 9}}});
    // No channel is named R, G or B, and the uint channel B is skipped. So A, C and D become red,
    // green and blue, and E is not used. The window starts at (5, -2), yet pixel 0 is the window's
    // first.
    std::unique_ptr<Spectrum4[]> mixed = loadExrImageRGBAFloat(at("mixed.exr"), w, h, 16, 16);
    ASSERT_TRUE(mixed);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(mixed[0], (Spectrum4{0.1f, 0.5f, -1.0f, 0.0f}));
    EXPECT_EQ(mixed[1], (Spectrum4{0.2f, 1.0f, 1e6f, 0.0f}));
    EXPECT_EQ(mixed[3], (Spectrum4{0.4f, 2.0f, 1e-3f, 0.0f}));

    // A half value is widened exactly.
    writeRawExr(root / "halves.exr", 0, 0, 1, 1, {{"B", 1, {0.333f}}, {"G", 1, {65504.0f}}, {"R", 1, {-0.0f}}});
    // 0.333 rounds to the half 0.33300781, 65504 is the largest finite half, and -0.0 keeps its
    // sign bit when widened.
    std::unique_ptr<Spectrum4[]> halves = loadExrImageRGBAFloat(at("halves.exr"), w, h, 16, 16);
    ASSERT_TRUE(halves);
    EXPECT_EQ(halves[0].b, 0.33300781f);
    EXPECT_EQ(halves[0].g, 65504.0f);
    EXPECT_TRUE(std::signbit(halves[0].r));
}

TEST_F(ImageFiles, ReaderFailures)
{
    // Fixtures: a valid PNG and EXR, each cut short, and a text file.
    std::vector<unsigned char> noise(64 * 64 * 3);
    // The bytes vary across the image, so the PNG does not compress to a trivial size and cutting
    // it in half removes image data.
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<unsigned char>((i * 7919u) >> 3);
    ASSERT_TRUE(stbi_write_png(at("good.png").c_str(), 64, 64, 3, noise.data(), 64 * 3));
    const std::string png = readFile(root / "good.png");
    writeFile(root / "cut.png", png.substr(0, png.size() / 2));
    std::vector<std::array<float, 4>> pixels(64 * 64, {1.0f, 2.0f, 3.0f, 1.0f});
    writeExrWithOpenExr(root / "good.exr", 64, 64, pixels, IMF_WRITE_RGB);
    const std::string exr = readFile(root / "good.exr");
    writeFile(root / "cut.exr", exr.substr(0, exr.size() / 2));
    writeFile(root / "text.png", "this is not an image\n");

    // w and h start at 7, so each failing 8-bit read must set them back to 0.
    unsigned w = 7, h = 7;
    using Reader = std::function<bool(const std::string&)>;
    const std::vector<std::pair<std::string, Reader>> eightBit = {
        {"loadImageRGBA8", [&](const std::string& p) { return bool(loadImageRGBA8(p, w, h)); }},
        {"loadImageGray8", [&](const std::string& p) { return bool(loadImageGray8(p, w, h)); }},
        {"loadImageRGBAFloat", [&](const std::string& p) { return bool(loadImageRGBAFloat(p, w, h, 10, 10)); }},
    };
    for (const auto& [name, read] : eightBit) {
        for (const char* file : {"missing.png", "cut.png", "text.png"}) {
            bool ok = true;
            expectError(capture([&] { ok = read(at(file)); }), "Error in loading the image", name + " " + file);
            EXPECT_FALSE(ok);
            EXPECT_EQ(w, 0u);
            EXPECT_EQ(h, 0u);
        }
    }
    // The HDR reader's message ends with a newline, which the other readers' messages lack.
    for (const char* file : {"missing.hdr", "cut.png", "text.png"}) {
        bool ok = true;
        expectError(capture([&] { ok = bool(loadHdrImageRGBAFloat(at(file), w, h, 10, 10)); }),
                    "Error in loading the image\n", file);
        EXPECT_FALSE(ok);
    }
    // The EXR reader refuses a valid PNG with the same message it gives for a missing or cut EXR.
    for (const char* file : {"missing.exr", "cut.exr", "good.png"}) {
        bool ok = true;
        expectError(capture([&] { ok = bool(loadExrImageRGBAFloat(at(file), w, h, 100, 100)); }),
                    "Error in loading the image", file);
        EXPECT_FALSE(ok);
    }

    // A size limit of 0 is refused before the file is touched.
    const std::vector<std::pair<std::string, Reader>> limited = {
        {"float", [&](const std::string& p) { return bool(loadImageRGBAFloat(p, w, h, 0, 10)); }},
        {"hdr", [&](const std::string& p) { return bool(loadHdrImageRGBAFloat(p, w, h, 10, 0)); }},
        {"exr", [&](const std::string& p) { return bool(loadExrImageRGBAFloat(p, w, h, 0, 0)); }},
    };
    // good.exr is a valid file, so getting the limits message shows the check runs before the file
    // is read.
    for (const auto& [name, read] : limited) {
        bool ok = true;
        expectError(capture([&] { ok = read(at("good.exr")); }), "maxWidth and maxHeight must greater than 0", name);
        EXPECT_FALSE(ok);
    }
}

namespace {

// A PNG of the promised size whose chunks are all present: a signature, IHDR, one small
// IDAT and IEND. Nothing reads the CRCs before the size is checked.
std::string pngPromising(std::uint32_t width, std::uint32_t height)
{
    // Lengths, width and height are big-endian as PNG requires, and every CRC is four zero bytes.
    std::string out = "\x89PNG\r\n\x1a\n";
    auto chunk = [&](const std::string& type, const std::string& data) {
        const std::uint32_t n = std::uint32_t(data.size());
        out += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        out += type + data + std::string(4, '\0');
    };
    auto be = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    // After width and height come bit depth 8, colour type 2 (RGB), and zero for the compression,
    // filter and interlace methods.
    chunk("IHDR", be(width) + be(height) + std::string{8, 2, 0, 0, 0});
    chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
    chunk("IEND", "");
    return out;
}

}  // namespace

TEST_F(ImageFiles, HeadersAreCheckedBeforeAnyDecoder)
{
    // Valid files of each kind: a run-length-encoded HDR (stb writes rows of 8 or more so),
    // a PNG and an EXR.
    std::vector<float> sky(16 * 4 * 3, 0.5f);
    ASSERT_TRUE(stbi_write_hdr(at("sky.hdr").c_str(), 16, 4, 3, sky.data()));
    const std::string hdr = readFile(root / "sky.hdr");
    // rows is the offset of the first run-length scanline's four-byte start. The cases below cut
    // or edit bytes just after it.
    const std::size_t rows = hdr.find(std::string("\x02\x02\x00\x10", 4));
    ASSERT_NE(rows, std::string::npos);
    std::vector<unsigned char> noise(16 * 4 * 3, 77);
    ASSERT_TRUE(stbi_write_png(at("good.png").c_str(), 16, 4, 3, noise.data(), 16 * 3));
    const std::string png = readFile(root / "good.png");
    writeRawExr(root / "good.exr", 0, 0, 2, 2, {{"B", 2, {1, 2, 3, 4}}, {"G", 2, {1, 2, 3, 4}}, {"R", 2, {1, 2, 3, 4}}});
    const std::string exr = readFile(root / "good.exr");
    // window points at xMin inside the dataWindow value, past the 17 bytes of name and type with
    // their nulls and past the 4-byte size.
    const std::size_t window = exr.find(std::string("dataWindow\0box2i\0", 17)) + 17 + 4;

    for (const auto& [file, width, height] :
         {std::tuple{"sky.hdr", 16u, 4u}, std::tuple{"good.png", 16u, 4u}, std::tuple{"good.exr", 2u, 2u}}) {
        // All three valid files pass the environment check and report their true width and height.
        const ImageFileCheck check = checkImageFile(at(file), ImageUse::Environment);
        EXPECT_TRUE(check.ok) << file << ": " << check.problem;
        EXPECT_EQ(check.width, width) << file;
        EXPECT_EQ(check.height, height) << file;
    }

    // edit overwrites bytes in place without changing the length. le gives a little-endian int32
    // as EXR stores it.
    auto edit = [](std::string bytes, std::size_t at, const std::string& with) { return bytes.replace(at, with.size(), with); };
    auto le = [](std::int32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    // huge.hdr swaps this line for one with 200000 columns (+X) and 100000 rows (-Y).
    const std::string resolution = "-Y 4 +X 16\n";
    const std::size_t resolutionAt = hdr.find(resolution);
    // Each case names a damaged file, the exact problem text and whether the file counts as
    // unreadable. huge.exr spans x from -50000 to 49999 and y from 0 to 99999, giving 100000 x
    // 100000. inverted.exr has xMin 5 and xMax 2, so its width is 2 - 5 + 1 = -2. wide.png breaks
    // both the pixel and side bounds, and the pixel count is what gets reported.
    struct Case {
        const char* file;
        std::string bytes;
        const char* problem;  // after "environment image PATH "
        bool unreadable;      // the readers keep "Error in loading the image"
    } cases[] = {
        // The decoder spun on both: a cut file reads as zeros, and zero is a run of nothing.
        {"cut.hdr", hdr.substr(0, rows + 6), "is cut short (row 0 of 4)", true},
        {"zero_run.hdr", edit(hdr, rows + 4, "\x80"), "has a damaged run-length scanline (row 0 of 4)", false},
        {"long_run.hdr", edit(hdr, rows + 4, "\xff\x01"), "has a damaged run-length scanline (row 0 of 4)", false},
        {"huge.hdr", hdr.substr(0, resolutionAt) + "-Y 100000 +X 200000\n" + hdr.substr(resolutionAt + resolution.size()),
         "is 200000 x 100000 pixels: more than the 33554432 allowed", false},
        {"width.hdr", edit(hdr, rows + 3, "\x11"), "has a scanline of another width than the image's (row 0 of 4)", false},
        // 0.6 MB of such a PNG took 1.5 GiB before it was refused.
        {"huge.png", pngPromising(20000, 10000), "is 20000 x 10000 pixels: more than the 33554432 allowed", false},
        {"wide.png", pngPromising(65535, 16384), "is 65535 x 16384 pixels: more than the 33554432 allowed", false},
        {"over.png", pngPromising(8193, 4096), "is 8193 x 4096 pixels: more than the 33554432 allowed", false},
        {"strip.png", pngPromising(16385, 1), "is 16385 x 1 pixels: a side longer than the 16384 allowed", false},
        {"empty.png", pngPromising(0, 7), "has no pixels (0 x 7)", false},
        {"cut.png", png.substr(0, png.size() - 14), "is cut short (chunk 1 IDAT runs past the end)", true},
        {"huge.exr", edit(exr, window, le(-50000) + le(0) + le(49999) + le(99999)),
         "is 100000 x 100000 pixels: more than the 33554432 allowed", false},
        {"inverted.exr", edit(exr, window, le(5) + le(0) + le(2) + le(1)), "has an empty data window (-2 x 2)", false},
        {"cut.exr", exr.substr(0, window), "is cut short (attribute 'dataWindow' runs past the end)", true},
        {"text.png", "this is not an image\n", "is not an image file in a format that can be read", true},
    };
    // Each damaged file is written and checked. The check must fail with the exact problem text
    // and unreadable flag.
    for (const Case& c : cases) {
        writeFile(root / c.file, c.bytes);
        const ImageFileCheck check = checkImageFile(at(c.file), ImageUse::Environment);
        EXPECT_FALSE(check.ok) << c.file;
        EXPECT_EQ(check.problem, "environment image " + at(c.file) + " " + c.problem);
        EXPECT_EQ(check.unreadable, c.unreadable) << c.file;

        // The reader of its kind writes one line: the file's problem, or its own for the unreadable.
        const std::string ending = fs::path(c.file).extension().string();
        unsigned w = 7, h = 7;
        std::unique_ptr<Spectrum4[]> image;
        const std::vector<LogLine> lines = capture([&] {
            // The reader picked by extension gets limits of 2000 x 1000. It must return null and
            // set w to 0, logging check.problem for a damaged header or its own message for an
            // unreadable file.
            image = ending == ".exr"   ? loadExrImageRGBAFloat(at(c.file), w, h, 2000, 1000)
                    : ending == ".hdr" ? loadHdrImageRGBAFloat(at(c.file), w, h, 2000, 1000)
                                       : loadImageRGBAFloat(at(c.file), w, h, 2000, 1000);
        });
        EXPECT_FALSE(image) << c.file;
        EXPECT_EQ(w, 0u) << c.file;
        const std::string own = ending == ".hdr" ? "Error in loading the image\n" : "Error in loading the image";
        expectError(lines, c.unreadable ? own : check.problem, c.file);
    }

    // Textures have their own bound: 8192 x 8192 passes, one pixel more does not.
    writeFile(root / "texture.png", pngPromising(8192, 8192));
    // 8192 x 8192 is 67108864 pixels, exactly the texture bound but twice the environment bound of
    // 33554432.
    EXPECT_TRUE(checkImageFile(at("texture.png"), ImageUse::Texture).ok);
    EXPECT_FALSE(checkImageFile(at("texture.png"), ImageUse::Environment).ok);
    writeFile(root / "texture.png", pngPromising(8193, 8192));
    unsigned w = 0, h = 0;
    // loadImageRGBA8 is checked as a texture, so its message names a texture image and the texture
    // bound.
    expectError(capture([&] { EXPECT_FALSE(loadImageRGBA8(at("texture.png"), w, h)); }),
                "texture image " + at("texture.png") + " is 8193 x 8192 pixels: more than the 67108864 allowed");

    // So have tiny EXR tiles: a 4096 x 4096 window of 1 x 1 tiles needs a 128 MiB offset table.
    std::string tiled = edit(exr, window, le(0) + le(0) + le(4095) + le(4095));
    // The version field becomes 2 with the tiled flag set. A tiles attribute with 1 x 1 tiles and
    // a zero mode byte is then added. A 4096 x 4096 window needs 16777216 chunks.
    tiled.replace(4, 4, le(2 | 0x200));
    // end lies just past screenWindowWidth's name, type, 4-byte size and 4-byte value, right
    // before the null that ends the header.
    const std::size_t end = tiled.find(std::string("screenWindowWidth\0float\0", 24)) + 24 + 4 + 4;
    tiled.insert(end, std::string("tiles\0tiledesc\0", 15) + le(9) + le(1) + le(1) + std::string(1, '\0'));
    writeFile(root / "tiles.exr", tiled);
    EXPECT_EQ(checkImageFile(at("tiles.exr"), ImageUse::Environment).problem,
              "environment image " + at("tiles.exr") + " has 16777216 chunks: more than the 4194304 allowed (tiles too small)");

    // A file beyond the size bound is refused before it is opened.
    EXPECT_EQ(maxImageFileBytes(ImageUse::Environment), 33554432ull * 16 + (1u << 20));
    writeFile(root / "sparse.png", png);
    // resize_file pads the valid PNG to one byte past the bound, and the check reports that size
    // as the problem.
    fs::resize_file(root / "sparse.png", maxImageFileBytes(ImageUse::Environment) + 1);
    EXPECT_EQ(checkImageFile(at("sparse.png"), ImageUse::Environment).problem,
              "environment image " + at("sparse.png") + " is 537919489 bytes: more than the 537919488 allowed");
}

TEST_F(ImageFiles, FloatReadersApplyTheSizeLimit)
{
    // 30 x 5 with limits 20 x 10 becomes 20 x 5: each axis limited on its own.
    std::vector<unsigned char> data(30 * 5 * 3, 128);
    ASSERT_TRUE(stbi_write_png(at("wide.png").c_str(), 30, 5, 3, data.data(), 30 * 3));
    unsigned w = 0, h = 0;
    std::unique_ptr<Spectrum4[]> image = loadImageRGBAFloat(at("wide.png"), w, h, 20, 10);
    ASSERT_TRUE(image);
    EXPECT_EQ(w, 20u);
    EXPECT_EQ(h, 5u);
    for (unsigned i = 0; i < w * h; ++i)
        EXPECT_NEAR(image[i].g, 128 / 255.0f, 1e-5f) << "a flat image stays flat";

    // An EXR (alpha 0) keeps its colour through the limit.
    std::vector<std::array<float, 4>> pixels(8 * 2, {1.0f, 2.0f, 3.0f, 1.0f});
    writeExrWithOpenExr(root / "big.exr", 8, 2, pixels, IMF_WRITE_RGB);
    // An 8 x 2 image with limits 4 x 1 is halved on both axes. The flat colour comes through, and
    // alpha stays 0 as for every EXR read here.
    image = loadExrImageRGBAFloat(at("big.exr"), w, h, 4, 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 1u);
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_NEAR(image[i].r, 1.0f, 1e-5f);
        EXPECT_NEAR(image[i].b, 3.0f, 1e-5f);
        EXPECT_EQ(image[i].a, 0.0f);
    }
}

TEST(ImageResize, HandCheckedFilters)
{
    // Up: 2 -> 4 columns with Catmull-Rom and clamped edges; rows kept as they are.
    const Spectrum4 ramp2[] = {{0, 0, 0, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}};
    // The expected values match output column i sampling input position (i + 0.5) * 2/4 - 0.5,
    // that is -0.25, 0.25, 0.75 and 1.25. At -0.25 the clamped taps are 0, 0, 0 and 1 with t =
    // 0.75. Only the last tap carries 1, with weight (t³ - t²) / 2 = -0.0703125.
    std::unique_ptr<Spectrum4[]> up = resizeRGBAFloat(ramp2, 2, 2, 4, 2);
    ASSERT_TRUE(up);
    const float upExpected[] = {-0.0703125f, 0.203125f, 0.796875f, 1.0703125f};
    for (int row = 0; row < 2; ++row) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(up[row * 4 + i].r, upExpected[i], 1e-5f) << i;
            EXPECT_NEAR(up[row * 4 + i].a, 1.0f, 1e-6f);
        }
    }

    // Down: 4 -> 2 columns with Mitchell (B = C = 1/3) stretched over two input pixels.
    const Spectrum4 step4[] = {{0, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    // The step is symmetric, so down[1] is 1 - down[0]: 0.1089410 + 0.8910590 = 1.
    std::unique_ptr<Spectrum4[]> down = resizeRGBAFloat(step4, 4, 1, 2, 1);
    ASSERT_TRUE(down);
    EXPECT_NEAR(down[0].g, 0.1089410f, 1e-6f);  // (M(0.75) + M(1.25) + M(1.75)) / 2
    EXPECT_NEAR(down[1].g, 0.8910590f, 1e-6f);

    // Alpha is straight: a transparent pixel lends no colour to its neighbours ...
    const Spectrum4 half[] = {{1, 0, 0, 1}, {0, 0, 1, 0}};
    // Colour is weighted by alpha, so the blue of the transparent pixel adds nothing and the first
    // three outputs stay pure red.
    std::unique_ptr<Spectrum4[]> weighted = resizeRGBAFloat(half, 2, 1, 4, 1);
    ASSERT_TRUE(weighted);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(weighted[i].r, 1.0f, 1e-5f) << i;
        EXPECT_NEAR(weighted[i].b, 0.0f, 1e-5f) << i;
    }
    // ... and where alpha vanishes the colour is resampled as it is.
    const Spectrum4 clear[] = {{0, 0, 0, 0}, {1, 1, 1, 0}};
    // With every alpha at 0 the colour is resampled unweighted, giving the same Catmull-Rom values
    // as the ramp above, with alpha still 0.
    std::unique_ptr<Spectrum4[]> unweighted = resizeRGBAFloat(clear, 2, 1, 4, 1);
    ASSERT_TRUE(unweighted);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(unweighted[i].r, upExpected[i], 1e-5f) << i;
        EXPECT_EQ(unweighted[i].a, 0.0f);
    }
}

TEST(ImageResize, Failures)
{
    const Spectrum4 pixel[1] = {};
    struct Case {
        const Spectrum4* pixels;
        unsigned w, h, nw, nh;
    };
    // Null pixels, a zero source width and a zero target height each log "Unable to resize." and
    // return null.
    for (const Case& c : {Case{nullptr, 1, 1, 2, 2}, Case{pixel, 0, 1, 2, 2}, Case{pixel, 1, 1, 2, 0}}) {
        std::unique_ptr<Spectrum4[]> out;
        expectError(capture([&] { out = resizeRGBAFloat(c.pixels, c.w, c.h, c.nw, c.nh); }), "Unable to resize.");
        EXPECT_FALSE(out);
    }
}
