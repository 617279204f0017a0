/*
 * Walks a DICOM file's element structure, read from a file or from memory, and sorts it as
 * complete, truncated, or not followable, reading only element headers and a few short values.
 * StructureWalk reads all bytes through a ByteSource. run checks the "DICM" marker, walks the file
 * meta group to learn the transfer syntax, then walks the main data set, with walkDataSet and
 * walkItems calling each other for sequences, items and pixel fragments. On the way it fills a
 * PixelHeader with group-0028 values, SOP classes, typed-group VRs and pixel-data sizes. walk
 * packs the outcome into a StructureCheck, whose PixelHeader is kept only when the walk completes.
 */
#include "Volume/DicomStructure.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace ZendralAlgorithm::dicom {

namespace {

using std::uint16_t;
using std::uint32_t;
using std::uint64_t;

// Where the walk reads its bytes.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // count bytes at pos, all inside the source.
    virtual bool read(uint64_t pos, unsigned char* bytes, std::size_t count) = 0;
};

// Measures the file's size once, when opened, by seeking to its end; if the file cannot be opened,
// open() is false and the size stays 0.
class FileSource : public ByteSource {
public:
    explicit FileSource(const std::string& path) : m_file(path, std::ios::binary)
    {
        if (m_file) {
            m_file.seekg(0, std::ios::end);
            const std::streamoff size = m_file.tellg();
            // tellg gives -1 on failure, so a negative offset becomes a size of 0.
            m_size = size > 0 ? static_cast<uint64_t>(size) : 0;
        }
    }
    bool open() const { return static_cast<bool>(m_file); }
    uint64_t size() const override { return m_size; }
    bool read(uint64_t pos, unsigned char* bytes, std::size_t count) override
    {
        m_file.seekg(static_cast<std::streamoff>(pos));
        m_file.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count));
        // A read succeeds only if exactly count bytes arrived, so a short read reports failure
        // rather than partly filled bytes.
        return static_cast<std::size_t>(m_file.gcount()) == count;
    }

private:
    std::ifstream m_file;
    uint64_t m_size = 0;
};

// Copies without any bounds check; it relies on StructureWalk::readAt having already checked pos
// and count against size().
class BufferSource : public ByteSource {
public:
    explicit BufferSource(std::span<const unsigned char> bytes) : m_bytes(bytes) {}
    uint64_t size() const override { return m_bytes.size(); }
    bool read(uint64_t pos, unsigned char* bytes, std::size_t count) override
    {
        std::memcpy(bytes, m_bytes.data() + pos, count);
        return true;
    }

private:
    std::span<const unsigned char> m_bytes;
};

// Sets the byte order and VR form from the transfer syntax, then walks the elements. It stops at
// the first element that is truncated or that it cannot follow. m_needed holds the byte count a
// truncation needs.
class StructureWalk {
public:
    using Result = StructureCheck::Result;

    explicit StructureWalk(ByteSource& source) : m_source(source), m_size(source.size()) {}

    Result run()
    {
        unsigned char magic[4];
        if (!readAt(128, magic, 4) || std::memcmp(magic, "DICM", 4) != 0)
            return Result::Unknown;  // no preamble: not a file the loader hands on
        // Data starts at 132: the 128-byte preamble plus the 4-byte marker.
        uint64_t pos = 132;
        std::string syntax;
        const Result meta = walkMeta(pos, syntax);
        if (meta != Result::Complete)
            return meta;
        if (pos == m_size)
            return truncatedAt(pos + 8);  // a header without any data set
        // Implicit VR Little Endian clears m_explicit and Explicit VR Big Endian sets m_bigEndian.
        // Any other named syntax, including compressed ones, keeps the default of explicit VR
        // little endian.
        if (syntax == "1.2.840.10008.1.2") {
            m_explicit = false;
        } else if (syntax == "1.2.840.10008.1.2.2") {
            m_bigEndian = true;
        } else if (syntax.empty() || syntax == "1.2.840.10008.1.2.1.99") {
            return Result::Unknown;  // guessed or deflated encoding
        }
        m_pixels.transferSyntax = syntax;
        m_pixels.bigEndian = m_bigEndian;
        // The main data set runs from just after the meta group to the file's end, at depth 0 and
        // without a delimiter.
        return walkDataSet(pos, m_size, false, m_explicit, 0);
    }

