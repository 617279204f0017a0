/*
 * Checks a DICOM file's pixel module, and the head of its first compressed fragment, before GDCM
 * decodes it. Each check returns a short fault phrase, or an empty string when the data passes.
 * decodeFault tests the file size first and then calls pixelModuleFault. That function runs its
 * checks in a fixed order: header and VR checks, geometry and bit widths, SOP class and
 * photometric rules, size limits, and then a check of the codestream chosen by transfer syntax.
 * The JPEG, JPEG-LS, JPEG 2000 and RLE parsers report what the stream says of its image, and
 * codestreamFault compares that with Rows, Columns, Samples per Pixel and Bits Allocated.
 * decodeFaultMessage turns a fault phrase into a full sentence.
 */
#include "Volume/DicomPixelCheck.h"

#include <cmath>
#include <cstdio>
#include <utility>
#include <optional>
#include <string_view>

#include <gdcmDict.h>
#include <gdcmDicts.h>
#include <gdcmGlobal.h>
#include <gdcmVR.h>

#include "Volume/DicomValues.h"

namespace ZendralAlgorithm::dicom {

namespace {

// Element numbers within group 0028. h.us, h.text and imageElements take the bare element, while
// the VR table below ORs in 0x00280000 to build full tags.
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

// Decimal text for fault messages. It takes 64 bits so that byte counts and 8-bit marker values
// print through the same call.
std::string number(std::uint64_t value)
{
    return std::to_string(value);
}

// The samples per pixel a photometric interpretation needs; 0 for an unknown one.
unsigned samplesOf(const std::string& photometric)
{
    // rfind at position 0 is a prefix test, so every name starting with YBR_ counts as three
    // samples.
    if (photometric == "MONOCHROME1" || photometric == "MONOCHROME2" || photometric == "PALETTE COLOR")
        return 1;
    if (photometric == "RGB" || photometric.rfind("YBR_", 0) == 0 || photometric == "HSV")
        return 3;
    if (photometric == "ARGB" || photometric == "CMYK")
        return 4;
    return 0;
}

// An element that is listed but has a zero value length counts as absent.
bool present(const PixelHeader& h, std::uint16_t element)
{
    const auto found = h.imageElements.find(element);
    return found != h.imageElements.end() && found->second.length > 0;
}

// A decimal value that is there and finite.
bool finiteDecimal(const PixelHeader& h, std::uint16_t element)
{
    // An absent element, text with no parsable number, NaN and infinity all give false.
    const auto value = h.text(element);
    if (!value)
        return false;
    const std::vector<double> numbers = parseDecimals(*value, 1);
    return !numbers.empty() && std::isfinite(numbers[0]);
}

// Returns 32 bits so that bigEndian32 can shift the result left by 16 without losing bits. The
// caller must keep at + 1 inside b. For example, bytes 01 02 give 0x0102.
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

// The markers of a JPEG (SOF0–SOF15 but DHT, JPG and DAC) or JPEG-LS (SOF55) stream up to
// its first scan. GDCM asserts on any warning the IJG decoder gives while reading them, so
// they are read as strictly: nothing between markers but fill bytes, a JFIF version 1, an
// Adobe colour transform the decoder knows.
struct JpegHeader {
    std::optional<CodestreamImage> frame;
    std::uint8_t frameMarker = 0;
    std::string fault;
};

// Parsing starts after the two-byte start-of-image marker. Each step reads a marker and its
// length. It stops with a fault, or returns at the first scan marker (0xDA). An empty fault
// therefore implies that frame is set.
JpegHeader jpegHeader(std::string_view b, bool lossless)
{
    JpegHeader header;
    if (b.size() < 4 || std::uint8_t(b[0]) != 0xFF || std::uint8_t(b[1]) != 0xD8) {
        header.fault = "does not start with a start-of-image marker";
        return header;
    }
    std::size_t at = 2;
    for (;;) {
        // A marker and its length take four bytes. A stream whose scan lies beyond the fragment
        // head is refused, because the remainder cannot be seen.
        if (at + 4 > b.size()) {
            header.fault = "has no scan in its first fragment";
            return header;
        }
        if (std::uint8_t(b[at]) != 0xFF) {
            header.fault = "has stray bytes between its markers";
            return header;
        }
        const std::uint8_t marker = std::uint8_t(b[at + 1]);
        // Steps over a single byte, so the following 0xFF is tried as the start of the marker.
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // The length counts its own two bytes but not the marker. For example, at = 2 with a
        // length of 0x0010 gives a 14-byte segment at offset 6, and the next marker is at 20.
        const std::uint32_t length = bigEndian16(b, at + 2);
        // Refused markers: a second start-of-image, end-of-image, restart markers, 0x01, a length
        // below 2, and any segment running past the buffer.
        if (marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01 || length < 2 ||
            at + 2 + length > b.size()) {
            header.fault = "has a damaged marker before its first scan";
            return header;
        }
        const std::string_view segment = b.substr(at + 4, length - 2);
        const bool frame = lossless ? marker == 0xF7
                                    : (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                                       marker != 0xCC);
        if (frame) {
            // A second frame header is refused, as is one too short for its six fixed bytes.
            if (header.frame || segment.size() < 6) {
                header.fault = "has a damaged frame header";
                return header;
            }
            CodestreamImage image;
            // Frame header layout: precision byte, 16-bit rows, 16-bit columns, component count.
            image.precision = std::uint8_t(segment[0]);
            image.rows = bigEndian16(segment, 1);
            image.columns = bigEndian16(segment, 3);
            image.components = std::uint8_t(segment[5]);
            header.frame = image;
            header.frameMarker = marker;
        }
        // Only an APP0 segment long enough for the identifier and the version byte is judged.
        // Shorter ones pass.
        if (marker == 0xE0 && segment.size() >= 6 && segment.substr(0, 5) == std::string_view("JFIF\0", 5) &&
            std::uint8_t(segment[5]) != 1) {
            header.fault = "has JFIF version " + number(std::uint8_t(segment[5]));
            return header;
        }
        // Byte 11 of an Adobe APP14 segment is the colour transform. Only 0 and 1 pass.
        if (marker == 0xEE && segment.size() >= 12 && segment.substr(0, 5) == "Adobe" && std::uint8_t(segment[11]) > 1) {
            header.fault = "has the Adobe colour transform " + number(std::uint8_t(segment[11]));
            return header;
        }
        if (marker == 0xDA) {
            if (!header.frame)
                header.fault = "has a scan before its frame header";
            return header;
        }
        at += 2 + length;
    }
}

// The SIZ segment of a JPEG 2000 codestream (bare, or in a JP2 file's boxes).
std::optional<CodestreamImage> jpeg2000Size(std::string_view b)
{
    // Searches for SOC directly followed by SIZ, so any JP2 boxes before them are skipped
    // unparsed. The bound covers the 4 marker bytes, 38 fixed SIZ bytes (Lsiz through Csiz) and
    // one 3-byte component entry.
    const std::size_t soc = b.find(std::string_view("\xFF\x4F\xFF\x51", 4));
    if (soc == std::string_view::npos || soc + 4 + 38 + 3 > b.size())
        return std::nullopt;
    const std::size_t siz = soc + 4;  // Lsiz
    CodestreamImage image;
    // Offsets are counted from Lsiz, so Xsiz is at +4 and Csiz at +36. For example, Xsiz 512 with
    // XOsiz 0 gives 512 columns.
    const std::uint32_t xsiz = bigEndian32(b, siz + 4), ysiz = bigEndian32(b, siz + 8);
    const std::uint32_t xosiz = bigEndian32(b, siz + 12), yosiz = bigEndian32(b, siz + 16);
    if (xosiz > xsiz || yosiz > ysiz)
        return std::nullopt;
    image.columns = xsiz - xosiz;
    image.rows = ysiz - yosiz;
    image.components = bigEndian16(b, siz + 36);
    // Refuses zero components, or component entries that do not all fit in the buffer.
    if (image.components == 0 || siz + 38 + 3 * image.components > b.size())
        return std::nullopt;
    for (std::uint32_t c = 0; c < image.components; ++c) {
        // The low seven bits of Ssiz hold the bit depth minus one, and the top bit is the sign.
        // For example, 0x8F gives 16. The largest depth over all components is kept.
        const std::uint32_t precision = (std::uint8_t(b[siz + 38 + 3 * c]) & 0x7Fu) + 1u;
        image.precision = precision > image.precision ? precision : image.precision;
        if (std::uint8_t(b[siz + 39 + 3 * c]) != 1 || std::uint8_t(b[siz + 40 + 3 * c]) != 1)
            return std::nullopt;  // subsampled components: not one sample per pixel each
    }
    return image;
}

// GDCM walks a JPEG 2000 fragment by its own lengths before decoding: a JP2 file's boxes up
// to the codestream box, then the codestream's marker segments up to SOD, with no check that
// a length stays inside the fragment (it then reads past its buffer). The same walk here,
// over the first `head` bytes of a fragment of `fragmentBytes`; what lies beyond the head
// cannot be seen and passes.
std::string jpeg2000WalkFault(std::string_view head, std::uint64_t fragmentBytes)
{
    // at and end are offsets in the whole fragment, while seen() tests against the visible head.
    // When a read would leave the head, the walk passes, unless the bytes it needs would also lie
    // past end. For example, in a 100-byte head of a 90-byte fragment, reading a box header at 88
    // is a fault.
    static constexpr char kJp2Signature[13] = "\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A";
    std::uint64_t at = 0, end = fragmentBytes;
    const auto seen = [&](std::uint64_t bytes) { return at + bytes <= head.size(); };
    // GDCM compares the signature with its terminating zero: 13 bytes.
    if (head.size() >= sizeof(kJp2Signature) && head.compare(0, sizeof(kJp2Signature),
                                                             std::string_view(kJp2Signature, sizeof(kJp2Signature))) == 0) {
        for (;;) {
            if (!seen(8))
                return at + 8 > end ? "the JP2 file has no codestream box" : std::string();
            std::uint64_t length = bigEndian32(head, at);
            const std::uint32_t type = bigEndian32(head, at + 4);
            std::uint64_t header = 8;
            // A length of 1 means a 64-bit length follows the type, making the header 16 bytes.
            if (length == 1) {
                if (!seen(16))
                    return at + 16 > end ? "the JP2 file ends inside a box header" : std::string();
                length = (std::uint64_t(bigEndian32(head, at + 8)) << 32) | bigEndian32(head, at + 12);
                header = 16;
            } else if (length == 0 && type == 0x6A703263) {
                length = end - at;  // the codestream box runs to the end
            }
            if (length < header || length > end - at)
                return "a JP2 box length runs outside the image";
            // Entering the codestream box narrows end to the box's end, so the marker walk is
            // bounded by the box and not by the fragment.
            if (type == 0x6A703263) {
                end = at + length;
                at += header;
                break;
            }
            at += length;
        }
    }
    for (;;) {
        if (!seen(2))
            return {};
        const std::uint32_t marker = bigEndian16(head, at);
        at += 2;
        // Markers without a length field are skipped two bytes at a time.
        const bool noLength = (marker >= 0xFF30 && marker <= 0xFF3F) || marker == 0xFF4F || marker == 0xFF93 ||
                              marker == 0xFFD9 || marker == 0xFF92;
        if (noLength) {
            if (marker == 0xFF93)
                return {};  // SOD: the header ends
            continue;
        }
        if (!seen(2))
            return {};
        const std::uint32_t length = bigEndian16(head, at);
        at += 2;
        // length is at least 2 after this test, so length - 2 cannot wrap.
        if (length < 2)
            return {};  // GDCM stops here
        // COD needs 10 bytes, because the test after it reads offsets 4 and 9 of the segment.
        if (length - 2 > end - at || (marker == 0xFF52 && end - at < 10))
            return "a JPEG 2000 marker segment runs outside the image";
        // COD: GDCM's walk goes on only past a reversible transform with a known colour one.
        if (marker == 0xFF52 && (!seen(10) || std::uint8_t(head[at + 4]) > 1 || std::uint8_t(head[at + 9]) != 1))
            return {};
        at += length - 2;
    }
}

// Images whose geometry GDCM takes from functional-group or region sequences, asserting
// on anything it does not find whole there: enhanced and legacy-converted classes,
// ophthalmic tomography, nuclear medicine and ultrasound multi-frame. A series of
// single-slice files never needs them.
bool isSequenceGeometryClass(const std::string& sopClass)
{
    // Each entry is compared as a whole string.
    static const char* const classes[] = {
        "1.2.840.10008.5.1.4.1.1.2.1",    "1.2.840.10008.5.1.4.1.1.2.2",    "1.2.840.10008.5.1.4.1.1.4.1",
        "1.2.840.10008.5.1.4.1.1.4.3",    "1.2.840.10008.5.1.4.1.1.4.4",    "1.2.840.10008.5.1.4.1.1.128.1",
        "1.2.840.10008.5.1.4.1.1.130",    "1.2.840.10008.5.1.4.1.1.13.1.1", "1.2.840.10008.5.1.4.1.1.13.1.2",
        "1.2.840.10008.5.1.4.1.1.13.1.3", "1.2.840.10008.5.1.4.1.1.13.1.4", "1.2.840.10008.5.1.4.1.1.13.1.5",
        "1.2.840.10008.5.1.4.1.1.66.4",   "1.2.840.10008.5.1.4.1.1.14.1",   "1.2.840.10008.5.1.4.1.1.14.2",
        "1.2.840.10008.5.1.4.1.1.30",     "1.2.840.10008.5.1.4.1.1.6.2",    "1.2.840.10008.5.1.4.1.1.77.1.6",
        "1.2.840.10008.5.1.4.1.1.12.1.1", "1.2.840.10008.5.1.4.1.1.12.2.1", "1.2.840.10008.5.1.4.1.1.3.1",
        "1.2.840.10008.5.1.4.1.1.77.1.5.4", "1.2.840.10008.5.1.4.1.1.20",
    };
    for (const char* uid : classes)
        if (sopClass == uid)
            return true;
    return false;
}

// The first mismatch is reported, in the order size, components, precision. For example, a 12-bit
// codestream passes with Bits Allocated 16 but fails with 8.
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
    // The header is sixteen little-endian 32-bit words: a segment count, then offsets. The count
    // must equal samples times bytes per sample. For example, 8-bit RGB needs 3 segments and
    // 16-bit monochrome needs 2.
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
    // Starting at 63 and requiring 64 for segment 0 places the first segment right after the
    // header. Each later offset must be strictly greater than the one before.
    std::uint32_t previous = 63;
    for (std::uint32_t s = 0; s < segments; ++s) {
        const std::uint32_t offset = u32(4 + 4 * s);
        if (offset <= previous || (s == 0 && offset != 64))
            return "the RLE segment offsets are out of order";
        previous = offset;
    }
    return {};
}

std::string tagText(std::uint32_t tag)
{
    char text[16];
    // Formats as (GGGG,EEEE) in hexadecimal. Eleven characters plus the terminator fit in the
    // buffer.
    std::snprintf(text, sizeof(text), "(%04X,%04X)", unsigned(tag >> 16), unsigned(tag & 0xFFFFu));
    return text;
}

// GDCM's typed attributes take their VR from its public dictionary and assert when the
// file's VR is not compatible with it.
std::string typedVrFault(const PixelHeader& h)
{
    // Skips tags that the public dictionary does not know (INVALID), and returns the first
    // incompatible pair it meets.
    const gdcm::Dict& dictionary = gdcm::Global::GetInstance().GetDicts().GetPublicDict();
    for (const auto& [tag, written] : h.typedElementVrs) {
        if (written.empty())
            continue;  // implicit VR: GDCM takes the dictionary's
        const gdcm::Tag gdcmTag(std::uint16_t(tag >> 16), std::uint16_t(tag & 0xFFFFu));
        const gdcm::VR expected = dictionary.GetDictEntry(gdcmTag).GetVR();
        const gdcm::VR actual = gdcm::VR::GetVRType(written.c_str());
        if (expected == gdcm::VR::INVALID || expected.Compatible(actual))
            continue;
        return tagText(tag) + " has the VR " + written + ", not " + gdcm::VR::GetVRString(expected);
    }
    return {};
}

}  // namespace

