#include "Volume/DicomPixelCheck.h"

#include <cmath>
#include <cstdio>
#include <utility>
#include <optional>
#include <string_view>

#include "Volume/DicomValues.h"

namespace ZendralAlgorithm::dicom {

namespace {

constexpr std::uint16_t SamplesPerPixel = 0x0002;
constexpr std::uint16_t Photometric = 0x0004;
constexpr std::uint16_t NumberOfFrames = 0x0008;
constexpr std::uint16_t Rows = 0x0010;
constexpr std::uint16_t Columns = 0x0011;
constexpr std::uint16_t BitsAllocated = 0x0100;
constexpr std::uint16_t BitsStored = 0x0101;
constexpr std::uint16_t HighBit = 0x0102;
constexpr std::uint16_t PixelRepresentation = 0x0103;
constexpr std::uint16_t RescaleIntercept = 0x1052;
constexpr std::uint16_t RescaleSlope = 0x1053;

std::string number(std::uint64_t value)
{
    return std::to_string(value);
}

// The samples per pixel a photometric interpretation needs; 0 for an unknown one.
unsigned samplesOf(const std::string& photometric)
{
    if (photometric == "MONOCHROME1" || photometric == "MONOCHROME2" || photometric == "PALETTE COLOR")
        return 1;
    if (photometric == "RGB" || photometric.rfind("YBR_", 0) == 0 || photometric == "HSV")
        return 3;
    if (photometric == "ARGB" || photometric == "CMYK")
        return 4;
    return 0;
}

bool present(const PixelHeader& h, std::uint16_t element)
{
    const auto found = h.imageElements.find(element);
    return found != h.imageElements.end() && found->second.length > 0;
}

// A decimal value that is there and finite.
bool finiteDecimal(const PixelHeader& h, std::uint16_t element)
{
    const auto value = h.text(element);
    if (!value)
        return false;
    const std::vector<double> numbers = parseDecimals(*value, 1);
    return !numbers.empty() && std::isfinite(numbers[0]);
}

std::uint32_t bigEndian16(std::string_view b, std::size_t at)
{
    return (std::uint32_t(std::uint8_t(b[at])) << 8) | std::uint8_t(b[at + 1]);
}

std::uint32_t bigEndian32(std::string_view b, std::size_t at)
{
    return (bigEndian16(b, at) << 16) | bigEndian16(b, at + 2);
}

// What a codestream says of its image.
struct CodestreamImage {
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    std::uint32_t components = 0;
    std::uint32_t precision = 0;  // bits per sample
};

// The frame header of a JPEG (SOF0–SOF15 but DHT, JPG and DAC) or JPEG-LS (SOF55) stream.
std::optional<CodestreamImage> jpegFrame(std::string_view b, bool lossless)
{
    if (b.size() < 4 || std::uint8_t(b[0]) != 0xFF || std::uint8_t(b[1]) != 0xD8)
        return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (std::uint8_t(b[at]) != 0xFF)
            return std::nullopt;
        const std::uint8_t marker = std::uint8_t(b[at + 1]);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        const std::uint32_t length = bigEndian16(b, at + 2);
        const bool frame = lossless ? marker == 0xF7
                                    : (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                                       marker != 0xCC);
        if (frame) {
            if (length < 8 || at + 2 + 8 > b.size())
                return std::nullopt;
            CodestreamImage image;
            image.precision = std::uint8_t(b[at + 4]);
            image.rows = bigEndian16(b, at + 5);
            image.columns = bigEndian16(b, at + 7);
            image.components = std::uint8_t(b[at + 9]);
            return image;
        }
        if (marker == 0xDA || marker == 0xD9 || length < 2)
            return std::nullopt;  // scan data or end before any frame header
        at += 2 + length;
    }
    return std::nullopt;
}

// The SIZ segment of a JPEG 2000 codestream (bare, or in a JP2 file's boxes).
std::optional<CodestreamImage> jpeg2000Size(std::string_view b)
{
    const std::size_t soc = b.find(std::string_view("\xFF\x4F\xFF\x51", 4));
    if (soc == std::string_view::npos || soc + 4 + 38 + 3 > b.size())
        return std::nullopt;
    const std::size_t siz = soc + 4;  // Lsiz
    CodestreamImage image;
    const std::uint32_t xsiz = bigEndian32(b, siz + 4), ysiz = bigEndian32(b, siz + 8);
    const std::uint32_t xosiz = bigEndian32(b, siz + 12), yosiz = bigEndian32(b, siz + 16);
    if (xosiz > xsiz || yosiz > ysiz)
        return std::nullopt;
    image.columns = xsiz - xosiz;
    image.rows = ysiz - yosiz;
    image.components = bigEndian16(b, siz + 36);
    if (image.components == 0 || siz + 38 + 3 * image.components > b.size())
        return std::nullopt;
    for (std::uint32_t c = 0; c < image.components; ++c) {
        const std::uint32_t precision = (std::uint8_t(b[siz + 38 + 3 * c]) & 0x7Fu) + 1u;
        image.precision = precision > image.precision ? precision : image.precision;
        if (std::uint8_t(b[siz + 39 + 3 * c]) != 1 || std::uint8_t(b[siz + 40 + 3 * c]) != 1)
            return std::nullopt;  // subsampled components: not one sample per pixel each
    }
    return image;
}

// Images whose geometry GDCM takes from functional-group or region sequences, asserting
// on anything it does not find whole there: enhanced multi-frame classes and ultrasound
// multi-frame. A series of single-slice files never needs them.
bool isSequenceGeometryClass(const std::string& sopClass)
{
    static const char* const classes[] = {
        "1.2.840.10008.5.1.4.1.1.2.1",    "1.2.840.10008.5.1.4.1.1.2.2",    "1.2.840.10008.5.1.4.1.1.4.1",
        "1.2.840.10008.5.1.4.1.1.4.3",    "1.2.840.10008.5.1.4.1.1.4.4",    "1.2.840.10008.5.1.4.1.1.128.1",
        "1.2.840.10008.5.1.4.1.1.130",    "1.2.840.10008.5.1.4.1.1.13.1.1", "1.2.840.10008.5.1.4.1.1.13.1.2",
        "1.2.840.10008.5.1.4.1.1.13.1.3", "1.2.840.10008.5.1.4.1.1.13.1.4", "1.2.840.10008.5.1.4.1.1.13.1.5",
        "1.2.840.10008.5.1.4.1.1.66.4",   "1.2.840.10008.5.1.4.1.1.14.1",   "1.2.840.10008.5.1.4.1.1.14.2",
        "1.2.840.10008.5.1.4.1.1.30",     "1.2.840.10008.5.1.4.1.1.6.2",    "1.2.840.10008.5.1.4.1.1.77.1.6",
        "1.2.840.10008.5.1.4.1.1.12.1.1", "1.2.840.10008.5.1.4.1.1.12.2.1", "1.2.840.10008.5.1.4.1.1.3.1",
    };
    for (const char* uid : classes)
        if (sopClass == uid)
            return true;
    return false;
}

std::string codestreamFault(const CodestreamImage& image, std::uint32_t rows, std::uint32_t columns,
                            std::uint32_t samples, std::uint32_t bitsAllocated, const char* kind)
{
    if (image.rows != rows || image.columns != columns)
        return std::string("the ") + kind + " image is " + number(image.columns) + " x " + number(image.rows) +
               " pixels, but Columns and Rows say " + number(columns) + " x " + number(rows);
    if (image.components != samples)
        return std::string("the ") + kind + " image has " + number(image.components) +
               " components, but Samples per Pixel is " + number(samples);
    if (image.precision == 0 || image.precision > bitsAllocated)
        return std::string("the ") + kind + " image has " + number(image.precision) +
               " bits per sample, more than Bits Allocated " + number(bitsAllocated);
    return {};
}

// An RLE fragment's header: one segment per byte of a sample, offsets inside the fragment.
std::string rleFault(std::string_view b, std::uint32_t samples, std::uint32_t bitsAllocated)
{
    if (b.size() < 64)
        return "the RLE header is cut short";
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(b[at])) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8) |
               (std::uint32_t(std::uint8_t(b[at + 2])) << 16) | (std::uint32_t(std::uint8_t(b[at + 3])) << 24);
    };
    const std::uint32_t segments = u32(0);
    if (segments != samples * (bitsAllocated / 8))
        return "the RLE header has " + number(segments) + " segments, but the image needs " +
               number(samples * (bitsAllocated / 8));
    std::uint32_t previous = 63;
    for (std::uint32_t s = 0; s < segments; ++s) {
        const std::uint32_t offset = u32(4 + 4 * s);
        if (offset <= previous || (s == 0 && offset != 64))
            return "the RLE segment offsets are out of order";
        previous = offset;
    }
    return {};
}

}  // namespace

