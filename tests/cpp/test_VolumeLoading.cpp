/*
 * Tests for loading volumes: readRawVolume for raw files, loadDicomSeries for DICOM folders, and
 * planStack for ordering slices into a stack. The Scratch fixture gives each test an empty folder
 * under the temporary directory, named after the test and removed again afterwards. DICOM slices
 * are built from a Slice description by writeSlice through GDCM, and editFile or raw byte edits
 * then damage them. Each load runs while gtest captures standard output, and parseLog turns that
 * output into LogLine values. Tests compare those lines, the returned resolution and spacing, and
 * the converted float voxels with expected values.
 */
#include <gtest/gtest.h>

#include <gdcmDataElement.h>
#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImageWriter.h>
#include <gdcmReader.h>
#include <gdcmSequenceOfFragments.h>
#include <gdcmTag.h>
#include <gdcmTrace.h>
#include <gdcmTransferSyntax.h>
#include <gdcmWriter.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Device/ThreadPool.h"
#include "SpecialFiles.h"
#include "Volume/LoadVolume.h"
#include "Volume/RawVolume.h"
#include "Volume/VolumeFile.h"

using namespace ZendralAlgorithm;
namespace fs = std::filesystem;

namespace {

struct LogLine {
    char severity;  // 'E', 'W' or 'I'
    std::string message;
    std::string file;
    // Only severity and message are compared, so expected lines built with an empty file still
    // match parsed ones.
    bool operator==(const LogLine& o) const { return severity == o.severity && message == o.message; }
};

// Lets gtest print LogLine values and vectors of them when an EXPECT_EQ fails.
std::ostream& operator<<(std::ostream& os, const LogLine& l)
{
    return os << l.severity << ": " << l.message;
}

// Splits captured console output into log lines; anything else fails the test.
std::vector<LogLine> parseLog(const std::string& text)
{
    // Three alternatives, one per severity, each with three groups: colour code, message and file
    // name. The trailing "at line N" is matched but dropped. The reset sequence after "Error:"
    // differs from the one after "Warning:" and "Info:", and the pattern follows that exactly.
    static const std::regex pattern(
        "^\x1b\\[(1;31)mError: \x1b\\[0m(.*) in (\\S+) at line \\d+$|"
        "^\x1b\\[(1;34)mWarning: \x1b\\[m(.*) in (\\S+) at line \\d+$|"
        "^\x1b\\[(1;32)mInfo: \x1b\\[m(.*) in (\\S+) at line \\d+$");
    std::vector<LogLine> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        // A line that fits none of the three forms fails the test, but parsing goes on so every
        // stray line is reported.
        if (!std::regex_match(line, m, pattern)) {
            ADD_FAILURE() << "not a log line: " << line;
            continue;
        }
        // Only one alternative matches, so exactly one of groups 1, 4 and 7 is set. group / 3
        // gives 0, 1 or 2, which selects 'E', 'W' or 'I'. Groups group + 1 and group + 2 hold the
        // message and the file.
        for (int group = 1; group <= 7; group += 3) {
            if (m[group].matched)
                lines.push_back({"EWI"[group / 3], m[group + 1].str(), m[group + 2].str()});
        }
    }
    return lines;
}

// Keeps the lines of one severity in their logged order, so a test can assert on errors or
// warnings while ignoring the info lines.
std::vector<LogLine> only(char severity, const std::vector<LogLine>& lines)
{
    std::vector<LogLine> out;
    for (const LogLine& l : lines) {
        if (l.severity == severity)
            out.push_back(l);
    }
    return out;
}

// Builders for expected lines. The file field stays empty because operator== does not look at it.
LogLine E(std::string m) { return {'E', std::move(m), {}}; }
LogLine W(std::string m) { return {'W', std::move(m), {}}; }
LogLine I(std::string m) { return {'I', std::move(m), {}}; }

// The exact info sequence of a load that logs no warning or error. Tests that expect warnings
// splice them in after the first element.
const std::vector<LogLine> CleanLoadLines = {
    I("Create LoadVolume Object"),
    I("Loading Dicoms - Determine the overall information"),
    I("Checking information of Dicoms"),
    I("Loading Dicoms - Counting the number of legitimate images"),
    I("Loading Dicoms - Loading images' data"),
    I("Loading Dicoms - sort and convert to Float format"),
    I("Destroy LoadVolume Object"),
};

