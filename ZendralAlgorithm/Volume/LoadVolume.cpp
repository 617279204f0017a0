#include "Volume/LoadVolume.h"

#include <gdcmByteValue.h>
#include <gdcmDataSet.h>
#include <gdcmImage.h>
#include <gdcmImageReader.h>
#include <gdcmPixelFormat.h>
#include <gdcmReader.h>
#include <gdcmTag.h>
#include <gdcmTrace.h>
#include <gdcmTransferSyntax.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>

#include "Device/ThreadPool.h"
#include "Utility/FileSystem.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

namespace {

const gdcm::Tag TagRows(0x0028, 0x0010);
const gdcm::Tag TagColumns(0x0028, 0x0011);
const gdcm::Tag TagBitsAllocated(0x0028, 0x0100);
const gdcm::Tag TagSliceThickness(0x0018, 0x0050);
const gdcm::Tag TagPixelSpacing(0x0028, 0x0030);
const gdcm::Tag TagSliceLocation(0x0020, 0x1041);
const gdcm::Tag TagImagePosition(0x0020, 0x0032);
const gdcm::Tag TagImageOrientation(0x0020, 0x0037);
const gdcm::Tag TagModality(0x0008, 0x0060);

std::string formatFloat(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

// ---------------------------------------------------------------------------
// Element type codes

int32_t elementTypeOf(gdcm::PixelFormat::ScalarType type)
{
    switch (type) {
    case gdcm::PixelFormat::INT8: return LoadVolume::Int8;
    case gdcm::PixelFormat::UINT8: return LoadVolume::Uint8;
    case gdcm::PixelFormat::INT16: return LoadVolume::Int16;
    case gdcm::PixelFormat::UINT16: return LoadVolume::Uint16;
    case gdcm::PixelFormat::INT32: return LoadVolume::Int32;
    case gdcm::PixelFormat::UINT32: return LoadVolume::Uint32;
    case gdcm::PixelFormat::FLOAT32: return LoadVolume::Float32;
    case gdcm::PixelFormat::FLOAT64: return LoadVolume::Float64;
    default: return LoadVolume::NoElementType;
    }
}

std::size_t elementBytes(int32_t code)
{
    switch (code) {
    case LoadVolume::Int8:
    case LoadVolume::Uint8: return 1;
    case LoadVolume::Int16:
    case LoadVolume::Uint16: return 2;
    case LoadVolume::Int32:
    case LoadVolume::Uint32:
    case LoadVolume::Float32: return 4;
    case LoadVolume::Float64: return 8;
    default: return 0;
    }
}

// Bits Allocated that an element type requires; 0 for no valid type.
uint16_t requiredBits(int32_t code)
{
    return static_cast<uint16_t>(elementBytes(code) * 8);
}

// ---------------------------------------------------------------------------
// Data elements

const gdcm::ByteValue* valueOf(const gdcm::DataSet& dataSet, const gdcm::Tag& tag)
{
    if (!dataSet.FindDataElement(tag))
        return nullptr;
    const gdcm::DataElement& element = dataSet.GetDataElement(tag);
    if (element.IsEmpty())
        return nullptr;
    return element.GetByteValue();
}

// First two bytes, little-endian.
std::optional<uint16_t> readUint16(const gdcm::DataSet& dataSet, const gdcm::Tag& tag)
{
    const gdcm::ByteValue* value = valueOf(dataSet, tag);
    if (!value || value->GetLength() < 2)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(value->GetPointer());
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Parses up to count decimals separated by one character each (DICOM's backslash);
// leading blanks and a plus sign are skipped as strtod would, but the parse does not
// depend on the process locale.
std::vector<double> parseDecimals(const gdcm::ByteValue* value, std::size_t count)
{
    std::vector<double> numbers;
    if (!value)
        return numbers;
    const char* p = value->GetPointer();
    const char* end = p + value->GetLength();
    while (numbers.size() < count && p < end) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v'))
            ++p;
        if (p < end && *p == '+')
            ++p;
        double number = 0.0;
        const auto [next, error] = std::from_chars(p, end, number);
        if (error != std::errc())
            break;
        numbers.push_back(number);
        p = next;
        while (p < end && *p == ' ')
            ++p;
        if (p < end)
            ++p;  // the separator
    }
    return numbers;
}

std::optional<double> readDecimal(const gdcm::DataSet& dataSet, const gdcm::Tag& tag)
{
    const std::vector<double> numbers = parseDecimals(valueOf(dataSet, tag), 1);
    if (numbers.empty())
        return std::nullopt;
    return numbers[0];
}

// Pixel Spacing: the distance between rows, then between columns; one value serves both.
std::optional<std::array<double, 2>> readPixelSpacing(const gdcm::DataSet& dataSet)
{
    const std::vector<double> numbers = parseDecimals(valueOf(dataSet, TagPixelSpacing), 2);
    if (numbers.empty())
        return std::nullopt;
    return std::array<double, 2>{numbers[0], numbers.size() > 1 ? numbers[1] : numbers[0]};
}

std::optional<Vector3d> readPosition(const gdcm::DataSet& dataSet)
{
    const std::vector<double> p = parseDecimals(valueOf(dataSet, TagImagePosition), 3);
    if (p.size() < 3 || !std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
        return std::nullopt;
    return Vector3d{p[0], p[1], p[2]};
}

std::optional<std::array<double, 6>> readOrientation(const gdcm::DataSet& dataSet)
{
    const std::vector<double> o = parseDecimals(valueOf(dataSet, TagImageOrientation), 6);
    if (o.size() < 6 || !std::all_of(o.begin(), o.end(), [](double v) { return std::isfinite(v); }))
        return std::nullopt;
    return std::array<double, 6>{o[0], o[1], o[2], o[3], o[4], o[5]};
}

std::string readText(const gdcm::DataSet& dataSet, const gdcm::Tag& tag)
{
    const gdcm::ByteValue* value = valueOf(dataSet, tag);
    if (!value)
        return {};
    std::string text(value->GetPointer(), value->GetLength());
    const auto blank = [](char c) { return c == ' ' || c == '\0'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), [&](char c) { return !blank(c); }));
    return text;
}

// Image Position (Patient) projected on the slice normal of Image Orientation (Patient).
std::optional<double> positionOnNormal(const std::optional<Vector3d>& position,
                                       const std::optional<std::array<double, 6>>& orientation)
{
    if (!position || !orientation)
        return std::nullopt;
    const std::array<double, 6>& o = *orientation;
    const Vector3d n = cross(Vector3d{o[0], o[1], o[2]}, Vector3d{o[3], o[4], o[5]});
    const double size = length(n);
    if (!(size > 0.0) || !std::isfinite(size))
        return std::nullopt;
    return dot(*position, n) / size;
}

// Orientations of one series agree to the precision scanners store them with.
bool sameOrientation(const std::array<double, 6>& a, const std::array<double, 6>& b)
{
    for (int i = 0; i < 6; ++i) {
        if (std::fabs(a[i] - b[i]) > 1.0e-3)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Truncation check. GDCM accepts a file cut inside its pixel data (the missing bytes
// read as zeros) and aborts on some cuts inside element headers, so the file's element
// structure is walked first: only element headers are read, values are skipped. Anything
// the walk does not understand is left to GDCM.

class StructureCheck {
public:
    enum class Result { Complete, Truncated, Unknown };

    explicit StructureCheck(const std::string& path) : m_file(path, std::ios::binary)
    {
        if (m_file) {
            m_file.seekg(0, std::ios::end);
            const std::streamoff size = m_file.tellg();
            m_size = size > 0 ? static_cast<uint64_t>(size) : 0;
        }
    }

    Result run()
    {
        if (!m_file)
            return Result::Unknown;
        unsigned char magic[4];
        if (!readAt(128, magic, 4) || std::memcmp(magic, "DICM", 4) != 0)
            return Result::Unknown;  // no preamble: GDCM's own guesswork decides
        uint64_t pos = 132;
        std::string syntax;
        const Result meta = walkMeta(pos, syntax);
        if (meta != Result::Complete)
            return meta;
        if (pos == m_size)
            return truncatedAt(pos + 8);  // a header without any data set
        if (syntax == "1.2.840.10008.1.2") {
            m_explicit = false;
        } else if (syntax == "1.2.840.10008.1.2.2") {
            m_bigEndian = true;
        } else if (syntax.empty() || syntax == "1.2.840.10008.1.2.1.99") {
            return Result::Unknown;  // guessed or deflated encoding
        }
        return walkDataSet(pos, false, m_explicit, 0);
    }

    uint64_t fileBytes() const { return m_size; }
    uint64_t neededBytes() const { return m_needed; }

private:
    static constexpr uint32_t Undefined = 0xFFFFFFFFu;

    bool readAt(uint64_t pos, unsigned char* bytes, std::size_t count)
    {
        if (pos > m_size || m_size - pos < count)
            return false;
        m_file.seekg(static_cast<std::streamoff>(pos));
        m_file.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count));
        return static_cast<std::size_t>(m_file.gcount()) == count;
    }

    Result truncatedAt(uint64_t needed)
    {
        m_needed = needed;
        return Result::Truncated;
    }

    uint16_t u16(const unsigned char* b, bool bigEndian) const
    {
        return bigEndian ? static_cast<uint16_t>((b[0] << 8) | b[1]) : static_cast<uint16_t>(b[0] | (b[1] << 8));
    }
    uint32_t u32(const unsigned char* b, bool bigEndian) const
    {
        return bigEndian ? (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]
                         : uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    }

    static bool isKnownVr(const char* vr, bool& longForm)
    {
        static const char* const shortForms[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO",
                                                 "LT", "PN", "SH", "SL", "SS", "ST", "TM", "UI", "UL", "US"};
        static const char* const longForms[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                                "SV", "UC", "UN", "UR", "UT", "UV"};
        for (const char* s : shortForms) {
            if (vr[0] == s[0] && vr[1] == s[1]) {
                longForm = false;
                return true;
            }
        }
        for (const char* s : longForms) {
            if (vr[0] == s[0] && vr[1] == s[1]) {
                longForm = true;
                return true;
            }
        }
        return false;
    }

    // The file meta group: explicit little-endian, ends at the first other group.
    Result walkMeta(uint64_t& pos, std::string& syntax)
    {
        for (;;) {
            unsigned char head[12];
            if (!readAt(pos, head, 2))
                return pos == m_size ? Result::Complete : truncatedAt(pos + 8);
            if (u16(head, false) != 0x0002)
                return Result::Complete;
            if (!readAt(pos, head, 8))
                return truncatedAt(pos + 8);
            const uint16_t element = u16(head + 2, false);
            bool longForm = false;
            if (!isKnownVr(reinterpret_cast<const char*>(head + 4), longForm))
                return Result::Unknown;
            uint64_t header = 8;
            uint32_t length = u16(head + 6, false);
            if (longForm) {
                if (!readAt(pos, head, 12))
                    return truncatedAt(pos + 12);
                header = 12;
                length = u32(head + 8, false);
                if (length == Undefined)
                    return Result::Unknown;
            }
            const uint64_t start = pos + header;
            if (start + length > m_size)
                return truncatedAt(start + length);
            if (element == 0x0010) {
                syntax.resize(length);
                if (length > 0 && !readAt(start, reinterpret_cast<unsigned char*>(syntax.data()), length))
                    return truncatedAt(start + length);
                while (!syntax.empty() && (syntax.back() == '\0' || syntax.back() == ' '))
                    syntax.pop_back();
            }
            pos = start + length;
        }
    }

    // Data elements up to the end of the file, or up to the item delimiter of an
    // undefined-length item.
    Result walkDataSet(uint64_t& pos, bool insideItem, bool explicitVr, int depth)
    {
        if (depth > 32)
            return Result::Unknown;
        for (;;) {
            if (pos == m_size)
                return insideItem ? truncatedAt(pos + 8) : Result::Complete;
            unsigned char head[12];
            if (!readAt(pos, head, 8))
                return truncatedAt(pos + 8);
            const uint16_t group = u16(head, m_bigEndian);
            const uint16_t element = u16(head + 2, m_bigEndian);
            if (group == 0xFFFE) {
                if (insideItem && element == 0xE00D) {
                    pos += 8;
                    return Result::Complete;
                }
                return Result::Unknown;
            }
            uint64_t header = 8;
            uint32_t length = 0;
            bool sequence = false;
            bool nestedExplicit = explicitVr;
            if (explicitVr) {
                const char* vr = reinterpret_cast<const char*>(head + 4);
                bool longForm = false;
                if (!isKnownVr(vr, longForm))
                    return Result::Unknown;
                length = u16(head + 6, m_bigEndian);
                if (longForm) {
                    if (!readAt(pos, head, 12))
                        return truncatedAt(pos + 12);
                    header = 12;
                    length = u32(head + 8, m_bigEndian);
                }
                sequence = vr[0] == 'S' && vr[1] == 'Q';
                if (vr[0] == 'U' && vr[1] == 'N') {
                    sequence = true;  // undefined-length UN holds implicit items
                    nestedExplicit = false;
                }
            } else {
                length = u32(head + 4, m_bigEndian);
                sequence = true;
            }
            pos += header;
            if (length == Undefined) {
                Result result = Result::Unknown;
                if (group == 0x7FE0 && element == 0x0010)
                    result = walkItems(pos, true, explicitVr, depth + 1);
                else if (sequence)
                    result = walkItems(pos, false, nestedExplicit, depth + 1);
                if (result != Result::Complete)
                    return result;
            } else {
                if (pos + length > m_size)
                    return truncatedAt(pos + length);
                pos += length;
            }
        }
    }

    // Items up to the sequence delimiter: a sequence's items (one of undefined length
    // holds a nested data set), or encapsulated pixel data's fragments (defined
    // lengths only).
    Result walkItems(uint64_t& pos, bool fragments, bool explicitVr, int depth)
    {
        for (;;) {
            unsigned char head[8];
            if (!readAt(pos, head, 8))
                return truncatedAt(pos + 8);
            const uint16_t group = u16(head, m_bigEndian);
            const uint16_t element = u16(head + 2, m_bigEndian);
            const uint32_t length = u32(head + 4, m_bigEndian);
            pos += 8;
            if (group != 0xFFFE)
                return Result::Unknown;
            if (element == 0xE0DD)
                return Result::Complete;
            if (element != 0xE000 || (fragments && length == Undefined))
                return Result::Unknown;
            if (length == Undefined) {
                const Result result = walkDataSet(pos, true, explicitVr, depth + 1);
                if (result != Result::Complete)
                    return result;
            } else {
                if (pos + length > m_size)
                    return truncatedAt(pos + length);
                pos += length;
            }
        }
    }

    std::ifstream m_file;
    uint64_t m_size = 0;
    uint64_t m_needed = 0;
    bool m_explicit = true;
    bool m_bigEndian = false;
};

std::string truncatedMessage(const std::string& path, uint64_t fileBytes, uint64_t neededBytes)
{
    return "The dicom File [" + path + "] is truncated: it holds " + std::to_string(fileBytes) +
           " bytes, but its data elements need " + std::to_string(neededBytes) + " bytes.";
}

// ---------------------------------------------------------------------------
// Pixel decoding

// GDCM's decoder aborts on data whose Bits Stored is below Bits Allocated unless the
// elements are 16 bits wide, and cleans 16-bit elements through a stream one value at a
// time; uncompressed single-sample data is therefore unpacked here.
bool gdcmCleansBits(const gdcm::PixelFormat& format)
{
    return format.GetBitsAllocated() == 16 || format.GetBitsAllocated() == format.GetBitsStored();
}

// Keeps the low Bits Stored bits, sign-extended for signed data. High Bit is taken as
// Bits Stored − 1, as GDCM's reader does.
template <class Unsigned>
void unpackStoredBits(unsigned char* bytes, std::size_t count, unsigned bitsStored, bool isSigned)
{
    constexpr unsigned width = sizeof(Unsigned) * 8;
    if (bitsStored == 0 || bitsStored > width)
        bitsStored = width;
    if (bitsStored == width)
        return;  // the stored values are the elements
    const Unsigned mask = bitsStored == width ? Unsigned(~Unsigned(0)) : Unsigned((Unsigned(1) << bitsStored) - 1);
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char* at = bytes + i * sizeof(Unsigned);
        Unsigned value;
        std::memcpy(&value, at, sizeof(Unsigned));
        value &= mask;
        if (isSigned && bitsStored < width && ((value >> (bitsStored - 1)) & 1u))
            value = Unsigned(value | Unsigned(~mask));
        std::memcpy(at, &value, sizeof(Unsigned));
    }
}

template <class T>
void convertSlice(const unsigned char* source, std::size_t count, double slope, double intercept, float* target)
{
    for (std::size_t i = 0; i < count; ++i) {
        T value;
        std::memcpy(&value, source + i * sizeof(T), sizeof(T));
        target[i] = static_cast<float>(static_cast<double>(value) * slope + intercept);
    }
}

// 8- and 16-bit elements: every possible value is converted once, in double precision,
// and each voxel looks its value up (the same float as converting it on its own).
template <class T>
std::vector<float> conversionTable(double slope, double intercept)
{
    using Index = std::make_unsigned_t<T>;
    std::vector<float> table(std::size_t(std::numeric_limits<Index>::max()) + 1);
    for (int64_t v = std::numeric_limits<T>::min(); v <= std::numeric_limits<T>::max(); ++v)
        table[static_cast<Index>(static_cast<T>(v))] = static_cast<float>(static_cast<double>(v) * slope + intercept);
    return table;
}

template <class T>
void convertByTable(const unsigned char* source, std::size_t count, const float* table, float* target)
{
    using Index = std::make_unsigned_t<T>;
    for (std::size_t i = 0; i < count; ++i) {
        Index value;
        std::memcpy(&value, source + i * sizeof(T), sizeof(T));
        target[i] = table[value];
    }
}

std::vector<float> conversionTable(int32_t code, double slope, double intercept)
{
    switch (code) {
    case LoadVolume::Int8: return conversionTable<int8_t>(slope, intercept);
    case LoadVolume::Uint8: return conversionTable<uint8_t>(slope, intercept);
    case LoadVolume::Int16: return conversionTable<int16_t>(slope, intercept);
    case LoadVolume::Uint16: return conversionTable<uint16_t>(slope, intercept);
    default: return {};
    }
}

void convertSlice(int32_t code, const unsigned char* source, std::size_t count, double slope, double intercept,
                  const std::vector<float>& table, float* target)
{
    switch (code) {
    case LoadVolume::Int8:
    case LoadVolume::Uint8: convertByTable<uint8_t>(source, count, table.data(), target); break;
    case LoadVolume::Int16:
    case LoadVolume::Uint16: convertByTable<uint16_t>(source, count, table.data(), target); break;
    case LoadVolume::Int32: convertSlice<int32_t>(source, count, slope, intercept, target); break;
    case LoadVolume::Uint32: convertSlice<uint32_t>(source, count, slope, intercept, target); break;
    case LoadVolume::Float32: convertSlice<float>(source, count, slope, intercept, target); break;
    case LoadVolume::Float64: convertSlice<double>(source, count, slope, intercept, target); break;
    default: break;
    }
}

void silenceGdcm()
{
    // Every fault is reported by the loader's own line; GDCM's multi-line traces on
    // standard error would only repeat it.
    static std::once_flag once;
    std::call_once(once, [] {
        gdcm::Trace::SetDebug(false);
        gdcm::Trace::SetWarning(false);
        gdcm::Trace::SetError(false);
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// One file of the series, read and decoded on a worker thread. The checks against the
// series (which need the previous file's values) run afterwards in file order.

struct LoadVolume::FileResult {
    bool truncated = false;
    uint64_t fileBytes = 0;
    uint64_t neededBytes = 0;

    bool readable = false;  // GDCM parsed the data set
    std::optional<uint16_t> rows, columns, bits;
    std::optional<double> thickness;
    std::optional<std::array<double, 2>> pixelSpacing;
    std::optional<double> sliceLocation;
    std::optional<Vector3d> position;
    std::optional<std::array<double, 6>> orientation;

    bool imageReadable = false;
    int32_t elementType = NoElementType;
    double slope = 1.0;
    double intercept = 0.0;

    bool shortPixelData = false;
    uint64_t pixelBytes = 0;
    uint64_t neededPixelBytes = 0;
    bool decoded = false;
    bool outOfMemory = false;
    std::unique_ptr<unsigned char[]> slice;

    void readHeader(const gdcm::DataSet& dataSet)
    {
        rows = readUint16(dataSet, TagRows);
        columns = readUint16(dataSet, TagColumns);
        bits = readUint16(dataSet, TagBitsAllocated);
        thickness = readDecimal(dataSet, TagSliceThickness);
        pixelSpacing = readPixelSpacing(dataSet);
        sliceLocation = readDecimal(dataSet, TagSliceLocation);
        position = readPosition(dataSet);
        orientation = readOrientation(dataSet);
    }

    // sliceBytes: X·Y elements of the series' element type.
    void read(const std::string& path, int32_t seriesType, std::size_t sliceBytes)
    {
        StructureCheck structure(path);
        if (structure.run() == StructureCheck::Result::Truncated) {
            truncated = true;
            fileBytes = structure.fileBytes();
            neededBytes = structure.neededBytes();
            return;
        }

        gdcm::ImageReader imageReader;
        imageReader.SetFileName(path.c_str());
        try {
            imageReadable = imageReader.Read();
        } catch (...) {
            imageReadable = false;
        }
        if (!imageReadable) {
            // Tell an unparsable file from one without a readable image.
            gdcm::Reader reader;
            reader.SetFileName(path.c_str());
            try {
                readable = reader.Read();
            } catch (...) {
                readable = false;
            }
            if (readable)
                readHeader(reader.GetFile().GetDataSet());
            return;
        }
        readable = true;
        readHeader(imageReader.GetFile().GetDataSet());

        const gdcm::Image& image = imageReader.GetImage();
        elementType = elementTypeOf(image.GetPixelFormat().GetScalarType());
        slope = image.GetSlope();
        intercept = image.GetIntercept();
        if (elementType == NoElementType || elementType != seriesType)
            return;
        decode(image, sliceBytes);
    }

    void decode(const gdcm::Image& image, std::size_t sliceBytes)
    {
        const std::size_t bufferBytes = image.GetBufferLength();
        const bool encapsulated = image.GetTransferSyntax().IsEncapsulated();
        const gdcm::ByteValue* stored = image.GetDataElement().GetByteValue();
        // Uncompressed pixel data shorter than the image would be read past its end by
        // GDCM's decoder; a decoded image smaller than one slice cannot fill it.
        if (!encapsulated) {
            const std::size_t storedBytes = stored ? static_cast<std::size_t>(stored->GetLength()) : 0;
            if (storedBytes < bufferBytes || storedBytes < sliceBytes) {
                shortPixelData = true;
                pixelBytes = storedBytes;
                neededPixelBytes = std::max(bufferBytes, sliceBytes);
                return;
            }
        }
        if (bufferBytes < sliceBytes) {
            shortPixelData = true;
            pixelBytes = bufferBytes;
            neededPixelBytes = sliceBytes;
            return;
        }

        slice.reset(new (std::nothrow) unsigned char[sliceBytes]);
        if (!slice) {
            outOfMemory = true;
            return;
        }
        const gdcm::PixelFormat& format = image.GetPixelFormat();
        const uint16_t bitsAllocated = format.GetBitsAllocated();
        try {
            if (!encapsulated && stored && format.GetSamplesPerPixel() == 1 &&
                (bitsAllocated == 8 || bitsAllocated == 16 || bitsAllocated == 32))
                decoded = unpack(image, *stored, sliceBytes);
            else if (gdcmCleansBits(format))
                decoded = decodeWithGdcm(image, bufferBytes, sliceBytes);
        } catch (...) {
            decoded = false;
        }
        if (!decoded)
            slice.reset();
    }

    bool decodeWithGdcm(const gdcm::Image& image, std::size_t bufferBytes, std::size_t sliceBytes)
    {
        if (bufferBytes == sliceBytes)
            return image.GetBuffer(reinterpret_cast<char*>(slice.get()));
        // Colour, multi-frame or padded images: only the first slice is kept.
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[bufferBytes]);
        if (!buffer) {
            outOfMemory = true;
            return false;
        }
        if (!image.GetBuffer(buffer.get()))
            return false;
        std::memcpy(slice.get(), buffer.get(), sliceBytes);
        return true;
    }

    // Uncompressed single-sample data: the stored bytes of the first frame with the bits
    // outside Bits Stored cleared. GDCM's reader has already put big-endian pixel data into
    // the machine's byte order.
    bool unpack(const gdcm::Image& image, const gdcm::ByteValue& stored, std::size_t sliceBytes)
    {
        const gdcm::PixelFormat& format = image.GetPixelFormat();
        std::memcpy(slice.get(), stored.GetPointer(), sliceBytes);
        const bool isSigned = format.GetPixelRepresentation() == 1;
        const unsigned bitsStored = format.GetBitsStored();
        switch (format.GetBitsAllocated()) {
        case 8: unpackStoredBits<uint8_t>(slice.get(), sliceBytes, bitsStored, isSigned); return true;
        case 16: unpackStoredBits<uint16_t>(slice.get(), sliceBytes / 2, bitsStored, isSigned); return true;
        case 32: unpackStoredBits<uint32_t>(slice.get(), sliceBytes / 4, bitsStored, isSigned); return true;
        default: return false;
        }
    }
};

// ---------------------------------------------------------------------------

LoadVolume::LoadVolume()
{
    ZLOG_INFO("Create LoadVolume Object");
}

LoadVolume::~LoadVolume()
{
    ZLOG_INFO("Destroy LoadVolume Object");
}

bool LoadVolume::load(const std::string& folder)
{
    silenceGdcm();

    std::vector<std::string> files;
    if (listFiles(folder, files, ".dcm", false) == 0) {
        ZLOG_ERROR("No dcm files found");
        return false;
    }

    ZLOG_INFO("Loading Dicoms - Determine the overall information");
    if (!readOverallInformation(files.front()))
        return false;

    ZLOG_INFO("Checking information of Dicoms");
    if (!checkOverallInformation())
        return false;

    if (!readSlices(files))
        return false;

    ZLOG_INFO("Loading Dicoms - sort and convert to Float format");
    return sortAndConvert();
}

bool LoadVolume::readOverallInformation(const std::string& firstFile)
{
    StructureCheck structure(firstFile);
    gdcm::Reader reader;
    reader.SetFileName(firstFile.c_str());
    bool readable = false;
    if (structure.run() == StructureCheck::Result::Truncated) {
        ZLOG_ERROR(truncatedMessage(firstFile, structure.fileBytes(), structure.neededBytes()));
    } else {
        try {
            readable = reader.Read();
        } catch (...) {
            readable = false;
        }
    }
    if (!readable) {
        ZLOG_ERROR("The first image was read incorrectly and the overall information cannot be determined.");
        return false;
    }

    const gdcm::DataSet& dataSet = reader.GetFile().GetDataSet();
    resolution[1] = readUint16(dataSet, TagRows).value_or(0);
    resolution[0] = readUint16(dataSet, TagColumns).value_or(0);
    if (const auto thickness = readDecimal(dataSet, TagSliceThickness))
        spacing[2] = static_cast<float>(*thickness);
    // Pixel Spacing gives the row spacing first: the distance along y, then along x.
    if (const auto pixelSpacing = readPixelSpacing(dataSet)) {
        spacing[0] = static_cast<float>((*pixelSpacing)[1]);
        spacing[1] = static_cast<float>((*pixelSpacing)[0]);
    }
    referenceBits = readUint16(dataSet, TagBitsAllocated).value_or(0);
    // The per-file checks compare with these, not with the spacing that the
    // zero-spacing fallback may replace.
    referenceThickness = spacing[2];
    referencePixelSpacing = {spacing[1], spacing[0]};
    orientation = readOrientation(dataSet);
    info.modality = readText(dataSet, TagModality);

    gdcm::ImageReader imageReader;
    imageReader.SetFileName(firstFile.c_str());
    bool imageReadable = false;
    try {
        imageReadable = imageReader.Read();
    } catch (...) {
        imageReadable = false;
    }
    if (!imageReadable) {
        ZLOG_ERROR("Unable to read image data from File [" + firstFile + "].");
        return false;
    }
    elementType = elementTypeOf(imageReader.GetImage().GetPixelFormat().GetScalarType());
    if (elementType == NoElementType)
        ZLOG_ERROR("Unknown image format.");
    return true;
}

bool LoadVolume::checkOverallInformation()
{
    if (resolution[0] == 0 || resolution[1] == 0) {
        ZLOG_ERROR("The width or height of the image cannot be 0.");
        return false;
    }
    if (spacing[0] == 0.0f || spacing[1] == 0.0f || spacing[2] == 0.0f) {
        ZLOG_WARNING("The spacing of the image cannot be 0.");
        spacing = {0.5f, 0.5f, 0.5f};
    }
    if (elementType == NoElementType || referenceBits != requiredBits(elementType)) {
        ZLOG_ERROR("The image data format is inconsistent with the number of digits.");
        return false;
    }
    return true;
}

bool LoadVolume::readSlices(const std::vector<std::string>& files)
{
    ZLOG_INFO("Loading Dicoms - Counting the number of legitimate images");

    const std::size_t sliceElements = std::size_t(resolution[0]) * std::size_t(resolution[1]);
    const std::size_t sliceBytes = sliceElements * elementBytes(elementType);

    // Reading and decoding dominate the load; every file is independent.
    std::vector<FileResult> results(files.size());
    zdl::hostThreadPool().parallelFor(files.size(), [&](std::size_t i) {
        try {
            results[i].read(files[i], elementType, sliceBytes);
        } catch (const std::bad_alloc&) {
            results[i].outOfMemory = true;
        } catch (...) {
            results[i] = FileResult();  // reported as an unreadable file
        }
    });

    // The checks in file order; a missing element keeps the previous file's value.
    uint16_t rows = static_cast<uint16_t>(resolution[1]);
    uint16_t columns = static_cast<uint16_t>(resolution[0]);
    uint16_t bits = referenceBits;
    double thickness = referenceThickness;
    std::array<double, 2> pixelSpacing{referencePixelSpacing[0], referencePixelSpacing[1]};
    std::optional<std::array<double, 6>> sliceOrientation = orientation;
    std::vector<std::size_t> accepted;
    bool outOfMemory = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        FileResult& file = results[i];
        const std::string& path = files[i];
        if (file.truncated) {
            ZLOG_ERROR(truncatedMessage(path, file.fileBytes, file.neededBytes));
            continue;
        }
        if (!file.readable) {
            ZLOG_ERROR("Cannot read dicom File [" + path + "].");
            continue;
        }
        rows = file.rows.value_or(rows);
        columns = file.columns.value_or(columns);
        bits = file.bits.value_or(bits);
        thickness = file.thickness.value_or(thickness);
        pixelSpacing = file.pixelSpacing.value_or(pixelSpacing);
        if (file.orientation)
            sliceOrientation = file.orientation;
        if (rows != resolution[1]) {
            ZLOG_ERROR("The height of the image sequence is inconsistent in File [" + path + "].");
            continue;
        }
        if (columns != resolution[0]) {
            ZLOG_ERROR("The width of the image sequence is inconsistent in File [" + path + "].");
            continue;
        }
        // Compared as the stored float: a value like 0.7 has no exact float and would
        // otherwise differ from itself.
        if (static_cast<float>(thickness) != referenceThickness)
            ZLOG_ERROR("The slice spacing of the image sequence is inconsistent in File [" + path + "].");
        if (static_cast<float>(pixelSpacing[0]) != referencePixelSpacing[0] ||
            static_cast<float>(pixelSpacing[1]) != referencePixelSpacing[1])
            ZLOG_ERROR("The pixel spacing of the image sequence is inconsistent in File [" + path + "].");
        // A slice in another plane cannot join the stack.
        if (orientation && sliceOrientation && !sameOrientation(*orientation, *sliceOrientation)) {
            ZLOG_ERROR("The image orientation of the image sequence is inconsistent in File [" + path + "].");
            continue;
        }
        if (bits != referenceBits) {
            ZLOG_ERROR("The bits perPixel of the image sequence is inconsistent in File [" + path + "].");
            continue;
        }
        if (!file.imageReadable) {
            ZLOG_ERROR("Unable to read image data from File [" + path + "].");
            continue;
        }
        if (file.elementType == NoElementType) {
            ZLOG_ERROR("Unknown pixel data type in File [" + path + "].");
            continue;
        }
        if (file.elementType != elementType) {
            ZLOG_ERROR("The value representation is inconsistent in File [" + path + "].");
            continue;
        }
        if (file.shortPixelData) {
            ZLOG_ERROR("The pixel data of File [" + path + "] holds " + std::to_string(file.pixelBytes) +
                       " bytes, but the image needs " + std::to_string(file.neededPixelBytes) + " bytes.");
            continue;
        }
        if (file.outOfMemory) {
            outOfMemory = true;
            continue;
        }
        if (!file.decoded) {
            ZLOG_ERROR("Unable to read image data from File [" + path + "].");
            continue;
        }
        accepted.push_back(i);
    }

    if (accepted.empty() && !outOfMemory) {
        ZLOG_ERROR("No suitable DCM images to load");
        return false;
    }
    resolution[2] = static_cast<int32_t>(accepted.size());
    const VolumeResolution size{uint32_t(resolution[0]), uint32_t(resolution[1]), uint32_t(resolution[2])};
    if (outOfMemory || exceedsMaxVolumeSize(size)) {
        ZLOG_ERROR("Unable to request sufficient amount of memory!");
        return false;
    }

    ZLOG_INFO("Loading Dicoms - Loading images' data");
    dcmFileVec.clear();
    dcmFileVec.reserve(accepted.size());
    rawSlices.reserve(accepted.size());
    for (std::size_t k = 0; k < accepted.size(); ++k) {
        FileResult& file = results[accepted[k]];
        if (k == 0) {
            slope = file.slope;
            intercept = file.intercept;
        } else {
            if (file.slope != slope)
                ZLOG_WARNING("The slop of the image sequence is inconsistent");
            if (file.intercept != intercept)
                ZLOG_WARNING("The intercept of the image sequence is inconsistent");
        }
        DcmFile record;
        record.data = file.slice.get();
        record.slope = file.slope;
        record.intercept = file.intercept;
        record.position = file.position;
        const std::optional<double> onNormal = positionOnNormal(file.position, orientation);
        if (file.sliceLocation) {
            record.location = *file.sliceLocation;
            record.keySource = KeySource::SliceLocation;
        } else if (onNormal) {
            record.location = *onNormal;
            record.keySource = KeySource::ImagePosition;
        }
        rawSlices.push_back(std::move(file.slice));
        dcmFileVec.push_back(record);
    }
    if (slope == 0.0)
        slope = 1.0;

    // A slice without any position keeps its place after the slice before it in file order.
    const auto firstKeyed = std::find_if(dcmFileVec.begin(), dcmFileVec.end(),
                                         [](const DcmFile& f) { return f.keySource != KeySource::FileOrder; });
    const double leadingKey = firstKeyed != dcmFileVec.end() ? firstKeyed->location : 0.0;
    for (std::size_t k = 0; k < dcmFileVec.size(); ++k) {
        if (dcmFileVec[k].keySource == KeySource::FileOrder)
            dcmFileVec[k].location = k == 0 || dcmFileVec.begin() + k < firstKeyed ? leadingKey
                                                                                  : dcmFileVec[k - 1].location;
    }
    return true;
}

bool LoadVolume::sortAndConvert()
{
    std::stable_sort(dcmFileVec.begin(), dcmFileVec.end(),
                     [](const DcmFile& a, const DcmFile& b) { return a.location < b.location; });
    const std::size_t depth = std::size_t(resolution[2]);
    for (std::size_t k = 0; k < depth; ++k) {
        if (k >= dcmFileVec.size() || !dcmFileVec[k].data) {
            ZLOG_ERROR("The data pointer in dcmFileVec[" + std::to_string(k) + "] is a nullptr.");
            return false;
        }
    }

    std::vector<std::optional<Vector3d>> positions;
    for (const DcmFile& record : dcmFileVec)
        positions.push_back(record.position);
    const StackPlan plan = planStack(orientation, positions);
    if (!convert(plan.order))
        return false;
    if (plan.frame.known)
        placeByPositions(plan);
    else
        useSlicePositionsForSpacing();

    for (DcmFile& record : dcmFileVec)
        record.data = nullptr;
    rawSlices.clear();
    return volume != nullptr;
}

// The sorted slices named by slices, converted to floats in that order.
bool LoadVolume::convert(const std::vector<std::size_t>& slices)
{
    const std::size_t sliceElements = std::size_t(resolution[0]) * std::size_t(resolution[1]);
    volume.reset(new (std::nothrow) float[sliceElements * slices.size()]);
    if (!volume) {
        ZLOG_ERROR("Unable to request sufficient amount of memory!");
        return false;
    }
    const std::vector<float> table = conversionTable(elementType, slope, intercept);
    zdl::hostThreadPool().parallelFor(slices.size(), [&](std::size_t k) {
        convertSlice(elementType, dcmFileVec[slices[k]].data, sliceElements, slope, intercept, table,
                     volume.get() + k * sliceElements);
    });
    resolution[2] = static_cast<int32_t>(slices.size());
    return true;
}

// Image Position and Orientation place the slices: the grid's frame, the distance between
// slices and, for unequal gaps, a regular grid resampled along the stack.
void LoadVolume::placeByPositions(const StackPlan& plan)
{
    info.frame = plan.frame;
    if (plan.reordered)
        ZLOG_WARNING("The slice locations do not follow the slice positions; the slices are stacked by Image "
                     "Position (Patient).");
    if (plan.duplicates > 0)
        ZLOG_WARNING(std::to_string(plan.duplicates) +
                     " slices lie at the position of another slice and are left out.");
    if (plan.tiltDegrees > 0.0)
        ZLOG_WARNING("The slices are sheared by a gantry tilt of " + formatFloat(plan.tiltDegrees) +
                     " degrees; the volume's placement corrects the tilt.");
    if (plan.order.size() < 2)
        return;

    const double thickness = spacing[2];
    spacing[2] = static_cast<float>(plan.sliceSpacing);
    if (plan.resampled) {
        const std::string gaps = "smallest " + formatFloat(plan.smallestGap) + " mm, largest " +
                                 formatFloat(plan.largestGap) + " mm";
        const std::string regular = formatFloat(plan.sliceSpacing) + " mm";
        if (plan.missingSlices > 0)
            ZLOG_WARNING("The series misses " + std::to_string(plan.missingSlices) + " slices (gaps " + gaps +
                         "); the slices are resampled to a regular spacing of " + regular +
                         " and the missing ones are interpolated.");
        else
            ZLOG_WARNING("The slice positions have unequal gaps (" + gaps +
                         "); the slices are resampled to a regular spacing of " + regular + ".");
        resample(plan);
        return;
    }
    if (std::fabs(plan.sliceSpacing - thickness) > 0.01 * std::fabs(thickness))
        ZLOG_WARNING("The slice positions are " + formatFloat(plan.sliceSpacing) +
                     " apart, but the slice thickness is " + formatFloat(thickness) +
                     "; the position distance is used as the z spacing.");
}

void LoadVolume::resample(const StackPlan& plan)
{
    const std::size_t sliceElements = std::size_t(resolution[0]) * std::size_t(resolution[1]);
    const std::size_t slices = plan.gridSlices();
    std::unique_ptr<float[]> grid(new (std::nothrow) float[sliceElements * slices]);
    if (!grid) {
        ZLOG_ERROR("Unable to request sufficient amount of memory!");
        volume.reset();
        return;
    }
    const float* source = volume.get();
    zdl::hostThreadPool().parallelFor(slices, [&](std::size_t m) {
        blendStack(plan, sliceElements, m, [&](std::size_t k) { return source + k * sliceElements; }, grid.get());
    });
    volume = std::move(grid);
    resolution[2] = static_cast<int32_t>(slices);
}

void LoadVolume::useSlicePositionsForSpacing()
{
    // Overlapping or gapped reconstructions: the slice thickness is not the distance
    // between slices, and the positions are what places the slices in space.
    if (dcmFileVec.size() < 2)
        return;
    const KeySource source = dcmFileVec.front().keySource;
    if (source == KeySource::FileOrder)
        return;
    for (const DcmFile& record : dcmFileVec) {
        if (record.keySource != source)
            return;
    }
    const double distance =
        (dcmFileVec.back().location - dcmFileVec.front().location) / double(dcmFileVec.size() - 1);
    const double thickness = spacing[2];
    if (!(distance > 0.0) || !std::isfinite(distance))
        return;
    if (std::fabs(distance - thickness) <= 0.01 * std::fabs(thickness))
        return;
    ZLOG_WARNING("The slice positions are " + formatFloat(distance) + " apart, but the slice thickness is " +
                 formatFloat(thickness) + "; the position distance is used as the z spacing.");
    spacing[2] = static_cast<float>(distance);
}

bool LoadVolume::handOver(bool loaded, VolumeResolution& outResolution, std::array<float, 3>& outSpacing,
                          std::unique_ptr<float[]>& data, DicomSeriesInfo* outInfo)
{
    if (!loaded || resolution[0] == 0 || resolution[1] == 0 || resolution[2] == 0)
        return false;
    if (!volume) {
        ZLOG_ERROR("Nullptr exists!");
        return false;
    }
    // The volume itself changes hands: a copy would hold the series twice at the peak.
    outResolution = {uint32_t(resolution[0]), uint32_t(resolution[1]), uint32_t(resolution[2])};
    outSpacing = spacing;
    data = std::move(volume);
    if (outInfo)
        *outInfo = info;
    return true;
}

bool loadDicomSeries(const std::string& folder, VolumeResolution& resolution, std::array<float, 3>& spacing,
                     std::unique_ptr<float[]>& data, DicomSeriesInfo* info)
{
    LoadVolume loader;
    const bool loaded = loader.load(folder);
    return loader.handOver(loaded, resolution, spacing, data, info);
}

}  // namespace ZendralAlgorithm