    uint64_t neededBytes() const { return m_needed; }
    PixelHeader& pixels() { return m_pixels; }

private:
    // The DICOM undefined-length marker; such values end at a delimiter, not at a counted length.
    static constexpr uint32_t Undefined = 0xFFFFFFFFu;

    bool readAt(uint64_t pos, unsigned char* bytes, std::size_t count)
    {
        // Written as a subtraction so that pos + count cannot overflow; a read that starts past
        // the end or runs beyond it fails before the source is touched.
        if (pos > m_size || m_size - pos < count)
            return false;
        return m_source.read(pos, bytes, count);
    }

    Result truncatedAt(uint64_t needed)
    {
        // The only place m_needed is set; the number becomes StructureCheck::neededBytes.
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

    // Short-form VRs have a 2-byte length and an 8-byte header. Long-form VRs have 2 reserved
    // bytes and a 4-byte length, giving a 12-byte header. Any VR not listed makes the caller
    // return Unknown.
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
            // GDCM asserts on a sequence in the meta group.
            if (head[4] == 'S' && head[5] == 'Q')
                return Result::Unknown;
            uint64_t header = 8;
            uint32_t length = u16(head + 6, false);
            if (longForm) {
                // The 8 bytes read so far are read again as 12 to reach the 4-byte length.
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
            // (0002,0002), the media storage SOP class. recordSopClass has already set m_needed
            // when it fails, so Truncated is returned directly.
            if (element == 0x0002 && !recordSopClass(start, length))
                return Result::Truncated;
            if (element == 0x0010) {
                syntax.resize(length);
                if (length > 0 && !readAt(start, reinterpret_cast<unsigned char*>(syntax.data()), length))
                    return truncatedAt(start + length);
                // UID values are padded to an even length with NUL or space; the padding is
                // stripped before run compares the syntax.
                while (!syntax.empty() && (syntax.back() == '\0' || syntax.back() == ' '))
                    syntax.pop_back();
            }
            pos = start + length;
        }
    }

    // What running past `end` means: the file's end is a truncation; the end of an
    // enclosing value is a damaged length.
    Result overrun(uint64_t needed, uint64_t end)
    {
        // Only the file's end counts as truncation; running past a sequence's or item's own length
        // means that length is damaged.
        return end == m_size ? truncatedAt(needed) : Result::Unknown;
    }

    // Whether the defined-length value at pos holds items (it starts with an item tag):
    // how GDCM reads a sequence whose VR it has to guess.
    bool startsWithItem(uint64_t pos, uint32_t length)
    {
        unsigned char head[4];
        // A value shorter than an 8-byte item header cannot hold an item. The tag is compared in
        // the file's byte order.
        return length >= 8 && readAt(pos, head, 4) && u16(head, m_bigEndian) == 0xFFFE &&
               u16(head + 2, m_bigEndian) == 0xE000;
    }