// Fixture whose root folder is unique per test name and is emptied both in SetUp and in TearDown,
// so leftovers from a failed run cannot leak into the next one.
class Scratch : public testing::Test {
protected:
    void SetUp() override
    {
        // The fixtures are written by GDCM, which would otherwise trace on standard error.
        gdcm::Trace::SetWarning(false);
        gdcm::Trace::SetError(false);
        // The folder name includes the current test's name, so tests in this file never share a
        // folder.
        root = fs::temp_directory_path() /
               ("zendral_loading_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // The path the loader reports for a file of the folder.
    std::string listed(const std::string& name) const { return root.string() + "/" + name; }

    // The per-test folder; the loader later reports files as root.string() + "/" + name.
    fs::path root;
};

// ---------------------------------------------------------------------------
// Raw files

void writeBytes(const fs::path& path, const std::vector<unsigned char>& bytes)
{
    // Writes the bytes as given, replacing any earlier file at the path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Outcome of one raw read: the returned flag and every log line printed during the call.
struct RawRead {
    bool ok;
    std::vector<LogLine> log;
};

// Captures standard output only around readRawVolume, so the parsed log holds just that call's
// messages. data is passed by reference so tests can see whether it was replaced.
RawRead readRaw(const fs::path& path, int32_t format, VolumeResolution resolution, std::unique_ptr<float[]>& data)
{
    testing::internal::CaptureStdout();
    const bool ok = readRawVolume(path.string(), format, resolution, data);
    return {ok, parseLog(testing::internal::GetCapturedStdout())};
}

using RawVolumeTest = Scratch;

// Each element type is read as little-endian values and converted to float by value, not by bit
// pattern.
TEST_F(RawVolumeTest, ConvertsEveryElementTypeByValue)
{
    struct Case {
        int32_t format;
        std::vector<unsigned char> bytes;  // little-endian elements in index order
        std::vector<float> expected;
    };
    // Uint32 0x7FFFFFFF becomes 2147483648.0f and 0xFFFFFFFF becomes 4294967296.0f, the nearest
    // floats. Int32 bytes 40 42 0F 00 make 1000000. The Float32 bytes are taken as IEEE values:
    // 1.5, -0.0, -10 and infinity.
    const std::vector<Case> cases = {
        {VolumeFile::Uint8, {0x00, 0x01, 0x7F, 0xFF}, {0, 1, 127, 255}},
        {VolumeFile::Int8, {0x00, 0x01, 0x80, 0xFF}, {0, 1, -128, -1}},
        {VolumeFile::Uint16, {0x00, 0x00, 0x34, 0x12, 0xFF, 0x7F, 0xFF, 0xFF}, {0, 0x1234, 32767, 65535}},
        {VolumeFile::Int16, {0x00, 0x00, 0x18, 0xFC, 0x00, 0x80, 0xFF, 0xFF}, {0, -1000, -32768, -1}},
        {VolumeFile::Uint32,
         {1, 0, 0, 0, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF},
         {1, 65536, 2147483648.0f, 4294967296.0f}},
        {VolumeFile::Int32,
         {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80, 0x40, 0x42, 0x0F, 0x00, 0, 0, 0, 0},
         {-1, -2147483648.0f, 1000000, 0}},
        {VolumeFile::Float32,
         {0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x20, 0xC1, 0x00, 0x00, 0x80, 0x7F},
         {1.5f, -0.0f, -10.0f, std::numeric_limits<float>::infinity()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("dataFormat " + std::to_string(c.format));
        // A longer file is read from its start.
        std::vector<unsigned char> bytes = c.bytes;
        // Two extra bytes past the 2 x 1 x 2 = 4 elements test that the read starts at byte 0 and
        // ignores what follows.
        bytes.insert(bytes.end(), {0xAB, 0xCD});
        writeBytes(root / "v.raw", bytes);
        std::unique_ptr<float[]> data;
        const RawRead r = readRaw(root / "v.raw", c.format, {2, 1, 2}, data);
        ASSERT_TRUE(r.ok);
        // A successful raw read logs nothing at all.
        EXPECT_TRUE(r.log.empty());
        ASSERT_TRUE(data);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(data[i], c.expected[i]) << "element " << i;
            // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is checked on its own to
            // catch a lost negative zero.
            EXPECT_EQ(std::signbit(data[i]), std::signbit(c.expected[i])) << "element " << i;
        }
    }
}

// On every failure the caller's array must still be the same allocation with its old content.
TEST_F(RawVolumeTest, FailuresLeaveTheCallersArrayAlone)
{
    // 11 bytes cannot hold 2 x 2 x 2 uint16 elements, which need 16 bytes.
    writeBytes(root / "short.raw", std::vector<unsigned char>(11, 0));  // 2·2·2 uint16 need 16
    struct Case {
        std::string file;
        int32_t format;
        std::string message;
    };
    // A format outside the known ones (NoDataFormat, 8 or -1) is refused before the file is
    // opened, so the absent file is not reported. A known format on an absent file gives the open
    // error instead.
    const std::vector<Case> cases = {
        {"absent.raw", VolumeFile::NoDataFormat, "Uknown type found!"},  // before the file is opened
        {"absent.raw", 8, "Uknown type found!"},
        {"absent.raw", -1, "Uknown type found!"},
        {"absent.raw", VolumeFile::Uint8, "Unable to read the file!"},
        {"short.raw", VolumeFile::Uint16,
         "The raw file [" + (root / "short.raw").string() + "] holds 11 bytes, but 2 x 2 x 2 elements need 16 bytes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A one-element array holding 42 acts as a sentinel. Both its pointer and its value are
        // checked after the failed read.
        std::unique_ptr<float[]> data(new float[1]{42.0f});
        const float* before = data.get();
        const RawRead r = readRaw(root / c.file, c.format, {2, 2, 2}, data);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.log, std::vector<LogLine>{E(c.message)});
        EXPECT_EQ(data.get(), before);
        EXPECT_EQ(data[0], 42.0f);
    }
}

// Non-regular files, zero dimensions, voxel counts that overflow and sizes the file cannot hold
// are all refused before any allocation, and data stays empty.
TEST_F(RawVolumeTest, SpecialFilesAndAbsurdSizesAreRefused)
{
    // The fixture at fifo.path() is reported by the loader as a FIFO.
    const fixtures::Fifo fifo(root / "fifo.raw");
    writeBytes(root / "v.raw", std::vector<unsigned char>(64, 1));
    const std::string file = (root / "v.raw").string();
    struct Case {
        std::string path;
        VolumeResolution resolution;
        std::string message;
    };
    // static_cast<uint32_t>(-1) is 4294967295, and three such dimensions multiply past 64 bits.
    // Both are refused by the voxel-count limit in the message. 1024 x 1024 x 1024 uint8 elements
    // need 1073741824 bytes against the 64 held.
    const std::vector<Case> cases = {
        {fifo.path(), {2, 2, 2}, "The raw file [" + fifo.path() + "] is a FIFO, not a regular file"},
        {"/dev/zero", {2, 2, 2}, "The raw file [/dev/zero] is a character device, not a regular file"},
        {"/dev/urandom", {2, 2, 2}, "The raw file [/dev/urandom] is a character device, not a regular file"},
        {file, {0, 4, 4}, "The raw file [" + file + "] cannot be read as 0 x 4 x 4 voxels: a dimension is zero"},
        {file, {4, 4, 0}, "The raw file [" + file + "] cannot be read as 4 x 4 x 0 voxels: a dimension is zero"},
        // A negative size cast to 32 bits, and a product beyond 64 bits.
        {file, {static_cast<uint32_t>(-1), 1, 1},
         "The raw file [" + file + "] cannot be read as 4294967295 x 1 x 1 voxels: more than 2147483648 voxels"},
        {file, {4294967295u, 4294967295u, 4294967295u},
         "The raw file [" + file +
             "] cannot be read as 4294967295 x 4294967295 x 4294967295 voxels: more than 2147483648 voxels"},
        // Refused before the 4 GiB of floats it claims are requested.
        {file, {1024, 1024, 1024},
         "The raw file [" + file + "] holds 64 bytes, but 1024 x 1024 x 1024 elements need 1073741824 bytes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::unique_ptr<float[]> data;
        const RawRead r = readRaw(c.path, VolumeFile::Uint8, c.resolution, data);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.log, std::vector<LogLine>{E(c.message)});
        // The unique_ptr started empty and must stay empty, so nothing was allocated for a refused
        // read.
        EXPECT_FALSE(data);
    }
    // Only the declared size is read, also from a file far larger than the volume.
    std::unique_ptr<float[]> data;
    // 2 x 2 x 2 uint8 voxels read from the 64-byte file of ones.
    const RawRead r = readRaw(file, VolumeFile::Uint8, {2, 2, 2}, data);
    ASSERT_TRUE(r.ok);
    // Index 7 is the last of the eight voxels, so the whole volume was filled from the file's
    // first bytes.
    EXPECT_EQ(data[7], 1.0f);
}

// ---------------------------------------------------------------------------
// DICOM fixtures written with GDCM

struct Slice {
    // Defaults describe a 2-row, 3-column, one-frame INT16 slice, so a slice from sliceAt holds
    // six values.
    uint16_t rows = 2;
    uint16_t columns = 3;
    gdcm::PixelFormat format{gdcm::PixelFormat::INT16};
    unsigned frames = 1;
    // Raw stored values before rescaling, frame after frame, with samples interleaved. encode
    // zero-fills whatever is missing.
    std::vector<int64_t> values;  // stored values, frame after frame, samples interleaved
    double slope = 1.0;
    double intercept = 0.0;
    // Written as Slice Thickness (0018,0050) when set. Resetting it leaves the element out of the
    // file.
    std::optional<std::string> thickness = "2";
    // Written as Pixel Spacing (0028,0030). The backslash separates the two DICOM values.
    std::optional<std::string> pixelSpacing = "0.5\\0.5";
    // Slice Location (0020,1041), Image Position (0020,0032) and Image Orientation (0020,0037).
    // Each is written only when set.
    std::optional<std::string> location;
    std::optional<std::string> position;
    std::optional<std::string> orientation;
    // When set, replaces the Rescale Slope text after the file is written, so values GDCM would
    // not produce from a double, such as "nan", can be stored.
    std::optional<std::string> rescaleSlopeText;  // written over GDCM's own value
    // Transfer syntax of the written file. Anything other than ExplicitVRLittleEndian is
    // re-encoded through ImageChangeTransferSyntax.
    gdcm::TransferSyntax::TSType syntax = gdcm::TransferSyntax::ExplicitVRLittleEndian;

    // The count is taken in std::size_t before multiplying. Example: the default 2 rows x 3
    // columns x 1 frame x 1 sample gives 6.
    std::size_t elementCount() const
    {
        return std::size_t(rows) * columns * frames * format.GetSamplesPerPixel();
    }
};

std::vector<char> encode(const Slice& s)
{
    // Bytes per element from Bits Allocated: INT16 gives 2 and UINT32 gives 4.
    const std::size_t bytesPerValue = s.format.GetBitsAllocated() / 8;
    std::vector<char> bytes(s.elementCount() * bytesPerValue, 0);
    // Values past elementCount are ignored. Elements without a value keep the zero fill.
    for (std::size_t i = 0; i < s.values.size() && i < s.elementCount(); ++i) {
        // The cast to uint64_t keeps two's-complement bits, so -1000 for INT16 yields the low
        // bytes 0x18 and 0xFC, as the raw test expects.
        const uint64_t v = static_cast<uint64_t>(s.values[i]);
        for (std::size_t b = 0; b < bytesPerValue; ++b)
            bytes[i * bytesPerValue + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
    }
    return bytes;
}

void setText(gdcm::DataSet& dataSet, uint16_t group, uint16_t element, const gdcm::VR& vr, std::string value)
{
    // DICOM values have even length, so an odd text gets one trailing space.
    if (value.size() % 2)
        value += ' ';
    gdcm::DataElement de(gdcm::Tag(group, element));
    de.SetVR(vr);
    de.SetByteValue(value.data(), static_cast<uint32_t>(value.size()));
    // Replace overwrites an element already in the data set, which lets edits change values GDCM
    // wrote itself.
    dataSet.Replace(de);
}

// Declared ahead because writeSlice rewrites its file through editFile.
void editFile(const fs::path& path, const std::function<void(gdcm::DataSet&)>& edit);

// Builds a GDCM image from the slice, re-encodes it to the requested syntax, adds the geometry
// text elements and writes the file. A slope text is then patched in afterwards. The ASSERT macros
// return from this function on failure, leaving no file or an unpatched one.
void writeSlice(const fs::path& path, const Slice& s)
{
    gdcm::ImageWriter writer;
    gdcm::Image& image = writer.GetImage();
    // Multi-frame slices get a third dimension holding the frame count. Dimension 0 is the column
    // count and dimension 1 the row count.
    image.SetNumberOfDimensions(s.frames > 1 ? 3 : 2);
    image.SetDimension(0, s.columns);
    image.SetDimension(1, s.rows);
    if (s.frames > 1)
        image.SetDimension(2, s.frames);
    image.SetPixelFormat(s.format);
    // Three samples are written as RGB, anything else as MONOCHROME2.
    image.SetPhotometricInterpretation(s.format.GetSamplesPerPixel() == 3 ? gdcm::PhotometricInterpretation::RGB
                                                                           : gdcm::PhotometricInterpretation::MONOCHROME2);
    // The image always starts uncompressed, matching the plain bytes of encode. Compression, if
    // any, comes from the change below.
    image.SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    image.SetSlope(s.slope);
    image.SetIntercept(s.intercept);
    const std::vector<char> bytes = encode(s);
    gdcm::DataElement pixels(gdcm::Tag(0x7fe0, 0x0010));
    pixels.SetByteValue(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // The Pixel Data element (7FE0,0010) holds the encoded little-endian bytes.
    image.SetDataElement(pixels);

    gdcm::ImageChangeTransferSyntax change;
    if (s.syntax != gdcm::TransferSyntax::ExplicitVRLittleEndian) {
        change.SetTransferSyntax(s.syntax);
        change.SetInput(image);
        // A codec that cannot encode this image stops the test here with the syntax's name.
        ASSERT_TRUE(change.Change()) << "cannot encode " << gdcm::TransferSyntax::GetTSString(s.syntax);
        // The writer then writes the re-encoded image instead of the plain one.
        writer.SetImage(change.GetOutput());
    }

    // The text elements go into the writer's own data set, after the image is set, so the writer
    // keeps them in the file.
    gdcm::DataSet& dataSet = writer.GetFile().GetDataSet();
    if (s.thickness)
        setText(dataSet, 0x0018, 0x0050, gdcm::VR::DS, *s.thickness);
    if (s.pixelSpacing)
        setText(dataSet, 0x0028, 0x0030, gdcm::VR::DS, *s.pixelSpacing);
    if (s.location)
        setText(dataSet, 0x0020, 0x1041, gdcm::VR::DS, *s.location);
    if (s.position)
        setText(dataSet, 0x0020, 0x0032, gdcm::VR::DS, *s.position);
    if (s.orientation)
        setText(dataSet, 0x0020, 0x0037, gdcm::VR::DS, *s.orientation);
    writer.SetFileName(path.string().c_str());
    ASSERT_TRUE(writer.Write()) << path;
    // After the image writer, which writes the image's own slope.
    if (s.rescaleSlopeText) {
        editFile(path,
                 [&](gdcm::DataSet& ds) { setText(ds, 0x0028, 0x1053, gdcm::VR::DS, *s.rescaleSlopeText); });
    }
}

// Rewrites one file with its data set edited.
void editFile(const fs::path& path, const std::function<void(gdcm::DataSet&)>& edit)
{
    gdcm::Reader reader;
    reader.SetFileName(path.string().c_str());
    ASSERT_TRUE(reader.Read()) << path;
    edit(reader.GetFile().GetDataSet());
    gdcm::Writer writer;
    writer.SetFile(reader.GetFile());
    writer.SetFileName(path.string().c_str());
    ASSERT_TRUE(writer.Write()) << path;
}

// Replaces an element with a two-byte US value, little-endian.
void setUint16(gdcm::DataSet& dataSet, uint16_t group, uint16_t element, uint16_t value)
{
    // Low byte first: 32 is written as 0x20 0x00.
    const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    gdcm::DataElement de(gdcm::Tag(group, element));
    de.SetVR(gdcm::VR::US);
    de.SetByteValue(bytes, 2);
    dataSet.Replace(de);
}

// Whole file content as bytes, used to cut or patch a written slice.
std::vector<char> fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFileBytes(const fs::path& path, const char* bytes, std::size_t count)
{
    // trunc discards the old content, so writing fewer bytes than before leaves a truncated file.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes, static_cast<std::streamsize>(count));
}

// Default slice placed at a Slice Location, with optional stored values.
Slice sliceAt(double location, std::vector<int64_t> values = {})
{
    Slice s;
    std::ostringstream text;
    // Default stream formatting, so 2.5 becomes "2.5" and 10 becomes "10".
    text << location;
    s.location = text.str();
    s.values = std::move(values);
    return s;
}

// Everything one loadDicomSeries call returns, plus its parsed log and the raw captured text for
// failure messages.
struct Load {
    bool ok = false;
    VolumeResolution resolution{0, 0, 0};
    std::array<float, 3> spacing{0, 0, 0};
    std::unique_ptr<float[]> data;
    DicomSeriesInfo info;
    std::vector<LogLine> log;
    std::string text;

    std::vector<float> voxels() const
    {
        // Voxel count from columns, rows and slices, multiplied in std::size_t.
        const std::size_t n = std::size_t(resolution[0]) * resolution[1] * resolution[2];
        // A failed load leaves data empty, and an empty vector is returned then.
        return data ? std::vector<float>(data.get(), data.get() + n) : std::vector<float>{};
    }
};

Load loadSeries(const fs::path& folder)
{
    Load r;
    testing::internal::CaptureStdout();
    // The info pointer receives the series frame that the geometry tests compare.
    r.ok = loadDicomSeries(folder.string(), r.resolution, r.spacing, r.data, &r.info);
    r.text = testing::internal::GetCapturedStdout();
    // The raw text is kept because an unparseable line shows up only there.
    r.log = parseLog(r.text);
    return r;
}

// Converts expected doubles to float so they compare exactly with the loaded float voxels.
std::vector<float> floats(std::initializer_list<double> values)
{
    std::vector<float> out;
    for (double v : values)
        out.push_back(static_cast<float>(v));
    return out;
}

using DicomTest = Scratch;

// Slices are sorted by Slice Location, not by file name, and each voxel is the stored value times
// slope plus intercept.
TEST_F(DicomTest, LoadsASeriesSortedBySliceLocationWithTheFirstRescale)
{
    // File order runs against the slice order; stored values tell the slices apart.
    auto slice = [](double location, int64_t base) {
        // Six stored values per 2 x 3 slice, from base up to base + 5.
        Slice s = sliceAt(location, {base, base + 1, base + 2, base + 3, base + 4, base + 5});
        s.slope = 2;
        s.intercept = -1024;
        s.thickness = "7.5";
        s.pixelSpacing = "0.5\\0.8";
        return s;
    };
    writeSlice(root / "a.dcm", slice(10, 1000));
    writeSlice(root / "b.dcm", slice(-5, 2000));
    writeSlice(root / "c.dcm", slice(2.5, -3000));

    const Load r = loadSeries(root);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.log, CleanLoadLines);
    for (const LogLine& l : r.log)
        EXPECT_TRUE(l.file.ends_with("Volume/LoadVolume.cpp")) << l.file;
    // Columns, rows and the number of slices.
    EXPECT_EQ(r.resolution, (VolumeResolution{3, 2, 3}));
    // Pixel Spacing holds the row spacing (along y) first, then the column spacing (along x).
    EXPECT_EQ(r.spacing, (std::array<float, 3>{0.8f, 0.5f, 7.5f}));
    // 1000 · 2 − 1024 = 976, x fastest, then y, then the sorted slice.
    EXPECT_EQ(r.voxels(), floats({2976, 2978, 2980, 2982, 2984, 2986,              // −5
                                  -7024, -7022, -7020, -7018, -7016, -7014,        // 2.5
                                  976, 978, 980, 982, 984, 986}));                 // 10
}

TEST_F(DicomTest, ResultDoesNotDependOnTheThreadCount)
{
    // Fixed seed, so the same pseudo-random stored values are written on every run.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(-2000, 3000);
    for (int k = 0; k < 9; ++k) {
        // (k * 5) % 9 - 4 visits -4, 1, -3, 2, -2, 3, -1, 4, 0 for k = 0 to 8. The locations are
        // distinct and out of file order.
        Slice s = sliceAt((k * 5) % 9 - 4.0);
        s.rows = 17;
        s.columns = 23;
        s.slope = 0.75;
        s.intercept = -1000.5;
        for (std::size_t i = 0; i < s.elementCount(); ++i)
            s.values.push_back(value(random));
        writeSlice(root / ("s" + std::to_string(k) + ".dcm"), s);
    }
    // hardware_concurrency may return 0, so at least 1 is used when the count is restored after
    // the two loads.
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    zdl::setHostThreadCount(1);
    const Load serial = loadSeries(root);
    zdl::setHostThreadCount(4);
    const Load parallel = loadSeries(root);
    zdl::setHostThreadCount(hardware);

    ASSERT_TRUE(serial.ok) << serial.text;
    ASSERT_TRUE(parallel.ok) << parallel.text;
    EXPECT_EQ(serial.resolution, (VolumeResolution{23, 17, 9}));
    // The same log and voxels with one thread and with four.
    EXPECT_EQ(serial.log, parallel.log);
    EXPECT_EQ(serial.voxels(), parallel.voxels());
}

TEST_F(DicomTest, FolderWithoutDcmFiles)
{
    // The listing only takes files ending in lowercase ".dcm", so this file is not loaded.
    writeSlice(root / "a.DCM", sliceAt(0));  // the extension compares case-sensitively
    // A file named exactly "dcm" has no ".dcm" extension and is not listed either.
    std::ofstream(root / "dcm") << "x";
    Load r = loadSeries(root);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.log, (std::vector<LogLine>{I("Create LoadVolume Object"), E("No dcm files found"),
                                           I("Destroy LoadVolume Object")}));
    EXPECT_EQ(r.resolution, (VolumeResolution{0, 0, 0}));
    EXPECT_FALSE(r.data);

    // A missing folder logs the open error followed by the empty-listing error. Only errors are
    // compared here.
    r = loadSeries(root / "missing");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(only('E', r.log), (std::vector<LogLine>{E("Error opening directory: " + (root / "missing").string()),
                                                      E("No dcm files found")}));
}

// A FIFO named like a slice would block the loader in open(): the listing skips it
// (and whatever else is no regular file) with one warning each.
TEST_F(DicomTest, SpecialFilesInTheFolderAreSkippedWithAWarning)
{
    writeSlice(root / "b.dcm", sliceAt(0, {1, 2, 3, 4, 5, 6}));
    writeSlice(root / "d.dcm", sliceAt(2, {7, 8, 9, 10, 11, 12}));
    const fixtures::Fifo first(root / "a.dcm");
    const fixtures::Fifo middle(root / "c.dcm");
    // This FIFO does not end in ".dcm", so the listing never looks at it and no warning is logged.
    const fixtures::Fifo other(root / "notes.txt");  // not listed: silently ignored
    // A link to a character device and a dangling link are each skipped with their own warning.
    fs::create_symlink("/dev/zero", root / "e.dcm");
    fs::create_symlink(root / "gone.dcm", root / "f.dcm");

    const Load r = loadSeries(root);
    ASSERT_TRUE(r.ok) << r.text;
    // The warnings appear in file name order, after the first info line and before the
    // overall-information step.
    std::vector<LogLine> expected = {
        CleanLoadLines.front(),
        W("Skipped [" + listed("a.dcm") + "]: a FIFO, not a regular file"),
        W("Skipped [" + listed("c.dcm") + "]: a FIFO, not a regular file"),
        W("Skipped [" + listed("e.dcm") + "]: a character device, not a regular file"),
        W("Skipped [" + listed("f.dcm") + "]: a broken link, not a regular file"),
    };
    expected.insert(expected.end(), CleanLoadLines.begin() + 1, CleanLoadLines.end());
    EXPECT_EQ(r.log, expected);
    // Only b.dcm and d.dcm are loaded, sorted by location 0 then 2.
    EXPECT_EQ(r.resolution, (VolumeResolution{3, 2, 2}));
    EXPECT_EQ(r.voxels(), floats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST_F(DicomTest, PerFileFaultsSkipOrKeepTheFileAndNameIt)
{
    writeSlice(root / "a.dcm", sliceAt(0, {1, 2, 3, 4, 5, 6}));
    Slice taller = sliceAt(1);
    taller.rows = 3;
    writeSlice(root / "b.dcm", taller);
    Slice wider = sliceAt(1);
    wider.columns = 4;
    writeSlice(root / "c.dcm", wider);
    std::ofstream(root / "d.dcm") << "this is not a DICOM file";
    Slice unsignedSlice = sliceAt(1);
    unsignedSlice.format = gdcm::PixelFormat::UINT16;
    writeSlice(root / "e.dcm", unsignedSlice);
    // This file differs only in thickness and pixel spacing. It is logged twice and still loaded,
    // with the first file's spacing.
    Slice otherSpacing = sliceAt(2, {7, 8, 9, 10, 11, 12});  // kept, with two errors
    otherSpacing.thickness = "2.5";
    otherSpacing.pixelSpacing = "0.6\\0.6";
    writeSlice(root / "f.dcm", otherSpacing);
    Slice shortPixels = sliceAt(1);
    writeSlice(root / "g.dcm", shortPixels);
    // The Pixel Data is replaced by 8 zero bytes, while 2 x 3 INT16 needs 12.
    editFile(root / "g.dcm", [](gdcm::DataSet& ds) {
        gdcm::DataElement pixels(gdcm::Tag(0x7fe0, 0x0010));
        pixels.SetVR(gdcm::VR::OW);
        const char bytes[8] = {};
        pixels.SetByteValue(bytes, 8);
        ds.Replace(pixels);
    });
    writeSlice(root / "h.dcm", sliceAt(1));
    const std::vector<char> whole = fileBytes(root / "h.dcm");
    // Removing the last 5 bytes cuts inside the pixel data, and the error gives both sizes.
    writeFileBytes(root / "h.dcm", whole.data(), whole.size() - 5);  // cut inside the pixel data
    writeSlice(root / "i.dcm", sliceAt(1));
    // Bits Allocated 32 against the other files' 16.
    editFile(root / "i.dcm", [](gdcm::DataSet& ds) { setUint16(ds, 0x0028, 0x0100, 32); });
    writeSlice(root / "j.dcm", sliceAt(1));
    // A file without Pixel Data is skipped as unreadable.
    editFile(root / "j.dcm", [](gdcm::DataSet& ds) { ds.Remove(gdcm::Tag(0x7fe0, 0x0010)); });

    const Load r = loadSeries(root);
    ASSERT_TRUE(r.ok) << r.text;
    // Errors appear in file name order, so each file is named in its turn. Only a.dcm and f.dcm
    // stay in the volume.
    EXPECT_EQ(only('E', r.log),
              (std::vector<LogLine>{
                  E("The height of the image sequence is inconsistent in File [" + listed("b.dcm") + "]."),
                  E("The width of the image sequence is inconsistent in File [" + listed("c.dcm") + "]."),
                  E("Cannot read dicom File [" + listed("d.dcm") + "]."),
                  E("The value representation is inconsistent in File [" + listed("e.dcm") + "]."),
                  E("The slice spacing of the image sequence is inconsistent in File [" + listed("f.dcm") + "]."),
                  E("The pixel spacing of the image sequence is inconsistent in File [" + listed("f.dcm") + "]."),
                  E("The pixel data of File [" + listed("g.dcm") + "] holds 8 bytes, but the image needs 12 bytes."),
                  E("The dicom File [" + listed("h.dcm") + "] is truncated: it holds " +
                    std::to_string(whole.size() - 5) + " bytes, but its data elements need " +
                    std::to_string(whole.size()) + " bytes."),
                  E("The bits perPixel of the image sequence is inconsistent in File [" + listed("i.dcm") + "]."),
                  E("Unable to read image data from File [" + listed("j.dcm") + "]."),
              }));
    EXPECT_EQ(r.resolution, (VolumeResolution{3, 2, 2}));
    EXPECT_EQ(r.voxels(), floats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    // The spacing comes from the first file, not from the kept f.dcm.
    EXPECT_EQ(r.spacing, (std::array<float, 3>{0.5f, 0.5f, 2.0f}));  // the first file's
}

TEST_F(DicomTest, SliceThicknessIsComparedAsTheStoredFloat)
{
    // Locations 0, 0.7 and 1.4, each with a thickness text of "0.7".
    for (int k = 0; k < 3; ++k) {
        Slice s = sliceAt(k * 0.7);
        s.thickness = "0.7";
        s.pixelSpacing = "0.3\\0.3";
        writeSlice(root / ("s" + std::to_string(k) + ".dcm"), s);
    }
    Load r = loadSeries(root);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.log, CleanLoadLines);
    // 0.7 read from text and stored as float equals 0.7f, and the spacing between locations does
    // not change it.
    EXPECT_EQ(r.spacing, (std::array<float, 3>{0.3f, 0.3f, 0.7f}));

    // A thickness of "0.75" differs from the series' 0.7, so its file is named.
    Slice odd = sliceAt(2.1);
    odd.thickness = "0.75";
    odd.pixelSpacing = "0.3\\0.3";
    writeSlice(root / "s3.dcm", odd);
    r = loadSeries(root);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(only('E', r.log),
              std::vector<LogLine>{
                  E("The slice spacing of the image sequence is inconsistent in File [" + listed("s3.dcm") + "].")});
    // The differing file is still loaded as a fourth slice.
    EXPECT_EQ(r.resolution[2], 4u);
}

// Each slice converts with its own rescale; a zero slope takes the series' (here one).
TEST_F(DicomTest, EachSliceKeepsItsRescaleAndSlopeZeroMeansOne)
{
    Slice first = sliceAt(0, {10, 20, 30, 40, 50, 60});
    writeSlice(root / "a.dcm", first);
    // a.dcm is rewritten with slope "0", intercept -5 and a Rescale Type.
    editFile(root / "a.dcm", [](gdcm::DataSet& ds) {
        setText(ds, 0x0028, 0x1053, gdcm::VR::DS, "0");
        setText(ds, 0x0028, 0x1052, gdcm::VR::DS, "-5");
        setText(ds, 0x0028, 0x1054, gdcm::VR::LO, "US");
    });
    Slice second = sliceAt(2, {1, 2, 3, 4, 5, 6});
    second.slope = 3;
    second.intercept = 100;
    writeSlice(root / "b.dcm", second);

    const Load r = loadSeries(root);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(only('W', r.log), (std::vector<LogLine>{W("The slop of the image sequence is inconsistent"),
                                                      W("The intercept of the image sequence is inconsistent")}));
    // a.dcm: 10 x 1 - 5 = 5 with the slope of one. b.dcm: 1 x 3 + 100 = 103. Each slice uses its
    // own rescale, and the difference is logged only as two warnings.
    EXPECT_EQ(r.voxels(), floats({5, 15, 25, 35, 45, 55, 103, 106, 109, 112, 115, 118}));
}

// The series' values come from what most files agree on: damage in the first file costs that
// file alone, exactly as the same damage in a middle file does.
TEST_F(DicomTest, TheFilesThatAgreeSetTheSeriesWhereverTheDamagedOneLies)
{
    struct Case {
        const char* what;
        std::function<void(Slice&)> damage;
        bool dropped;  // otherwise kept, named, and read with the others' values
    };
    // dropped true: the result must equal a load of the other four files. false: the file stays
    // and the result equals the undamaged series.
    const Case cases[] = {
        {"a NaN Rescale Slope", [](Slice& s) { s.rescaleSlopeText = "nan"; }, true},
        {"orientation all zero", [](Slice& s) { s.orientation = "0\\0\\0\\0\\0\\0"; }, true},
        {"another orientation", [](Slice& s) { s.orientation = "0\\1\\0\\0\\0\\-1"; }, true},
        {"more rows", [](Slice& s) { s.rows = 3; }, true},
        {"fewer columns", [](Slice& s) { s.columns = 2; }, true},
        {"16-bit unsigned elements", [](Slice& s) { s.format = gdcm::PixelFormat::UINT16; }, true},
        {"Pixel Spacing 0\\0", [](Slice& s) { s.pixelSpacing = "0\\0"; }, false},
        {"Slice Thickness 0", [](Slice& s) { s.thickness = "0"; }, false},
    };
    // Slice k sits at location 2k and at position z = 2k, with an axial orientation, 2 mm
    // thickness and 1.07 mm pixels.
    const auto slice = [](int k) {
        Slice s = sliceAt(2.0 * k);
        s.thickness = "2";
        s.pixelSpacing = "1.07\\1.07";
        s.position = "-5\\-7\\" + std::to_string(2 * k);
        s.orientation = "1\\0\\0\\0\\1\\0";
        return s;
    };
    // Values are filled after damage, because damage can change rows, columns or format and so
    // elementCount. 100 x k + i tells the slices apart.
    const auto write = [&](int k, const std::function<void(Slice&)>& damage) {
        Slice s = slice(k);
        if (damage)
            damage(s);
        s.values.clear();
        for (std::size_t i = 0; i < s.elementCount(); ++i)
            s.values.push_back(100 * k + int64_t(i));
        writeSlice(root / ("s" + std::to_string(k) + ".dcm"), s);
    };
    // Compares a load with an expected one: success, resolution, spacing, frame origin and axes,
    // and every voxel.
    const auto expectSame = [](const Load& r, const Load& expected) {
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(r.resolution, expected.resolution);
        EXPECT_EQ(r.spacing, expected.spacing);
        EXPECT_EQ(r.info.frame.origin, expected.info.frame.origin);
        EXPECT_EQ(r.info.frame.axes, expected.info.frame.axes);
        EXPECT_EQ(r.voxels(), expected.voxels());
    };
    constexpr int kSlices = 5;
    for (int k = 0; k < kSlices; ++k)
        write(k, nullptr);
    const Load whole = loadSeries(root);
    ASSERT_TRUE(whole.ok) << whole.text;
    ASSERT_EQ(whole.log, CleanLoadLines);
    ASSERT_EQ(whole.spacing, (std::array<float, 3>{1.07f, 1.07f, 2.0f}));

    for (const Case& c : cases) {
        // The same damage is placed once in the first file and once in the middle one.
        for (const int damaged : {0, 2}) {
            SCOPED_TRACE(std::string(c.what) + (damaged == 0 ? " in the first file" : " in a middle file"));
            const std::string name = "s" + std::to_string(damaged) + ".dcm";
            fs::remove_all(root);
            fs::create_directories(root);
            for (int k = 0; k < kSlices; ++k) {
                if (k != damaged)
                    write(k, nullptr);
            }
            // The series without the damaged file is loaded before that file is written, as the
            // expected result for dropped cases.
            const Load without = loadSeries(root);
            write(damaged, c.damage);
            const Load r = loadSeries(root);
            // Either way exactly one error names the damaged file.
            expectSame(r, c.dropped ? without : whole);
            const std::vector<LogLine> errors = only('E', r.log);
            ASSERT_EQ(errors.size(), 1u) << r.text;
            EXPECT_NE(errors[0].message.find("[" + listed(name) + "]"), std::string::npos) << errors[0].message;
        }
    }
    // The first file dropped: four slices from the second file's place.
    EXPECT_EQ(whole.resolution, (VolumeResolution{3, 2, 5}));
    // Without s0.dcm the stack starts at s1.dcm's Image Position, -5, -7, 2.
    fs::remove(root / "s0.dcm");
    const Load rest = loadSeries(root);
    EXPECT_EQ(rest.resolution, (VolumeResolution{3, 2, 4}));
    EXPECT_EQ(rest.info.frame.origin, (Vector3d{-5.0, -7.0, 2.0}));
}

// The rescale two files agree on is the series' (the warnings name the third); on a tie (two
// files that disagree, above) the first file's stands. Every slice converts with its own.
TEST_F(DicomTest, TheRescaleMostFilesHoldIsTheSeriesAndEachSliceKeepsItsOwn)
{
    // s0 has slope 1000 and intercept 7. s1 and s2 share slope 2 and intercept -10.
    for (int k = 0; k < 3; ++k) {
        Slice s = sliceAt(k, {1, 2, 3, 4, 5, 6});
        s.thickness = "1";
        s.slope = k == 0 ? 1000 : 2;
        s.intercept = k == 0 ? 7 : -10;
        writeSlice(root / ("s" + std::to_string(k) + ".dcm"), s);
    }
    const Load r = loadSeries(root);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(only('W', r.log), (std::vector<LogLine>{W("The slop of the image sequence is inconsistent"),
                                                      W("The intercept of the image sequence is inconsistent")}));
    // Stored 1 becomes 1 x 1000 + 7 = 1007 in s0 and 1 x 2 - 10 = -8 in s1 and s2. Each slice
    // keeps its own rescale.
    EXPECT_EQ(r.voxels(), floats({1007, 2007, 3007, 4007, 5007, 6007, -8, -6, -4, -2, 0, 2, -8, -6, -4, -2, 0, 2}));
}

TEST_F(DicomTest, OverallInformationChecks)
{
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        bool ok;
        std::function<std::vector<LogLine>(const std::string& file)> reported;  // errors and warnings
        std::array<float, 3> spacing;
    };
    // reported lists the expected warnings and errors for the single file, and spacing is only
    // checked when the load succeeds.
    const std::vector<Case> cases = {
        {"zero thickness",
         [](const fs::path& p) {
             // A zero thickness gives a warning, and every spacing is 0.5, the same as the pixel
             // spacing.
             Slice s = sliceAt(0);
             s.thickness = "0";
             writeSlice(p, s);
         },
         true, [](const std::string&) { return std::vector<LogLine>{W("The spacing of the image cannot be 0.")}; },
         {0.5f, 0.5f, 0.5f}},
        {"no spacing elements",
         [](const fs::path& p) {
             // Without either spacing element there is no warning, and each spacing is 0.01.
             Slice s = sliceAt(0);
             s.thickness.reset();
             s.pixelSpacing.reset();
             writeSlice(p, s);
         },
         true, [](const std::string&) { return std::vector<LogLine>{}; }, {0.01f, 0.01f, 0.01f}},
        // Eight-bit pixel data in a file that declares 16-bit elements.
        {"8-bit data with Bits Allocated 16",
         [](const fs::path& p) {
             // Six UINT8 bytes hold 6 bytes of data, while Bits Allocated 16 makes the 2 x 3 image
             // need 12. The load then finds no usable file.
             Slice s = sliceAt(0, {1, 2, 3, 4, 5, 6});
             s.format = gdcm::PixelFormat::UINT8;
             writeSlice(p, s);
             editFile(p, [](gdcm::DataSet& ds) { setUint16(ds, 0x0028, 0x0100, 16); });
         },
         false,
         [](const std::string& file) {
             return std::vector<LogLine>{
                 E("The pixel data of File [" + file + "] holds 6 bytes, but the image needs 12 bytes."),
                 E("No suitable DCM images to load")};
         },
         {}},
        // GDCM reads 24-bit single-sample data as 8-bit RGB: the declared bits disagree.
        {"8-bit elements with Bits Allocated 24",
         [](const fs::path& p) {
             Slice s = sliceAt(0);
             s.format = gdcm::PixelFormat::UINT8;
             writeSlice(p, s);
             // Bits Allocated and Stored 24 with High Bit 23 on single-sample data.
             editFile(p, [](gdcm::DataSet& ds) {
                 setUint16(ds, 0x0028, 0x0100, 24);
                 setUint16(ds, 0x0028, 0x0101, 24);
                 setUint16(ds, 0x0028, 0x0102, 23);
             });
         },
         false,
         [](const std::string&) {
             return std::vector<LogLine>{E("The image data format is inconsistent with the number of digits.")};
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root);
        c.make(root / "a.dcm");
        const Load r = loadSeries(root);
        std::vector<LogLine> reported;
        // Info lines are left out, so only warnings and errors are compared.
        for (const LogLine& l : r.log) {
            if (l.severity != 'I')
                reported.push_back(l);
        }
        EXPECT_EQ(r.ok, c.ok) << r.text;
        EXPECT_EQ(reported, c.reported(listed("a.dcm")));
        if (c.ok)
            EXPECT_EQ(r.spacing, c.spacing);
    }
}

TEST_F(DicomTest, ColourAndMultiFrameFilesKeepTheirFirstSlice)
{
    Slice colour = sliceAt(0);
    colour.format = gdcm::PixelFormat::UINT8;
    // Three samples per pixel make elementCount 18 for the 2 x 3 slice.
    colour.format.SetSamplesPerPixel(3);
    for (int i = 0; i < 18; ++i)
        colour.values.push_back(i);  // r, g, b interleaved
    writeSlice(root / "a.dcm", colour);
    Slice frames = sliceAt(2);
    frames.format = gdcm::PixelFormat::UINT8;
    // Three frames of 2 x 3 UINT8 also make 18 values.
    frames.frames = 3;
    for (int i = 0; i < 18; ++i)
        frames.values.push_back(100 + i);
    writeSlice(root / "b.dcm", frames);

    const Load r = loadSeries(root);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.log, CleanLoadLines);
    EXPECT_EQ(r.resolution, (VolumeResolution{3, 2, 2}));
    // The voxels are the first six stored bytes of each file: 0 to 5 from the colour file and 100
    // to 105, the first frame, from the multi-frame one.
    EXPECT_EQ(r.voxels(), floats({0, 1, 2, 3, 4, 5, 100, 101, 102, 103, 104, 105}));
}

TEST_F(DicomTest, StoredBitsBelowAllocatedBitsAreMaskedAndSignExtended)
{
    struct Case {
        gdcm::PixelFormat::ScalarType type;
        uint16_t bitsStored;
        std::vector<int64_t> stored;
        std::vector<float> expected;
    };
    // Only the low Bits Stored bits count, and signed types extend the top stored bit. For INT16
    // with 12 bits, 0x0FFF becomes -1, 0x0800 becomes -2048, and 0xF005 loses its top nibble to
    // give 5. For INT8 with 7 bits, 0x40 becomes -64 and 0x80 becomes 0. For INT32 with 24 bits,
    // 0xFF000001 becomes 1.
    const std::vector<Case> cases = {
        {gdcm::PixelFormat::UINT16, 12, {0xF005, 0x0FFF, 0, 1, 2, 3}, {5, 4095, 0, 1, 2, 3}},
        {gdcm::PixelFormat::INT16, 12, {0xF005, 0x0FFF, 0x0800, 0x07FF, 0, 0}, {5, -1, -2048, 2047, 0, 0}},
        // Widths whose unused bits GDCM's own decoder cannot clear (it aborts).
        {gdcm::PixelFormat::UINT8, 7, {0x85, 0x7F, 0, 1, 2, 3}, {5, 127, 0, 1, 2, 3}},
        {gdcm::PixelFormat::INT8, 7, {0x7F, 0x40, 0x3F, 0x80, 0, 0}, {-1, -64, 63, 0, 0, 0}},
        {gdcm::PixelFormat::UINT32, 24, {0xFF000005, 0x00FFFFFF, 0, 1, 2, 3}, {5, 16777215, 0, 1, 2, 3}},
        {gdcm::PixelFormat::INT32, 24, {0x00FFFFFF, 0x00800000, 0x007FFFFF, 0xFF000001, 0, 0},
         {-1, -8388608, 8388607, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        gdcm::PixelFormat format(c.type);
        SCOPED_TRACE(std::string(format.GetScalarTypeAsString()) + " stored in " + std::to_string(c.bitsStored));
        fs::remove_all(root);
        fs::create_directories(root);
        Slice s = sliceAt(0, c.stored);
        format.SetBitsStored(c.bitsStored);
        // High Bit sits right under Bits Stored, for example 11 for 12 stored bits.
        format.SetHighBit(static_cast<uint16_t>(c.bitsStored - 1));
        s.format = format;
        writeSlice(root / "a.dcm", s);
        const Load r = loadSeries(root);
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(r.voxels(), c.expected);
    }
}

TEST_F(DicomTest, CompressedSeriesLoadsLikeTheUncompressedOne)
{
    // Fixed seed, with values up to 4095 to fit 12 stored bits.
    std::mt19937 random(3);
    std::uniform_int_distribution<int> value(0, 4095);
    std::vector<Slice> slices;
    for (int k = 0; k < 3; ++k) {
        // Locations 4, 2 and 0 run against the file order, so sorting also happens for the
        // compressed files.
        Slice s = sliceAt(2.0 * (2 - k));
        // JPEG 2000 needs 32 pixels per side for its default resolution levels.
        s.rows = 36;
        s.columns = 40;
        s.format = gdcm::PixelFormat::UINT16;
        s.format.SetBitsStored(12);
        s.format.SetHighBit(11);
        s.slope = 1;
        s.intercept = -1024;
        for (std::size_t i = 0; i < s.elementCount(); ++i)
            s.values.push_back(value(random));
        slices.push_back(s);
    }
    // Rewrites the same three slices in the given syntax into an emptied folder and loads them.
    auto loadWith = [&](gdcm::TransferSyntax::TSType syntax) {
        fs::remove_all(root);
        fs::create_directories(root);
        for (std::size_t k = 0; k < slices.size(); ++k) {
            Slice s = slices[k];
            s.syntax = syntax;
            writeSlice(root / ("s" + std::to_string(k) + ".dcm"), s);
        }
        return loadSeries(root);
    };
    const Load plain = loadWith(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    ASSERT_TRUE(plain.ok) << plain.text;
    ASSERT_EQ(plain.resolution, (VolumeResolution{40, 36, 3}));
    // Each lossless or uncompressed syntax must give the same log, resolution, spacing and voxels
    // as the plain explicit little-endian files.
    for (const auto syntax : {gdcm::TransferSyntax::ImplicitVRLittleEndian, gdcm::TransferSyntax::RLELossless,
                              gdcm::TransferSyntax::JPEGLosslessProcess14_1, gdcm::TransferSyntax::JPEGLSLossless,
                              gdcm::TransferSyntax::JPEG2000Lossless}) {
        SCOPED_TRACE(gdcm::TransferSyntax::GetTSString(syntax));
        const Load r = loadWith(syntax);
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(r.log, CleanLoadLines);
        EXPECT_EQ(r.resolution, plain.resolution);
        EXPECT_EQ(r.spacing, plain.spacing);
        EXPECT_EQ(r.voxels(), plain.voxels());
    }
}

TEST_F(DicomTest, SliceDistanceReplacesAThicknessItDiffersFromByMoreThanOnePercent)
{
    // Shared end of the warning text when the position distance replaces the thickness.
    const std::string used = "; the position distance is used as the z spacing.";
    struct Case {
        std::string thickness;
        std::vector<double> locations;  // in file order
        std::vector<LogLine> warnings;
        float zSpacing;
    };
    // A distance of 2.5 against a thickness of 2 differs by 25 percent, and 1 against 2 by 50
    // percent: both are replaced and warned. 2.01 against 2 differs by 0.5 percent and keeps the
    // thickness. Reverse file order with distance 3 matches, and a single slice keeps its
    // thickness.
    const std::vector<Case> cases = {
        {"2", {0, 2.5, 5},
         {W("The slice positions are 2.500000 apart, but the slice thickness is 2.000000" + used)}, 2.5f},
        {"2", {0, 1, 2}, {W("The slice positions are 1.000000 apart, but the slice thickness is 2.000000" + used)},
         1.0f},
        {"2", {0, 2.01, 4.02}, {}, 2.0f},  // half a percent: the thickness stays
        {"3", {6, 3, 0}, {}, 3.0f},
        {"3", {4}, {}, 3.0f},  // a single slice has no distance
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("thickness " + c.thickness + ", " + std::to_string(c.locations.size()) + " slices from " +
                     std::to_string(c.locations.front()));
        fs::remove_all(root);
        fs::create_directories(root);
        for (std::size_t k = 0; k < c.locations.size(); ++k) {
            Slice s = sliceAt(c.locations[k]);
            s.thickness = c.thickness;
            writeSlice(root / ("s" + std::to_string(k) + ".dcm"), s);
        }
        const Load r = loadSeries(root);
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(only('W', r.log), c.warnings);
        EXPECT_TRUE(only('E', r.log).empty());
        // The z spacing is the distance for replaced cases and the thickness otherwise.
        EXPECT_EQ(r.spacing[2], c.zSpacing);
    }
}

TEST_F(DicomTest, WithoutSliceLocationSlicesAreSortedByImagePositionThenByFileOrder)
{
    // A sagittal stack: the rows run along y, the columns along −z, so the normal is −x.
    auto positioned = [](double x, int64_t id) {
        // No Slice Location, so only Image Position and orientation can order these slices.
        Slice s;
        s.values = {id, id, id, id, id, id};
        std::ostringstream text;
        text << x << "\\-20\\35";
        s.position = text.str();
        // Row direction (0,1,0) and column direction (0,0,-1). Their cross product is (-1,0,0), so
        // a slice's projection is -x.
        s.orientation = "0\\1\\0\\0\\0\\-1";
        return s;
    };
    writeSlice(root / "a.dcm", positioned(0, 1));
    writeSlice(root / "b.dcm", positioned(10, 2));
    writeSlice(root / "c.dcm", positioned(5, 3));
    Load r = loadSeries(root);
    ASSERT_TRUE(r.ok) << r.text;
    // Reads the first voxel of each slice. All six voxels of a slice hold its id, and a slice
    // holds 6 voxels.
    auto order = [](const Load& load) {
        std::vector<float> ids;
        for (uint32_t k = 0; k < load.resolution[2]; ++k)
            ids.push_back(load.data[std::size_t(k) * 6]);
        return ids;
    };
    // x = 0, 10 and 5 project to 0, -10 and -5, so the ascending order is b, c, a with ids 2, 3,
    // 1.
    EXPECT_EQ(order(r), floats({2, 3, 1}));  // projections −10, −5, 0
    EXPECT_EQ(only('W', r.log),
              std::vector<LogLine>{W("The slice positions are 5.000000 apart, but the slice thickness is 2.000000; "
                                     "the position distance is used as the z spacing.")});
    // The positions are 5 apart, which replaces the default thickness of 2.
    EXPECT_EQ(r.spacing[2], 5.0f);

    // A slice with neither position stays after the slice before it in file order.
    Slice unplaced;
    unplaced.values = {4, 4, 4, 4, 4, 4};
    // A slice without position or orientation, written after c.dcm.
    writeSlice(root / "d.dcm", unplaced);
    r = loadSeries(root);
    ASSERT_TRUE(r.ok) << r.text;
    // d.dcm stays right after c.dcm, and no distance warning is given. The default thickness of 2
    // is kept as the z spacing.
    EXPECT_EQ(order(r), floats({2, 3, 4, 1}));
    EXPECT_TRUE(only('W', r.log).empty());
    EXPECT_EQ(r.spacing[2], 2.0f);

    // Without any position the file order is the slice order.
    fs::remove_all(root);
    fs::create_directories(root);
    // Ids 3, 1 and 2 go to s1, s3 and s2, so file order s1, s2, s3 holds 3, 2, 1.
    for (int64_t id : {3, 1, 2}) {
        Slice s;
        s.values = {id, id, id, id, id, id};
        writeSlice(root / ("s" + std::to_string(4 - id) + ".dcm"), s);
    }
    r = loadSeries(root);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(order(r), floats({3, 2, 1}));
    EXPECT_EQ(r.log, CleanLoadLines);
}

TEST_F(DicomTest, TruncatedFilesAreRejectedWhereverTheyAreCut)
{
    // Every cut length is tried in each of these syntaxes.
    for (const auto syntax : {gdcm::TransferSyntax::ExplicitVRLittleEndian, gdcm::TransferSyntax::ImplicitVRLittleEndian,
                              gdcm::TransferSyntax::RLELossless, gdcm::TransferSyntax::JPEGLosslessProcess14_1}) {
        SCOPED_TRACE(gdcm::TransferSyntax::GetTSString(syntax));
        fs::remove_all(root);
        fs::create_directories(root);
        Slice good = sliceAt(0, {1, 2, 3, 4, 5, 6});
        good.syntax = syntax;
        writeSlice(root / "a.dcm", good);
        Slice later = sliceAt(1, {7, 8, 9, 10, 11, 12});
        later.syntax = syntax;
        writeSlice(root / "b.dcm", later);
        const std::vector<char> whole = fileBytes(root / "b.dcm");

        const std::string bracketed = "[" + listed("b.dcm") + "]";
        // Each length from 0 bytes up to one byte short of the whole file. b.dcm must be dropped
        // with one error naming it, while a.dcm alone still loads.
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            writeFileBytes(root / "b.dcm", whole.data(), cut);
            const Load r = loadSeries(root);
            ASSERT_TRUE(r.ok) << "cut at " << cut << "\n" << r.text;
            ASSERT_EQ(r.resolution, (VolumeResolution{3, 2, 1})) << "cut at " << cut;
            ASSERT_EQ(r.voxels(), floats({1, 2, 3, 4, 5, 6})) << "cut at " << cut;
            const std::vector<LogLine> errors = only('E', r.log);
            ASSERT_EQ(errors.size(), 1u) << "cut at " << cut << "\n" << r.text;
            EXPECT_NE(errors[0].message.find(bracketed), std::string::npos) << errors[0].message;
        }
    }
}

// Values the decoder would trust wrongly (some stop the process through its assertions,
// some make it write past its buffer): the file is refused before it is decoded, with one
// line, and the series loads without it.
TEST_F(DicomTest, APixelModuleTheDecoderCannotTrustIsRefusedAlone)
{
    using Syntax = gdcm::TransferSyntax;
    // Edit that removes one element of group 0028.
    const auto removeElement = [](uint16_t element) {
        return [element](gdcm::DataSet& d) { d.Remove(gdcm::Tag(0x0028, element)); };
    };
    // Edit that sets one group 0028 element to a US value.
    const auto us = [](uint16_t element, uint16_t value) {
        return [element, value](gdcm::DataSet& d) { setUint16(d, 0x0028, element, value); };
    };
    // Edit that sets one group 0028 element as CS text.
    const auto text = [](uint16_t element, const char* value) {
        return [element, value](gdcm::DataSet& d) { setText(d, 0x0028, element, gdcm::VR::CS, value); };
    };
    // The first fragment's bytes, changed.
    const auto firstFragment = [](std::function<void(std::string&)> change) {
        // Rebuilds the encapsulated Pixel Data from copies of its fragments, with only the first
        // one's bytes changed, and puts it back in the data set.
        return [change](gdcm::DataSet& d) {
            gdcm::DataElement pixels = d.GetDataElement(gdcm::Tag(0x7FE0, 0x0010));
            const gdcm::SequenceOfFragments* old = pixels.GetSequenceOfFragments();
            // The edit only applies to encapsulated pixel data. Without fragments the test stops
            // here.
            ASSERT_NE(old, nullptr);
            gdcm::SmartPointer<gdcm::SequenceOfFragments> fragments = new gdcm::SequenceOfFragments;
            for (unsigned i = 0; i < old->GetNumberOfFragments(); ++i) {
                gdcm::Fragment fragment = old->GetFragment(i);
                const gdcm::ByteValue* value = fragment.GetByteValue();
                std::string bytes(value->GetPointer(), value->GetLength());
                if (i == 0)
                    change(bytes);
                fragment.SetByteValue(bytes.data(), static_cast<uint32_t>(bytes.size()));
                fragments->AddFragment(fragment);
            }
            pixels.SetValue(*fragments);
            d.Replace(pixels);
        };
    };
    // The length of the JPEG 2000 codestream's COD segment (after SOC and SIZ).
    const auto codLength = [](uint16_t length) {
        return [length](std::string& b) {
            // Looks for the first FF 52 marker bytes, the COD marker in a JPEG 2000 codestream.
            const std::size_t cod = b.find(std::string("\xFF\x52", 2));
            ASSERT_NE(cod, std::string::npos);
            // The segment length follows the marker as a big-endian 16-bit value.
            b[cod + 2] = char(length >> 8);
            b[cod + 3] = char(length & 0xFF);
        };
    };
    struct Case {
        const char* what;
        Syntax::TSType syntax;
        std::function<void(gdcm::DataSet&)> edit;
        std::string fault;
    };
    // Each case damages b.dcm of a three-file 40 x 36 UINT16 series. fault is the reason the
    // loader names when the file is loaded alone.
    const Case cases[] = {
        {"Samples per Pixel 0", Syntax::ExplicitVRLittleEndian, us(0x0002, 0), "Samples per Pixel is 0"},
        {"Samples per Pixel 2", Syntax::ExplicitVRLittleEndian, us(0x0002, 2), "Samples per Pixel is 2"},
        {"Samples per Pixel 5", Syntax::JPEGLSLossless, us(0x0002, 5), "Samples per Pixel is 5"},
        {"single-bit data", Syntax::ExplicitVRLittleEndian, us(0x0100, 1), "Bits Allocated 1 is not 8, 16, 24, 32 or 64"},
        {"RLE with Bits Allocated 12", Syntax::RLELossless, us(0x0100, 12), "Bits Allocated 12 is not 8, 16, 24, 32 or 64"},
        {"Bits Stored above Bits Allocated", Syntax::JPEGLosslessProcess14_1, us(0x0101, 17),
         "Bits Stored 17 does not fit Bits Allocated 16"},
        {"High Bit outside the element", Syntax::ExplicitVRLittleEndian, us(0x0102, 16), "High Bit 16 does not fit Bits Allocated 16"},
        {"PALETTE COLOR without a lookup table", Syntax::ExplicitVRLittleEndian, text(0x0004, "PALETTE COLOR"),
         "a PALETTE COLOR image lacks its lookup table descriptors"},
        {"JPEG-LS marked RGB", Syntax::JPEGLSLossless, text(0x0004, "RGB"),
         "Photometric Interpretation RGB does not go with Samples per Pixel 1"},
        {"JPEG 2000 marked RGB", Syntax::JPEG2000Lossless, text(0x0004, "RGB"),
         "Photometric Interpretation RGB does not go with Samples per Pixel 1"},
        {"Rescale Intercept without a slope", Syntax::ExplicitVRLittleEndian, removeElement(0x1053),
         "Rescale Intercept and Rescale Slope are not both given as numbers"},
        {"an empty Rescale Slope", Syntax::ExplicitVRLittleEndian,
         [](gdcm::DataSet& d) { setText(d, 0x0028, 0x1053, gdcm::VR::DS, ""); },
         "Rescale Intercept and Rescale Slope are not both given as numbers"},
        {"JPEG 2000 larger than Rows and Columns", Syntax::JPEG2000Lossless, us(0x0010, 30),
         "the JPEG 2000 image is 40 x 36 pixels, but Columns and Rows say 40 x 30"},
        {"a JPEG 2000 marker segment longer than the fragment", Syntax::JPEG2000Lossless,
         firstFragment(codLength(0xFFF0)), "a JPEG 2000 marker segment runs outside the image"},
        {"JPEG-LS larger than Rows and Columns", Syntax::JPEGLSLossless, us(0x0011, 20),
         "the JPEG-LS image is 40 x 36 pixels, but Columns and Rows say 20 x 36"},
        {"JPEG Lossless with another size", Syntax::JPEGLosslessProcess14_1, us(0x0010, 37),
         "the JPEG image is 40 x 36 pixels, but Columns and Rows say 40 x 37"},
        {"an RLE header for fewer bytes per sample", Syntax::RLELossless, us(0x0100, 32),
         "the RLE header has 2 segments, but the image needs 4"},
        {"an enhanced multi-frame class", Syntax::ExplicitVRLittleEndian,
         [](gdcm::DataSet& d) { setText(d, 0x0008, 0x0016, gdcm::VR::UI, std::string("1.2.840.10008.5.1.4.1.1.2.1\0", 28)); },
         "the SOP class 1.2.840.10008.5.1.4.1.1.2.1 keeps its geometry in sequences (an enhanced or multi-frame image)"},
        {"millions of frames", Syntax::ExplicitVRLittleEndian,
         [](gdcm::DataSet& d) { setText(d, 0x0028, 0x0008, gdcm::VR::IS, "900000"); },
         "the image needs 2592000000 bytes, more than the loader's limit of 134217728"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        fs::create_directories(root);
        // Three slices, a.dcm to c.dcm, at locations 0, 1 and 2, each filled with 100 x k.
        for (int k = 0; k < 3; ++k) {
            Slice s = sliceAt(k);
            s.rows = 36;  // JPEG 2000 needs 32 pixels per side for its default resolution levels
            s.columns = 40;
            s.format = gdcm::PixelFormat::UINT16;
            s.intercept = -1024;
            // Every element of slice k holds 100 x k.
            s.values.assign(s.elementCount(), 100 * k);
            s.syntax = c.syntax;
            writeSlice(root / (std::string(1, char('a' + k)) + ".dcm"), s);
        }
        editFile(root / "b.dcm", c.edit);
        const Load r = loadSeries(root);
        ASSERT_TRUE(r.ok) << r.text;
        // The damaged file is left out, so two slices remain.
        EXPECT_EQ(r.resolution, (VolumeResolution{40, 36, 2}));
        // One line names the file: this refusal, or a series check that skips it first.
        const std::vector<LogLine> errors = only('E', r.log);
        ASSERT_EQ(errors.size(), 1u) << r.text;
        EXPECT_NE(errors[0].message.find("[" + listed("b.dcm") + "]"), std::string::npos) << errors[0].message;

        // The first file is refused like any other while other files can give the series.
        fs::rename(root / "a.dcm", root / "z.dcm");
        fs::rename(root / "b.dcm", root / "a.dcm");
        const Load first = loadSeries(root);
        ASSERT_TRUE(first.ok) << first.text;
        EXPECT_EQ(first.resolution, (VolumeResolution{40, 36, 2}));
        const std::vector<LogLine> firstErrors = only('E', first.log);
        ASSERT_EQ(firstErrors.size(), 1u) << first.text;
        EXPECT_NE(firstErrors[0].message.find("[" + listed("a.dcm") + "]"), std::string::npos);

        // Alone it ends the load.
        fs::remove(root / "z.dcm");
        fs::remove(root / "c.dcm");
        const Load alone = loadSeries(root);
        EXPECT_FALSE(alone.ok);
        EXPECT_EQ(only('E', alone.log),
                  std::vector<LogLine>{E("The pixel data of File [" + listed("a.dcm") + "] is refused: " + c.fault + ".")});
    }
}

// A damaged length makes the element walk lose its way: the file is not given to GDCM
// (which would zero-fill gigabytes for it) but reported as unreadable or truncated.
TEST_F(DicomTest, FilesTheElementWalkCannotFollowAreNotDecoded)
{
    struct Case {
        const char* what;
        std::function<void(std::vector<char>&)> damage;
    };
    // Finds a tag by its little-endian group and element bytes.
    const auto findTag = [](const std::vector<char>& b, uint16_t group, uint16_t element) {
        const char tag[4] = {char(group & 0xFF), char(group >> 8), char(element & 0xFF), char(element >> 8)};
        // The search starts at byte 132, past the 128-byte preamble and the four DICM bytes of a
        // DICOM file.
        const auto at = std::search(b.begin() + 132, b.end(), tag, tag + 4);
        EXPECT_NE(at, b.end());
        return std::size_t(at - b.begin());
    };
    const Case cases[] = {
        {"a DS length of 0x8000", [&](std::vector<char>& b) {
             const std::size_t at = findTag(b, 0x0018, 0x0050);  // Slice Thickness, short form
             // In the short explicit-VR form the 16-bit length follows the tag and VR at offset 6.
             // Bytes 00 80 set it to 0x8000.
             b[at + 6] = 0x00;
             b[at + 7] = char(0x80);
         }},
        {"a shrunken Pixel Data length", [&](std::vector<char>& b) {
             // In the long form (OW) the 32-bit length starts at offset 8, after two reserved
             // bytes.
             const std::size_t at = findTag(b, 0x7FE0, 0x0010);
             b[at + 8] = char(b[at + 8] - 100);  // 2880 bytes: the low byte never wraps
         }},
        {"an unknown VR in the meta group", [&](std::vector<char>& b) {
             const std::size_t at = findTag(b, 0x0002, 0x0010);
             // The VR bytes follow the four tag bytes.
             b[at + 4] = 'Z';
             b[at + 5] = 'Z';
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        fs::create_directories(root);
        for (int k = 0; k < 3; ++k) {
            Slice s = sliceAt(k);
            s.rows = 36;
            s.columns = 40;
            s.values.assign(s.elementCount(), k);
            writeSlice(root / (std::string(1, char('a' + k)) + ".dcm"), s);
        }
        std::vector<char> bytes = fileBytes(root / "c.dcm");
        c.damage(bytes);
        writeFileBytes(root / "c.dcm", bytes.data(), bytes.size());
        const Load r = loadSeries(root);
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(r.resolution, (VolumeResolution{40, 36, 2}));
        // Unreadable, or truncated where the damaged length runs past the end.
        const std::vector<LogLine> errors = only('E', r.log);
        ASSERT_EQ(errors.size(), 1u) << r.text;
        const std::string& line = errors[0].message;
        // Either message is accepted, as long as it names c.dcm.
        EXPECT_TRUE(line == "Cannot read dicom File [" + listed("c.dcm") + "]." ||
                    line.rfind("The dicom File [" + listed("c.dcm") + "] is truncated:", 0) == 0)
            << line;
    }
}

// A spacing no scanner gives would make a volume the renderers never cross.
TEST_F(DicomTest, SpacingsAndPlacesBeyondAnyScannerAreRefused)
{
    struct Case {
        const char* what;
        std::optional<std::string> thickness, pixelSpacing;
        std::string error;  // empty: the load goes on
    };
    // '#' marks where the first file's listed path goes in the expected error.
    const Case cases[] = {
        {"infinite pixel spacing", "2", "inf\\inf", "The Pixel Spacing of File [#] is inf\\inf mm: not a usable distance."},
        {"huge pixel spacing", "2", "1e38\\0.5", "The Pixel Spacing of File [#] is 1e+38\\0.5 mm: not a usable distance."},
        {"negative pixel spacing", "2", "-0.5\\-0.5", "The Pixel Spacing of File [#] is -0.5\\-0.5 mm: not a usable distance."},
        {"huge slice thickness", "1e308", "0.5\\0.5", "The Slice Thickness of File [#] is 1e+308 mm: not a usable distance."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        fs::create_directories(root);
        for (int k = 0; k < 2; ++k) {
            Slice s = sliceAt(k, {1, 2, 3, 4, 5, 6});
            s.thickness = c.thickness;
            s.pixelSpacing = c.pixelSpacing;
            writeSlice(root / (std::string(1, char('a' + k)) + ".dcm"), s);
        }
        const Load r = loadSeries(root);
        // Both files carry the same spacing, and the load fails with a single error naming a.dcm.
        EXPECT_FALSE(r.ok);
        std::string error = c.error;
        error.replace(error.find('#'), 1, listed("a.dcm"));
        EXPECT_EQ(only('E', r.log), std::vector<LogLine>{E(error)});
    }

    // Places that far away are no places: the slices keep their file order and a finite spacing.
    fs::remove_all(root);
    fs::create_directories(root);
    for (int k = 0; k < 3; ++k) {
        Slice s = sliceAt(k, {k, k, k, k, k, k});
        // Slice 1 claims a location and a z position of 1e308, while the others lie at ordinary
        // places.
        s.location = k == 1 ? "1e308" : std::to_string(k);
        s.position = k == 1 ? "0\\0\\1e308" : "0\\0\\" + std::to_string(2 * k);
        s.orientation = "1\\0\\0\\0\\1\\0";
        writeSlice(root / (std::string(1, char('a' + k)) + ".dcm"), s);
    }
    const Load r = loadSeries(root);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.resolution[2], 3u);
    // No spacing may become infinite, zero or negative, or reach 1e5 or more from that far place.
    for (float v : r.spacing)
        EXPECT_TRUE(std::isfinite(v) && v > 0.0f && v < 1.0e5f) << v;
}

TEST_F(DicomTest, ATruncatedFirstFileEndsTheLoadWhenNoOtherFileReads)
{
    writeSlice(root / "a.dcm", sliceAt(0));
    std::ofstream(root / "b.dcm") << "this is not a DICOM file";
    const std::vector<char> whole = fileBytes(root / "a.dcm");
    // Removing one byte makes the first file truncated, and b.dcm is no DICOM file.
    writeFileBytes(root / "a.dcm", whole.data(), whole.size() - 1);
    Load r = loadSeries(root);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.data);
    // The load ends right after the first file's error: b.dcm is not mentioned and no data is
    // returned.
    EXPECT_EQ(r.log, (std::vector<LogLine>{
                         I("Create LoadVolume Object"),
                         I("Loading Dicoms - Determine the overall information"),
                         E("The dicom File [" + listed("a.dcm") + "] is truncated: it holds " +
                           std::to_string(whole.size() - 1) + " bytes, but its data elements need " +
                           std::to_string(whole.size()) + " bytes."),
                         E("The first image was read incorrectly and the overall information cannot be determined."),
                         I("Destroy LoadVolume Object"),
                     }));

    // A readable file gives the series; the first one is named like any other truncated file.
    writeSlice(root / "b.dcm", sliceAt(1, {1, 2, 3, 4, 5, 6}));
    // With a readable b.dcm the series loads from it, and a.dcm is still named in one truncation
    // error.
    r = loadSeries(root);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.voxels(), floats({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(only('E', r.log), std::vector<LogLine>{E("The dicom File [" + listed("a.dcm") + "] is truncated: it holds " +
                                                       std::to_string(whole.size() - 1) +
                                                       " bytes, but its data elements need " +
                                                       std::to_string(whole.size()) + " bytes.")});
}

}  // namespace

// ---------------------------------------------------------------------------
// Stacking plans from slice positions (the series-level tests in Python check the
// loaded voxels against pydicom's positions; these cover the plan's own cases).

namespace {

// Image Orientation with rows along x and columns along y, so the slice normal is +z.
const std::array<double, 6> kAxial{1, 0, 0, 0, 1, 0};

// One position per depth, each at x = y = -10.
std::vector<std::optional<Vector3d>> atDepths(const std::vector<double>& depths)
{
    std::vector<std::optional<Vector3d>> positions;
    for (double z : depths)
        positions.push_back(Vector3d{-10.0, -10.0, z});
    return positions;
}

}  // namespace

TEST(StackPlan, WithoutOrientationOrAPositionTheOrderIsKept)
{
    // Without an orientation no frame is known.
    EXPECT_FALSE(planStack(std::nullopt, atDepths({0, 1, 2})).frame.known);
    auto positions = atDepths({0, 1, 2});
    // One missing position also leaves the frame unknown, and the order stays as given.
    positions[1].reset();
    const StackPlan plan = planStack(kAxial, positions);
    EXPECT_FALSE(plan.frame.known);
    EXPECT_EQ(plan.order, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(StackPlan, OrderDuplicatesAndDirection)
{
    struct Case {
        std::vector<double> depths;
        std::vector<std::size_t> order;
        bool reordered, reversed;
        std::size_t duplicates;
    };
    const Case cases[] = {
        {{0, 2, 4, 6}, {0, 1, 2, 3}, false, false, 0},
        {{6, 4, 2, 0}, {0, 1, 2, 3}, false, true, 0},      // kept as sorted, placed against the normal
        {{0, 4, 2, 6}, {0, 2, 1, 3}, true, false, 0},      // locations that disagree with the positions
        {{0, 2, 2, 4}, {0, 1, 3}, false, false, 1},        // the second slice at one position is left out
    };
    for (const Case& c : cases) {
        // For ascending depths the order is kept. Descending depths keep their order too but set
        // reversed. Out-of-order depths are sorted, so {0,4,2,6} gives 0, 2, 1, 3. A second slice
        // at an existing depth is left out and counted.
        const StackPlan plan = planStack(kAxial, atDepths(c.depths));
        EXPECT_EQ(plan.order, c.order);
        EXPECT_EQ(plan.reordered, c.reordered);
        EXPECT_EQ(plan.reversed, c.reversed);
        EXPECT_EQ(plan.duplicates, c.duplicates);
        // The stack's third axis is +z, or -z when reversed.
        EXPECT_DOUBLE_EQ(plan.frame.axes[2].z, c.reversed ? -1.0 : 1.0);
        // None of these evenly spaced cases needs resampling.
        EXPECT_FALSE(plan.resampled);
    }
}

TEST(StackPlan, ResamplingNeverMakesMoreThanFourSlicesPerGap)
{
    // A near-duplicate at 0.01 mm would ask for 1000 slices per millimetre.
    const StackPlan plan = planStack(kAxial, atDepths({0, 0.01, 10, 20}));
    // The 0.01 mm gap next to 10 mm gaps makes the plan resample.
    ASSERT_TRUE(plan.resampled);
    // Three gaps of at most four steps each give 12 steps over 20 mm, which is 13 grid slices.
    EXPECT_EQ(plan.gridSlices(), 13u);  // 20 mm in steps of at least 20 / (4 · 3)
    // The first entry of blend pairs index 0 with weight 0, and the last pairs index 2 with weight
    // 1.
    EXPECT_EQ(plan.blend.front(), (std::pair<std::size_t, float>{0, 0.0f}));
    EXPECT_EQ(plan.blend.back(), (std::pair<std::size_t, float>{2, 1.0f}));
}

TEST(StackPlan, OneSliceHasAFrameAndNoSpacing)
{
    const StackPlan plan = planStack(kAxial, atDepths({5}));
    EXPECT_TRUE(plan.frame.known);
    // A single position gives no distance, so the slice spacing is 0 and the grid holds one slice.
    EXPECT_EQ(plan.sliceSpacing, 0.0);
    EXPECT_EQ(plan.gridSlices(), 1u);
}