std::string decodeFaultMessage(const std::string& path, const std::string& fault)
{
    // For example, the path a.dcm with the fault "Samples per Pixel is 2" gives "The pixel data of
    // File [a.dcm] is refused: Samples per Pixel is 2."
    return "The pixel data of File [" + path + "] is refused: " + fault + ".";
}

std::string decodeFault(const StructureCheck& check)
{
    // The size limit is checked before any header content.
    if (check.fileBytes > kMaxFileBytes)
        return "the file holds " + number(check.fileBytes) + " bytes, more than the loader's limit of " +
               number(kMaxFileBytes);
    return pixelModuleFault(check.pixels);
}

std::string pixelModuleFault(const PixelHeader& h)
{
    // An absent Recognition Code passes. A present one must begin with either prefix.
    if (h.recognitionCode && h.recognitionCode->rfind("ACR-NEMA", 0) != 0 && h.recognitionCode->rfind("ACRNEMA", 0) != 0)
        return "the Recognition Code (0008,0010) is neither empty nor ACR-NEMA";
    if (h.repeatedTag)
        return tagText(h.repeatedTag) + " appears twice";
    if (const std::string fault = typedVrFault(h); !fault.empty())
        return fault;
    // GDCM reads these through typed attributes that assert on another VR.
    static const std::pair<std::uint16_t, const char*> vrs[] = {
        {SamplesPerPixel, "US"}, {Photometric, "CS"}, {0x0006, "US"}, {NumberOfFrames, "IS"}, {Rows, "US"},
        {Columns, "US"}, {0x0030, "DS"}, {BitsAllocated, "US"}, {BitsStored, "US"}, {HighBit, "US"},
        {PixelRepresentation, "US"}, {RescaleIntercept, "DS"}, {RescaleSlope, "DS"}};
    // Stricter than typedVrFault: an explicit VR must match this exact string, not merely be
    // compatible. Implicit VR entries pass.
    for (const auto& [element, vr] : vrs) {
        const auto found = h.typedElementVrs.find(0x00280000u | element);
        if (found != h.typedElementVrs.end() && !found->second.empty() && found->second != vr)
            return tagText(found->first) + " has the VR " + found->second + ", not " + vr;
    }

    // Rows and Columns must both be present and nonzero.
    const auto rows = h.us(Rows), columns = h.us(Columns), bits = h.us(BitsAllocated);
    if (!rows || !columns || *rows == 0 || *columns == 0)
        return "Rows or Columns is missing or 0";
    // Widths the decoder's pixel format knows; the series checks judge them further.
    if (!bits || (*bits != 8 && *bits != 16 && *bits != 24 && *bits != 32 && *bits != 64))
        return "Bits Allocated " + (bits ? number(*bits) : std::string("is missing and")) +
               " is not 8, 16, 24, 32 or 64";
    // An absent Samples per Pixel is taken as 1.
    const std::uint32_t samples = h.us(SamplesPerPixel).value_or(1);
    if (samples != 1 && samples != 3 && samples != 4)
        return "Samples per Pixel is " + number(samples);
    // Bits Stored, High Bit, Pixel Representation and Planar Configuration are judged only when
    // present. For example, High Bit 16 fails with Bits Allocated 16, and 15 passes.
    if (const auto stored = h.us(BitsStored); stored && (*stored == 0 || *stored > *bits))
        return "Bits Stored " + number(*stored) + " does not fit Bits Allocated " + number(*bits);
    if (const auto high = h.us(HighBit); high && *high >= *bits)
        return "High Bit " + number(*high) + " does not fit Bits Allocated " + number(*bits);
    if (const auto representation = h.us(PixelRepresentation); representation && *representation > 1)
        return "Pixel Representation is " + number(*representation);
    if (const auto planar = h.us(0x0006); planar && *planar > 1)
        return "Planar Configuration is " + number(*planar);

    for (const std::string& sopClass : h.sopClasses)
        if (isSequenceGeometryClass(sopClass))
            return "the SOP class " + sopClass + " keeps its geometry in sequences (an enhanced or multi-frame image)";

    // An absent or empty Photometric Interpretation skips the photometric and palette checks.
    const std::string photometric = h.text(Photometric).value_or("");
    if (!photometric.empty()) {
        const unsigned needed = samplesOf(photometric);
        if (needed == 0)
            return "Photometric Interpretation " + photometric + " is unknown";
        if (needed != samples)
            return "Photometric Interpretation " + photometric + " does not go with Samples per Pixel " +
                   number(samples);
        if (photometric == "PALETTE COLOR") {
            // Each palette descriptor must be exactly six bytes long. The lookup data must be
            // either all three plain tables or all three segmented ones.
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
    // If either rescale element is present, both must parse. A lone slope fails because
    // finiteDecimal is false for the missing intercept.
    if (hasIntercept || hasSlope) {
        if (!finiteDecimal(h, RescaleIntercept) || !finiteDecimal(h, RescaleSlope))
            return "Rescale Intercept and Rescale Slope are not both given as numbers";
    }

    std::uint64_t frames = 1;
    if (const auto value = h.text(NumberOfFrames); value && !value->empty()) {
        const std::vector<double> parsed = parseDecimals(*value, 1);
        // The negated comparisons also reject NaN. The cast truncates, so 2.7 becomes 2 frames.
        if (parsed.empty() || !(parsed[0] >= 1.0) || !(parsed[0] <= 1.0e6))
            return "Number of Frames is " + *value;
        frames = static_cast<std::uint64_t>(parsed[0]);
    }
    // For example, 512 x 512 x 1 sample x 2 bytes gives 524288 bytes per frame. With rows and
    // columns at most 65535, at most 4 samples, at most 8 bytes and at most 1e6 frames, the
    // product stays below 2^64.
    const std::uint64_t frameBytes = std::uint64_t(*rows) * *columns * samples * (*bits / 8);
    if (frameBytes * frames > kMaxDecodedImageBytes)
        return "the image needs " + number(frameBytes * frames) + " bytes, more than the loader's limit of " +
               number(kMaxDecodedImageBytes);
    // Native, uncompressed pixel data ends the checks here.
    if (!h.hasPixelData || !h.encapsulated)
        return {};  // the decoder refuses a missing image; a short one is checked after parsing
    // Bits Allocated 32 is allowed only under the syntax that routes to rleFault below.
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
    // An empty fault from jpegHeader guarantees that header.frame is set, so the dereference below
    // is sound.
    if (isOneOf({"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.57",
                 "1.2.840.10008.1.2.4.70"})) {
        const JpegHeader header = jpegHeader(head, false);
        if (!header.fault.empty())
            return "the JPEG stream " + header.fault;
        const CodestreamImage& frame = *header.frame;
        // The frame types and precisions each syntax's decoder reads; the others end in
        // GDCM's assertions.
        const bool losslessSyntax = syntax == "1.2.840.10008.1.2.4.57" || syntax == "1.2.840.10008.1.2.4.70";
        const bool baseline = syntax == "1.2.840.10008.1.2.4.50";
        // The lossless syntaxes need SOF3 with 2 to 16 bits. The others need SOF0 or SOF1 with 8
        // bits, and 12 bits also pass except under the baseline syntax. For example, SOF1 at 12
        // bits passes under .51 but fails under .50. In the message, the marker minus 0xC0 gives
        // the SOF number.
        const bool fits = losslessSyntax ? header.frameMarker == 0xC3 && frame.precision >= 2 && frame.precision <= 16
                                         : (header.frameMarker == 0xC0 || header.frameMarker == 0xC1) &&
                                               (frame.precision == 8 || (!baseline && frame.precision == 12));
        if (!fits)
            return "the JPEG stream's frame (SOF" + number(header.frameMarker - 0xC0u) + ", " +
                   number(frame.precision) + " bits) does not belong to the transfer syntax " + syntax;
        if (frame.components != 1 && frame.components != 3)
            return "the JPEG stream has " + number(frame.components) + " components";
        return codestreamFault(frame, *rows, *columns, samples, *bits, "JPEG");
    }
    if (isOneOf({"1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81"})) {
        // Here only marker 0xF7 counts as a frame, and precision is bounded only by
        // codestreamFault.
        const JpegHeader header = jpegHeader(head, true);
        if (!header.fault.empty())
            return "the JPEG-LS stream " + header.fault;
        return codestreamFault(*header.frame, *rows, *columns, samples, *bits, "JPEG-LS");
    }
    if (isOneOf({"1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91"})) {
        // The SIZ segment is found first, then the box and marker walk runs over the same head.
        const auto size = jpeg2000Size(head);
        if (!size)
            return "the JPEG 2000 stream has no readable size segment";
        if (const std::string fault = jpeg2000WalkFault(head, h.firstFragmentBytes); !fault.empty())
            return fault;
        return codestreamFault(*size, *rows, *columns, samples, *bits, "JPEG 2000");
    }
    if (syntax == "1.2.840.10008.1.2.5")
        return rleFault(head, samples, *bits);
    // Any encapsulated syntax not matched above is refused.
    return "the transfer syntax " + syntax + " is not one the loader decodes";
}

}  // namespace ZendralAlgorithm::dicom