    // Data elements up to `end`, or, when delimited, up to the item delimiter of an
    // undefined-length item.
    Result walkDataSet(uint64_t& pos, uint64_t end, bool delimited, bool explicitVr, int depth)
    {
        // Depth grows by one in walkDataSet and again in walkItems, so each nesting level adds 2:
        // items nested 16 levels deep pass, and the 17th is refused.
        if (depth > 32)
            return Result::Unknown;
        for (;;) {
            if (pos == end)
                return delimited ? overrun(pos + 8, end) : Result::Complete;
            unsigned char head[12];
            if (pos + 8 > end || !readAt(pos, head, 8))
                return overrun(pos + 8, end);
            const uint16_t group = u16(head, m_bigEndian);
            const uint16_t element = u16(head + 2, m_bigEndian);
            if (group == 0xFFFE) {
                // A delimiter's length is 0: GDCM would size a value by any other.
                if (delimited && element == 0xE00D && u32(head + 4, m_bigEndian) == 0) {
                    pos += 8;
                    return Result::Complete;
                }
                return Result::Unknown;
            }
            uint64_t header = 8;
            uint32_t length = 0;
            bool sequence = false;
            // In implicit VR files no VR is written, so sequences can only be recognised by their
            // contents or delimiters.
            bool guessed = !explicitVr;  // a VR GDCM takes from its dictionary
            bool nestedExplicit = explicitVr;
            if (explicitVr) {
                const char* vr = reinterpret_cast<const char*>(head + 4);
                bool longForm = false;
                if (!isKnownVr(vr, longForm))
                    return Result::Unknown;
                length = u16(head + 6, m_bigEndian);
                if (longForm) {
                    if (pos + 12 > end || !readAt(pos, head, 12))
                        return overrun(pos + 12, end);
                    header = 12;
                    length = u32(head + 8, m_bigEndian);
                }
                sequence = vr[0] == 'S' && vr[1] == 'Q';
                // GDCM asserts on Pixel Data read as a sequence.
                if (sequence && group == 0x7FE0 && element == 0x0010)
                    return Result::Unknown;
                if (vr[0] == 'U' && vr[1] == 'N') {
                    guessed = true;  // UN may hold implicit items
                    nestedExplicit = false;
                }
            } else {
                length = u32(head + 4, m_bigEndian);
            }
            pos += header;
            // Only elements of the main data set are recorded; those inside sequences or items are
            // not.
            const bool topLevel = depth == 0 && !delimited && end == m_size;
            // Undefined-length group-0028 elements are not recorded.
            if (topLevel && group == 0x0028 && length != Undefined) {
                if (!recordImageElement(element, pos, length))
                    return Result::Truncated;
            }
            if (topLevel && isTypedGroup(group)) {
                const uint32_t tag = (uint32_t(group) << 16) | element;
                // Implicit VR files record an empty VR string.
                const std::string vr = explicitVr ? std::string(reinterpret_cast<const char*>(head + 4), 2) : "";
                // The first occurrence stays in the map; each later duplicate overwrites
                // repeatedTag, so it holds the last repeated tag.
                if (!m_pixels.typedElementVrs.emplace(tag, vr).second)
                    m_pixels.repeatedTag = tag;
            }
            if (topLevel && group == 0x0008 && element == 0x0016 && !recordSopClass(pos, length))
                return Result::Truncated;
            if (topLevel && group == 0x5200 && (element == 0x9229 || element == 0x9230))
                m_pixels.functionalGroupTags.push_back(pos - header);
            if (topLevel && group == 0x0008 && element == 0x0010 && !recordRecognitionCode(pos, length, sequence))
                return Result::Truncated;
            if (topLevel && group == 0x7FE0 && element == 0x0010) {
                m_pixels.hasPixelData = true;
                // Undefined length means fragments follow; their lengths are added to
                // pixelDataBytes by walkItems.
                m_pixels.encapsulated = length == Undefined;
                m_pixels.pixelDataBytes = length == Undefined ? 0 : length;
            }
            // An undefined-length value is followed only as encapsulated pixel data, a sequence,
            // or a guessed VR. Any other element leaves result as Unknown and ends the walk.
            if (length == Undefined) {
                Result result = Result::Unknown;
                // Encapsulated pixel data is OB or OW; GDCM asserts on any other VR.
                const bool fragmentVr = !explicitVr || (head[4] == 'O' && (head[5] == 'B' || head[5] == 'W'));
                if (group == 0x7FE0 && element == 0x0010 && fragmentVr)
                    result = walkItems(pos, end, true, true, explicitVr, depth + 1, topLevel);
                else if (sequence || guessed)
                    result = walkItems(pos, end, true, false, nestedExplicit, depth + 1);
                if (result != Result::Complete)
                    return result;
                // pos is already past the sequence delimiter, so the loop resumes with the next
                // element.
                continue;
            }
            if (pos + length > end)
                return overrun(pos + length, end);
            const bool pixels = group == 0x7FE0 && element == 0x0010;
            // Pixel data is never read as items. A guessed or UN value is walked as items only if
            // it starts with an item tag; otherwise its bytes are skipped.
            if (!pixels && (sequence || (guessed && startsWithItem(pos, length)))) {
                // The items must fill the sequence's length exactly.
                const uint64_t sequenceEnd = pos + length;
                const Result result = walkItems(pos, sequenceEnd, false, false, nestedExplicit, depth + 1);
                if (result != Result::Complete)
                    return result;
                if (pos != sequenceEnd)
                    return Result::Unknown;
                continue;
            }
            pos += length;
        }
    }