std::string decodeFaultMessage(const std::string& path, const std::string& fault)
{
    return "The pixel data of File [" + path + "] is refused: " + fault + ".";
}

std::string decodeFault(const StructureCheck& check)
{
    if (check.fileBytes > kMaxFileBytes)
        return "the file holds " + number(check.fileBytes) + " bytes, more than the loader's limit of " +
               number(kMaxFileBytes);
    return pixelModuleFault(check.pixels);
}

std::string pixelModuleFault(const PixelHeader& h)
{
    if (h.repeatedElement) {
        char tag[16];
        std::snprintf(tag, sizeof(tag), "(0028,%04X)", h.repeatedElement);
        return std::string(tag) + " appears twice";
    }
    // GDCM reads these through typed attributes that assert on another VR.
    static const std::pair<std::uint16_t, const char*> vrs[] = {
        {SamplesPerPixel, "US"}, {Photometric, "CS"}, {0x0006, "US"}, {NumberOfFrames, "IS"}, {Rows, "US"},
        {Columns, "US"}, {0x0030, "DS"}, {BitsAllocated, "US"}, {BitsStored, "US"}, {HighBit, "US"},
        {PixelRepresentation, "US"}, {RescaleIntercept, "DS"}, {RescaleSlope, "DS"}};
    for (const auto& [element, vr] : vrs) {
        const auto found = h.imageElements.find(element);
        if (found != h.imageElements.end() && !found->second.vr.empty() && found->second.vr != vr) {
            char tag[16];
            std::snprintf(tag, sizeof(tag), "(0028,%04X)", element);
            return std::string(tag) + " has the VR " + found->second.vr + ", not " + vr;
        }
    }

    const auto rows = h.us(Rows), columns = h.us(Columns), bits = h.us(BitsAllocated);
    if (!rows || !columns || *rows == 0 || *columns == 0)
        return "Rows or Columns is missing or 0";
    // Widths the decoder's pixel format knows; the series checks judge them further.
    if (!bits || (*bits != 8 && *bits != 16 && *bits != 24 && *bits != 32 && *bits != 64))
        return "Bits Allocated " + (bits ? number(*bits) : std::string("is missing and")) +
               " is not 8, 16, 24, 32 or 64";
    const std::uint32_t samples = h.us(SamplesPerPixel).value_or(1);
    if (samples != 1 && samples != 3 && samples != 4)
        return "Samples per Pixel is " + number(samples);
    if (const auto stored = h.us(BitsStored); stored && (*stored == 0 || *stored > *bits))
        return "Bits Stored " + number(*stored) + " does not fit Bits Allocated " + number(*bits);
    if (const auto high = h.us(HighBit); high && *high >= *bits)
        return "High Bit " + number(*high) + " does not fit Bits Allocated " + number(*bits);
    if (const auto representation = h.us(PixelRepresentation); representation && *representation > 1)
        return "Pixel Representation is " + number(*representation);

    for (const std::string& sopClass : h.sopClasses)
        if (isSequenceGeometryClass(sopClass))
            return "the SOP class " + sopClass + " keeps its geometry in sequences (an enhanced or multi-frame image)";

    const std::string photometric = h.text(Photometric).value_or("");
    if (!photometric.empty()) {
        const unsigned needed = samplesOf(photometric);
        if (needed == 0)
            return "Photometric Interpretation " + photometric + " is unknown";
        if (needed != samples)
            return "Photometric Interpretation " + photometric + " does not go with Samples per Pixel " +
                   number(samples);
        if (photometric == "PALETTE COLOR") {
            for (std::uint16_t e : {0x1101, 0x1102, 0x1103}) {
                const auto found = h.imageElements.find(e);
                if (found == h.imageElements.end() || found->second.length != 6)
                    return "a PALETTE COLOR image lacks its lookup table descriptors";
            }
            const bool plain = present(h, 0x1201) && present(h, 0x1202) && present(h, 0x1203);
            const bool segmented = present(h, 0x1221) && present(h, 0x1222) && present(h, 0x1223);
            if (!plain && !segmented)
                return "a PALETTE COLOR image lacks its lookup table data";
        }
    }
    const bool hasIntercept = h.imageElements.count(RescaleIntercept) > 0;
    const bool hasSlope = h.imageElements.count(RescaleSlope) > 0;
    if (hasIntercept || hasSlope) {
        if (!finiteDecimal(h, RescaleIntercept) || !finiteDecimal(h, RescaleSlope))
            return "Rescale Intercept and Rescale Slope are not both given as numbers";
    }

    std::uint64_t frames = 1;
    if (const auto value = h.text(NumberOfFrames); value && !value->empty()) {
        const std::vector<double> parsed = parseDecimals(*value, 1);
        if (parsed.empty() || !(parsed[0] >= 1.0) || !(parsed[0] <= 1.0e6))
            return "Number of Frames is " + *value;
        frames = static_cast<std::uint64_t>(parsed[0]);
    }
    const std::uint64_t frameBytes = std::uint64_t(*rows) * *columns * samples * (*bits / 8);
    if (frameBytes * frames > kMaxDecodedImageBytes)
        return "the image needs " + number(frameBytes * frames) + " bytes, more than the loader's limit of " +
               number(kMaxDecodedImageBytes);
    if (!h.hasPixelData || !h.encapsulated)
        return {};  // the decoder refuses a missing image; a short one is checked after parsing
    if (*bits != 8 && *bits != 16 && !(*bits == 32 && h.transferSyntax == "1.2.840.10008.1.2.5"))
        return "compressed pixels of Bits Allocated " + number(*bits) + " are not decoded";

    const std::string& syntax = h.transferSyntax;
    const std::string_view head = h.firstFragmentHead;
    if (head.empty())
        return "the compressed Pixel Data holds no fragment";
    const auto isOneOf = [&](std::initializer_list<const char*> uids) {
        for (const char* uid : uids)
            if (syntax == uid)
                return true;
        return false;
    };
    if (isOneOf({"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.57",
                 "1.2.840.10008.1.2.4.70"})) {
        const auto frame = jpegFrame(head, false);
        if (!frame)
            return "the JPEG stream has no readable frame header";
        if (frame->precision > 16)
            return "the JPEG stream has " + number(frame->precision) + " bits per sample";
        return codestreamFault(*frame, *rows, *columns, samples, *bits, "JPEG");
    }
    if (isOneOf({"1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81"})) {
        const auto frame = jpegFrame(head, true);
        if (!frame)
            return "the JPEG-LS stream has no readable frame header";
        return codestreamFault(*frame, *rows, *columns, samples, *bits, "JPEG-LS");
    }
    if (isOneOf({"1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91"})) {
        const auto size = jpeg2000Size(head);
        if (!size)
            return "the JPEG 2000 stream has no readable size segment";
        return codestreamFault(*size, *rows, *columns, samples, *bits, "JPEG 2000");
    }
    if (syntax == "1.2.840.10008.1.2.5")
        return rleFault(head, samples, *bits);
    return "the transfer syntax " + syntax + " is not one the loader decodes";
}

}  // namespace ZendralAlgorithm::dicom