    // Items up to `end` (a defined-length sequence) or, when delimited, up to the
    // sequence delimiter: a sequence's items, each a nested data set, or encapsulated
    // pixel data's fragments (defined lengths only).
    Result walkItems(uint64_t& pos, uint64_t end, bool delimited, bool fragments, bool explicitVr, int depth,
                     bool imagePixels = false)
    {
        // Counts items so that fragment 0, the basic offset table, can be told apart from the
        // image fragments.
        for (int item = 0;; ++item) {
            // A defined-length sequence is complete only when its items end exactly at its length.
            if (!delimited && pos == end)
                return Result::Complete;
            unsigned char head[8];
            if (pos + 8 > end || !readAt(pos, head, 8))
                return overrun(pos + 8, end);
            const uint16_t group = u16(head, m_bigEndian);
            const uint16_t element = u16(head + 2, m_bigEndian);
            const uint32_t length = u32(head + 4, m_bigEndian);
            pos += 8;
            if (group != 0xFFFE)
                return Result::Unknown;
            // The sequence delimiter, with length 0, is accepted only where a delimiter is
            // expected.
            if (element == 0xE0DD)
                return delimited && length == 0 ? Result::Complete : Result::Unknown;
            // Fragments must have defined lengths; an undefined-length item is accepted only in a
            // sequence.
            if (element != 0xE000 || (fragments && length == Undefined))
                return Result::Unknown;
            if (length == Undefined) {
                // An undefined-length item runs to its item delimiter, checked against the
                // enclosing end.
                const Result result = walkDataSet(pos, end, true, explicitVr, depth + 1);
                if (result != Result::Complete)
                    return result;
                continue;
            }
            if (pos + length > end)
                return overrun(pos + length, end);
            if (fragments) {
                // The image's fragments after the offset table; the first one's head holds
                // the codestream's own header.
                if (imagePixels && item > 0) {
                    m_pixels.pixelDataBytes += length;
                    if (item == 1) {
                        m_pixels.firstFragmentBytes = length;
                        m_pixels.firstFragmentHead.resize(std::min<uint64_t>(length, kFragmentHead));
                        if (!readAt(pos, reinterpret_cast<unsigned char*>(m_pixels.firstFragmentHead.data()),
                                    m_pixels.firstFragmentHead.size()))
                            return truncatedAt(pos + length);
                    }
                }
                pos += length;
                continue;
            }
            const uint64_t itemEnd = pos + length;
            // The nested data set is complete only when its elements end exactly at the item's
            // length.
            const Result result = walkDataSet(pos, itemEnd, false, explicitVr, depth + 1);
            if (result != Result::Complete)
                return result;
        }
    }

    // Keeps a short UID value naming the SOP class.
    bool recordSopClass(uint64_t pos, uint32_t length)
    {
        // Returning true lets the walk go on without a record. A value past the end is left for
        // the walk's own length check to report as a truncation.
        if (length == Undefined || length > kSmallValue || pos + length > m_size)
            return true;  // not a UID; a value past the end is reported by the walk
        std::string uid(length, '\0');
        if (length > 0 && !readAt(pos, reinterpret_cast<unsigned char*>(uid.data()), length)) {
            truncatedAt(pos + length);
            return false;
        }
        while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' '))
            uid.pop_back();
        // A zero-length value still adds an empty string.
        m_pixels.sopClasses.push_back(uid);
        return true;
    }

    static bool isTypedGroup(uint16_t group)
    {
        return group == 0x0018 || group == 0x0020 || group == 0x0028 || group == 0x0054 || group == 0x3004;
    }

    // The first bytes of the Recognition Code, "?" for one that is no text value.
    bool recordRecognitionCode(uint64_t pos, uint32_t length, bool sequence)
    {
        if (length == 0)
            return true;
        // An undefined-length or SQ value cannot be text, so "?" marks that a code is present.
        if (length == Undefined || sequence) {
            m_pixels.recognitionCode = "?";
            return true;
        }
        // At most 16 bytes are kept, with any padding left in place; an empty value keeps
        // recognitionCode unset.
        std::string code(std::min<uint32_t>(length, 16), '\0');
        if (!readAt(pos, reinterpret_cast<unsigned char*>(code.data()), code.size())) {
            truncatedAt(pos + length);
            return false;
        }
        m_pixels.recognitionCode = code;
        return true;
    }

    // Keeps a group-0028 element's length and, when short, its bytes.
    bool recordImageElement(uint16_t element, uint64_t pos, uint32_t length)
    {
        // operator[] creates the entry, so the length is recorded even when the bytes are not
        // kept.
        PixelHeader::Value& value = m_pixels.imageElements[element];
        value.length = length;
        if (length > kSmallValue || pos + length > m_size)
            return true;  // a value past the end is reported by skipValue
        value.bytes.resize(length);
        if (length > 0 && !readAt(pos, reinterpret_cast<unsigned char*>(value.bytes.data()), length)) {
            truncatedAt(pos + length);
            return false;
        }
        return true;
    }

    // Values up to this length (1 KiB) are read and stored; longer ones keep only their length.
    static constexpr uint32_t kSmallValue = 1024;
    // The first fragment's head is capped at 64 KiB.
    static constexpr uint64_t kFragmentHead = 65536;

    ByteSource& m_source;
    PixelHeader m_pixels;
    // Taken from the source once, at construction; every bounds check uses it.
    uint64_t m_size = 0;
    uint64_t m_needed = 0;
    bool m_explicit = true;
    bool m_bigEndian = false;
};

StructureCheck walk(ByteSource& source)
{
    StructureWalk walker(source);
    StructureCheck check;
    check.result = walker.run();
    check.fileBytes = source.size();
    check.neededBytes = walker.neededBytes();
    // The PixelHeader is moved only for a complete walk. For the other results check.pixels stays
    // empty, and neededBytes is meaningful only when the result is Truncated.
    if (check.result == StructureCheck::Result::Complete)
        check.pixels = std::move(walker.pixels());
    return check;
}

}  // namespace

StructureCheck checkStructure(const std::string& path)
{
    FileSource source(path);
    // A file that cannot be opened gives a default check: Unknown, with zero bytes.
    if (!source.open())
        return {};
    return walk(source);
}

StructureCheck checkStructure(std::span<const unsigned char> bytes)
{
    BufferSource source(bytes);
    return walk(source);
}

std::optional<std::uint16_t> PixelHeader::us(std::uint16_t element) const
{
    const auto found = imageElements.find(element);
    // Needs at least two stored bytes; a value longer than 1 KiB has none stored, so it gives
    // nullopt too.
    if (found == imageElements.end() || found->second.bytes.size() < 2)
        return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(found->second.bytes.data());
    // Uses the byte order set by the transfer syntax, as the walk does.
    return bigEndian ? static_cast<std::uint16_t>((b[0] << 8) | b[1]) : static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::optional<std::string> PixelHeader::text(std::uint16_t element) const
{
    const auto found = imageElements.find(element);
    // nullopt when not all of the value's bytes were kept, because it was longer than 1 KiB or ran
    // past the file's end.
    if (found == imageElements.end() || found->second.length > found->second.bytes.size())
        return std::nullopt;
    std::string value = found->second.bytes;
    // Strips trailing space and NUL padding and leading spaces, so "MONOCHROME2 " becomes
    // "MONOCHROME2".
    while (!value.empty() && (value.back() == ' ' || value.back() == '\0'))
        value.pop_back();
    while (!value.empty() && value.front() == ' ')
        value.erase(value.begin());
    return value;
}

std::string truncatedMessage(const std::string& path, const StructureCheck& check)
{
    return "The dicom File [" + path + "] is truncated: it holds " + std::to_string(check.fileBytes) +
           " bytes, but its data elements need " + std::to_string(check.neededBytes) + " bytes.";
}

}  // namespace ZendralAlgorithm::dicom
