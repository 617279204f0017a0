// The header walk every image file gets before stb_image or OpenEXR sees it. The decoders
// trust what a header promises: a PNG of 20000 x 10000 pixels in 0.6 MB is decoded into
// gigabytes before anything fails, and stb_image's Radiance reader loops forever on a run
// of length zero, which is also what it reads past the end of a cut file.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <sys/stat.h>

#include <stb_image.h>

#include "Utility/ImageFiles.h"

namespace ZendralAlgorithm {

namespace {

// Environment images: an 8K equirectangular HDRI (8192 x 4096) is the largest in common use;
// it decodes to 512 MiB of float RGBA before it is resampled to the light's 2000 x 1000.
constexpr std::uint64_t kEnvironmentPixels = 8192ull * 4096;
// Textures: 8-bit RGBA kept whole for the device; 8192 x 8192 (256 MiB decoded) covers 8K
// texture sets.
constexpr std::uint64_t kTexturePixels = 8192ull * 8192;
// No supported format stores a pixel of the channels we read in more than 16 bytes (four
// 32-bit floats, uncompressed); 1 MiB more leaves room for headers and metadata.
constexpr std::uint64_t kBytesPerPixel = 16;
constexpr std::uint64_t kHeaderRoom = 1ull << 20;
// An EXR's offset table holds 8 bytes per chunk; small tiles over a large window make
// it huge before a pixel is read. 4 Mi chunks is a 32 MiB table; real files have thousands.
constexpr std::uint64_t kMaxExrChunks = 1ull << 22;

// Buffered sequential reads with the offset known; never reads past what the file holds.
class FileBytes {
public:
    explicit FileBytes(std::FILE* file) : m_file(file) {}
    bool get(unsigned char& c)
    {
        if (m_pos == m_len && !refill())
            return false;
        c = m_buffer[m_pos++];
        ++m_offset;
        return true;
    }
    bool read(unsigned char* out, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            if (!get(out[i]))
                return false;
        return true;
    }
    // Skips n bytes; false when fewer are left (the size is known from stat).
    bool skip(std::uint64_t n, std::uint64_t fileSize)
    {
        if (m_offset > fileSize || n > fileSize - m_offset)
            return false;
        m_offset += n;
        if (n <= m_len - m_pos) {
            m_pos += static_cast<std::size_t>(n);
            return true;
        }
        m_pos = m_len = 0;
        return ::fseeko(m_file, static_cast<off_t>(m_offset), SEEK_SET) == 0;
    }
    std::uint64_t offset() const { return m_offset; }

private:
    bool refill()
    {
        m_len = std::fread(m_buffer, 1, sizeof m_buffer, m_file);
        m_pos = 0;
        return m_len > 0;
    }
    std::FILE* m_file;
    unsigned char m_buffer[1 << 16];
    std::size_t m_pos = 0, m_len = 0;
    std::uint64_t m_offset = 0;
};

struct File {
    std::FILE* handle = nullptr;
    ~File()
    {
        if (handle)
            std::fclose(handle);
    }
};

std::uint32_t bigEndian32(const unsigned char* b)
{
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

std::uint32_t littleEndian32(const unsigned char* b)
{
    return (std::uint32_t(b[3]) << 24) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[1]) << 8) | b[0];
}

// A chunk type as a message may show it.
std::string printable(const std::string& type)
{
    const bool letters = std::all_of(type.begin(), type.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    return letters ? type : "of an unreadable type";
}

// An attribute name as a message may show it: the file's own bytes may hold line breaks.
std::string quotedName(const std::string& name)
{
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) { return std::isprint(static_cast<unsigned char>(c)); });
    return plain ? "'" + name + "'" : "of an unreadable name";
}

// OpenEXR reads a value of a known type by the type, whatever size the header gives it: a
// size that disagrees sends its reader on through the header out of step with ours.
bool fitsItsType(const std::string& type, std::uint32_t size)
{
    static const std::pair<const char*, std::uint32_t> kFixed[] = {
        {"box2i", 16}, {"box2f", 16}, {"v2i", 8}, {"v2f", 8}, {"v2d", 16}, {"v3i", 12}, {"v3f", 12}, {"v3d", 24},
        {"int", 4}, {"float", 4}, {"double", 8}, {"compression", 1}, {"lineOrder", 1}, {"envmap", 1},
        {"deepImageState", 1}, {"tiledesc", 9}, {"rational", 8}, {"timecode", 8}, {"keycode", 28},
        {"chromaticities", 32}, {"m33f", 36}, {"m33d", 72}, {"m44f", 64}, {"m44d", 128}};
    for (const auto& [name, bytes] : kFixed)
        if (type == name)
            return size == bytes;
    if (type == "floatvector")
        return size % 4 == 0;
    return true;  // strings, lists and types OpenEXR keeps as opaque bytes
}

// Fills check's problem; `unreadable` marks the kinds the readers keep their own message for.
class Verdict {
public:
    Verdict(ImageFileCheck& check, const std::string& path, ImageUse use) : m_check(check)
    {
        m_name = std::string(use == ImageUse::Environment ? "environment image " : "texture image ") + path;
    }
    bool refuse(const std::string& what, bool unreadable = false)
    {
        m_check.ok = false;
        m_check.unreadable = unreadable;
        m_check.problem = m_name + " " + what;
        return false;
    }
    bool cutShort(const std::string& where) { return refuse("is cut short " + where, true); }

private:
    ImageFileCheck& m_check;
    std::string m_name;
};

constexpr std::uint64_t kMaxImageSide = 16384;

// The dimensions against the use's pixel bound, before anything is decoded.
bool withinBounds(const ImageFileCheck& check, Verdict& verdict, std::uint64_t maxPixels)
{
    if (check.width == 0 || check.height == 0)
        return verdict.refuse("has no pixels (" + std::to_string(check.width) + " x " + std::to_string(check.height) +
                              ")");
    if (check.width > maxPixels || check.height > maxPixels || check.width * check.height > maxPixels)
        return verdict.refuse("is " + std::to_string(check.width) + " x " + std::to_string(check.height) +
                              " pixels: more than the " + std::to_string(maxPixels) + " allowed");
    // A strip of millions of pixels by one passes the count, but the resampling to the light's
    // size then costs as much as the count does on its longest side.
    if (check.width > kMaxImageSide || check.height > kMaxImageSide)
        return verdict.refuse("is " + std::to_string(check.width) + " x " + std::to_string(check.height) +
                              " pixels: a side longer than the " + std::to_string(kMaxImageSide) + " allowed");
    return true;
}

bool checkPng(FileBytes& in, std::uint64_t fileSize, ImageFileCheck& check, Verdict& verdict, std::uint64_t maxPixels)
{
    // Chunks: length, type, data, CRC; IHDR first, IEND last, at least one IDAT between.
    in.skip(8, fileSize);
    bool header = false, data = false;
    for (unsigned index = 0;; ++index) {
        unsigned char head[8];
        if (!in.read(head, 8))
            return verdict.cutShort("(chunk " + std::to_string(index) + " is missing)");
        const std::uint32_t length = bigEndian32(head);
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);
        if (length > 0x7FFFFFFFu)
            return verdict.refuse("has a chunk of " + std::to_string(length) + " bytes: more than PNG allows");
        if (index == 0) {
            unsigned char ihdr[13];
            if (type != "IHDR" || length != 13)
                return verdict.refuse("does not start with a PNG image header", true);
            if (!in.read(ihdr, 13))
                return verdict.cutShort("(in its image header)");
            check.width = bigEndian32(ihdr);
            check.height = bigEndian32(ihdr + 4);
            header = true;
            if (!withinBounds(check, verdict, maxPixels))
                return false;
            if (!in.skip(4, fileSize))
                return verdict.cutShort("(in its image header)");
            continue;
        }
        if (type == "IDAT")
            data = true;
        if (!in.skip(std::uint64_t(length) + 4, fileSize))
            return verdict.cutShort("(chunk " + std::to_string(index) + " " + printable(type) + " runs past the end)");
        if (type == "IEND")
            break;
    }
    if (!header || !data)
        return verdict.refuse("holds no image data", true);
    return true;
}

bool checkRadianceScanlines(FileBytes& in, std::uint64_t fileSize, const ImageFileCheck& check, Verdict& verdict);

// The Radiance header and every run-length scanline as stb_image's reader takes them.
bool checkRadiance(FileBytes& in, std::uint64_t fileSize, ImageFileCheck& check, Verdict& verdict,
                   std::uint64_t maxPixels)
{
    auto line = [&](std::string& text) {
        text.clear();
        unsigned char c = 0;
        while (in.get(c) && c != '\n')
            if (text.size() < 1023)  // the reader keeps this much of a line
                text.push_back(static_cast<char>(c));
        return true;
    };
    std::string text;
    line(text);
    if (text != "#?RADIANCE" && text != "#?RGBE")
        return verdict.refuse("is not a Radiance HDR file", true);
    bool rgbe = false;
    for (;;) {
        line(text);
        if (text.empty())
            break;
        if (text == "FORMAT=32-bit_rle_rgbe")
            rgbe = true;
    }
    if (!rgbe)
        return verdict.refuse("is not in the 32-bit_rle_rgbe format, the only Radiance format read");
    line(text);
    const char* p = text.c_str();
    char* end = nullptr;
    if (std::strncmp(p, "-Y ", 3) != 0)
        return verdict.refuse("has a resolution line other than \"-Y height +X width\"");
    errno = 0;
    const long long height = std::strtoll(p + 3, &end, 10);
    p = end;
    while (*p == ' ')
        ++p;
    if (std::strncmp(p, "+X ", 3) != 0)
        return verdict.refuse("has a resolution line other than \"-Y height +X width\"");
    const long long width = std::strtoll(p + 3, nullptr, 10);
    if (height <= 0 || width <= 0)
        return verdict.refuse("has a resolution line of " + std::to_string(width) + " x " +
                              std::to_string(height) + " pixels");
    check.width = static_cast<std::uint64_t>(width);
    check.height = static_cast<std::uint64_t>(height);
    return withinBounds(check, verdict, maxPixels) && checkRadianceScanlines(in, fileSize, check, verdict);
}

bool checkRadianceScanlines(FileBytes& in, std::uint64_t fileSize, const ImageFileCheck& check, Verdict& verdict)
{
    const std::uint64_t width = check.width, height = check.height;
    const std::uint64_t dataStart = in.offset();
    const auto flat = [&] {
        // Four bytes a pixel, not run-length encoded.
        if (fileSize - dataStart < width * height * 4)
            return verdict.cutShort("(" + std::to_string(width * height * 4) + " bytes of pixels promised, " +
                                    std::to_string(fileSize - dataStart) + " present)");
        return true;
    };
    if (width < 8 || width >= 32768)
        return flat();
    for (std::uint64_t row = 0; row < height; ++row) {
        const std::string where = "(row " + std::to_string(row) + " of " + std::to_string(height) + ")";
        unsigned char head[4];
        if (!in.read(head, 4))
            return verdict.cutShort(where);
        if (head[0] != 2 || head[1] != 2 || (head[2] & 0x80)) {
            if (row == 0)
                return flat();
            return verdict.refuse("has a damaged scanline " + where + ": not run-length encoded like the rows before");
        }
        if ((std::uint64_t(head[2]) << 8 | head[3]) != width)
            return verdict.refuse("has a scanline of another width than the image's " + where);
        for (int channel = 0; channel < 4; ++channel) {
            std::uint64_t filled = 0;
            while (filled < width) {
                unsigned char count = 0;
                if (!in.get(count))
                    return verdict.cutShort(where);
                const bool run = count > 128;
                const unsigned length = run ? count - 128u : count;
                // A run or dump of zero makes no progress: the decoder would spin on it.
                if (length == 0 || length > width - filled)
                    return verdict.refuse("has a damaged run-length scanline " + where);
                if (!in.skip(run ? 1 : length, fileSize))
                    return verdict.cutShort(where);
                filled += length;
            }
        }
    }
    return true;
}

// Lines of pixels per chunk of a scanline EXR, by compression.
std::uint64_t exrLinesPerChunk(unsigned compression)
{
    switch (compression) {
    case 0: case 1: case 2: return 1;    // none, RLE, ZIPS
    case 3: case 5: return 16;           // ZIP, PXR24
    case 4: case 6: case 7: case 8: return 32;  // PIZ, B44, B44A, DWAA
    case 9: return 256;                  // DWAB
    default: return 0;
    }
}

std::uint64_t exrTileChunks(std::uint64_t width, std::uint64_t height, std::uint32_t tileX, std::uint32_t tileY,
                            unsigned mode)
{
    // Level sizes halve (rounded up, the larger count) down to one pixel.
    std::uint64_t levelsX = 1, levelsY = 1;
    for (std::uint64_t w = width; w > 1; w = (w + 1) / 2)
        ++levelsX;
    for (std::uint64_t h = height; h > 1; h = (h + 1) / 2)
        ++levelsY;
    std::uint64_t total = 0;
    auto tiles = [&](std::uint64_t lx, std::uint64_t ly) {
        const std::uint64_t w = std::max<std::uint64_t>(1, (width + (1ull << lx) - 1) >> lx);
        const std::uint64_t h = std::max<std::uint64_t>(1, (height + (1ull << ly) - 1) >> ly);
        return ((w + tileX - 1) / tileX) * ((h + tileY - 1) / tileY);
    };
    if (mode == 0)
        return tiles(0, 0);
    for (std::uint64_t ly = 0; ly < (mode == 2 ? levelsY : 1); ++ly)
        for (std::uint64_t lx = 0; lx < (mode == 2 ? levelsX : std::max(levelsX, levelsY)); ++lx)
            total += mode == 2 ? tiles(lx, ly) : tiles(lx, lx);
    return total;
}

// The attributes of every part: names within the allowed length, values within the file,
// a data window within the bounds, three half or float channels, chunks that fit.
bool checkExr(FileBytes& in, std::uint64_t fileSize, ImageFileCheck& check, Verdict& verdict, std::uint64_t maxPixels)
{
    unsigned char head[8];
    in.read(head, 8);
    const std::uint32_t version = littleEndian32(head + 4);
    if ((version & 0xFF) != 2)
        return verdict.refuse("is an OpenEXR file of version " + std::to_string(version & 0xFF) + ", not 2");
    if (version & 0x800)
        return verdict.refuse("holds deep data, which is not read");
    const bool tiled = version & 0x200, multipart = version & 0x1000;
    const std::size_t maxName = (version & 0x400) ? 255 : 31;
    std::uint64_t tableBytes = 0;
    for (unsigned part = 0;; ++part) {
        bool window = false, scanline = !tiled, any = false;
        long long columns = 0, rows = 0;
        unsigned compression = 0;
        std::uint32_t tileX = 0, tileY = 0;
        unsigned tileMode = 0;
        unsigned usable = 0;
        for (;;) {
            std::string name, type;
            for (std::string* text : {&name, &type}) {
                unsigned char c = 0;
                for (;;) {
                    if (!in.get(c))
                        return verdict.cutShort("(in its header)");
                    if (c == 0)
                        break;
                    if (text->size() == maxName)
                        return verdict.refuse("has an attribute name longer than " + std::to_string(maxName) +
                                              " characters");
                    text->push_back(static_cast<char>(c));
                }
                if (text == &name && name.empty())
                    break;
            }
            if (name.empty())
                break;
            any = true;
            unsigned char sizeBytes[4];
            if (!in.read(sizeBytes, 4))
                return verdict.cutShort("(in its header)");
            const std::uint32_t size = littleEndian32(sizeBytes);
            if (size > 0x7FFFFFFFu || size > fileSize - in.offset())
                return verdict.cutShort("(attribute " + quotedName(name) + " runs past the end)");
            if (!fitsItsType(type, size))
                return verdict.refuse("has an attribute " + quotedName(name) + " of the wrong size for its type");
            const auto value = [&](std::size_t n, unsigned char* out) { return size == n && in.read(out, n); };
            unsigned char b[16];
            if (name == "dataWindow" && type == "box2i") {
                if (!value(16, b))
                    return verdict.refuse("has a damaged data window");
                const auto at = [&](int i) { return static_cast<std::int32_t>(littleEndian32(b + 4 * i)); };
                columns = static_cast<long long>(at(2)) - at(0) + 1;
                rows = static_cast<long long>(at(3)) - at(1) + 1;
                window = true;
            } else if (name == "compression" && type == "compression") {
                if (!value(1, b))
                    return verdict.refuse("has a damaged compression attribute");
                compression = b[0];
            } else if (name == "tiles" && type == "tiledesc") {
                if (!value(9, b))
                    return verdict.refuse("has a damaged tile description");
                tileX = littleEndian32(b);
                tileY = littleEndian32(b + 4);
                tileMode = b[8] & 0x0F;
                scanline = false;
            } else if (name == "type" && type == "string") {
                std::string kind(size, '\0');
                if (!in.read(reinterpret_cast<unsigned char*>(kind.data()), size))
                    return verdict.cutShort("(in its header)");
                if (kind.find("deep") != std::string::npos)
                    return verdict.refuse("holds deep data, which is not read");
                scanline = kind == "scanlineimage";
            } else if (type == "chlist") {
                // name, pixel type, pLinear + 3 reserved, x and y sampling; a NUL ends the list.
                // OpenEXR reads any list up to its NUL, whatever its name and stated size, so a
                // list that ends elsewhere would shift every attribute after it.
                std::uint64_t left = size;
                while (left > 0) {
                    std::string channel;
                    unsigned char c = 1;
                    while (left > 0 && in.get(c) && c != 0) {
                        --left;
                        channel.push_back(static_cast<char>(c));
                    }
                    if (left == 0 || c != 0)
                        return verdict.refuse("has a damaged channel list");
                    --left;
                    if (channel.empty())
                        break;
                    if (left < 16 || !in.read(b, 16))
                        return verdict.refuse("has a damaged channel list");
                    left -= 16;
                    const std::uint32_t pixelType = littleEndian32(b);
                    if (name == "channels" && (pixelType == 1 || pixelType == 2) && littleEndian32(b + 8) == 1 && littleEndian32(b + 12) == 1)
                        ++usable;
                }
                if (left != 0)
                    return verdict.refuse("has a damaged channel list");
            } else if (type == "stringvector") {
                // Each string is a length and its bytes; OpenEXR trusts the lengths.
                std::uint64_t left = size;
                while (left > 0) {
                    if (left < 4 || !in.read(b, 4))
                        return verdict.refuse("has a damaged string list " + quotedName(name));
                    left -= 4;
                    const std::uint32_t length = littleEndian32(b);
                    if (length > left || !in.skip(length, fileSize))
                        return verdict.refuse("has a damaged string list " + quotedName(name));
                    left -= length;
                }
            } else if (type == "preview") {
                // OpenEXR allocates the width x height its first bytes give before reading them.
                if (!in.read(b, 8))
                    return verdict.cutShort("(in its header)");
                const std::uint64_t pixels = std::uint64_t(littleEndian32(b)) * littleEndian32(b + 4);
                if (size != 8 + 4 * pixels)
                    return verdict.refuse("has a damaged preview image");
                if (!in.skip(size - 8, fileSize))
                    return verdict.cutShort("(in its header)");
            } else if (!in.skip(size, fileSize)) {
                return verdict.cutShort("(in its header)");
            }
        }
        if (!any) {
            if (part == 0)
                return verdict.refuse("has an empty header");
            break;  // the empty header ends a multi-part file's list
        }
        if (!window)
            return verdict.refuse("has no data window");
        if (columns <= 0 || rows <= 0)
            return verdict.refuse("has an empty data window (" + std::to_string(columns) + " x " +
                                  std::to_string(rows) + ")");
        ImageFileCheck partSize;
        partSize.width = std::uint64_t(columns);
        partSize.height = std::uint64_t(rows);
        if (!withinBounds(partSize, verdict, maxPixels))
            return false;
        if (part == 0) {
            check.width = partSize.width;
            check.height = partSize.height;
            check.channels = usable;
        }
        std::uint64_t chunks = 0;
        if (scanline) {
            const std::uint64_t lines = exrLinesPerChunk(compression);
            if (lines == 0)
                return verdict.refuse("has an unknown compression (" + std::to_string(compression) + ")");
            chunks = (std::uint64_t(rows) + lines - 1) / lines;
        } else {
            if (tileX == 0 || tileY == 0 || tileMode > 2)
                return verdict.refuse("has a damaged tile description");
            chunks = exrTileChunks(std::uint64_t(columns), std::uint64_t(rows), tileX, tileY, tileMode);
        }
        if (chunks > kMaxExrChunks)
            return verdict.refuse("has " + std::to_string(chunks) + " chunks: more than the " +
                                  std::to_string(kMaxExrChunks) + " allowed (tiles too small)");
        tableBytes += 8 * chunks;
        if (!multipart)
            break;
    }
    if (tableBytes > fileSize - in.offset())
        return verdict.cutShort("(its chunk offset table is incomplete)");
    return true;
}

}  // namespace

std::uint64_t maxImagePixels(ImageUse use)
{
    return use == ImageUse::Environment ? kEnvironmentPixels : kTexturePixels;
}

std::uint64_t maxImageFileBytes(ImageUse use)
{
    return maxImagePixels(use) * kBytesPerPixel + kHeaderRoom;
}

ImageFileCheck checkImageFile(const std::string& path, ImageUse use)
{
    ImageFileCheck check;
    Verdict verdict(check, path, use);
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) {
        verdict.refuse("cannot be opened: " + std::string(errno == ENOENT ? "no such file" : std::strerror(errno)),
                       true);
        return check;
    }
    if (!S_ISREG(info.st_mode)) {
        verdict.refuse("is not a regular file", true);
        return check;
    }
    const std::uint64_t fileSize = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t maxBytes = maxImageFileBytes(use);
    if (fileSize > maxBytes) {
        verdict.refuse("is " + std::to_string(fileSize) + " bytes: more than the " + std::to_string(maxBytes) +
                       " allowed");
        return check;
    }
    File file;
    file.handle = std::fopen(path.c_str(), "rb");
    if (!file.handle) {
        verdict.refuse("cannot be opened: " + std::string(std::strerror(errno)), true);
        return check;
    }
    unsigned char magic[10] = {};
    const std::size_t got = std::fread(magic, 1, sizeof magic, file.handle);
    std::rewind(file.handle);
    FileBytes in(file.handle);
    const std::uint64_t maxPixels = maxImagePixels(use);
    bool walked = true;
    if (got >= 8 && std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) {
        check.format = ImageFormat::Png;
        walked = checkPng(in, fileSize, check, verdict, maxPixels);
    } else if (got >= 2 && magic[0] == '#' && magic[1] == '?') {
        check.format = ImageFormat::RadianceHdr;
        walked = checkRadiance(in, fileSize, check, verdict, maxPixels);
    } else if (got >= 4 && std::memcmp(magic, "\x76\x2f\x31\x01", 4) == 0) {
        check.format = ImageFormat::OpenExr;
        walked = checkExr(in, fileSize, check, verdict, maxPixels);
    } else {
        // JPEG, BMP, TGA, GIF, PSD, PIC, PNM: stb_image reads their headers without decoding.
        int w = 0, h = 0, channels = 0;
        if (!stbi_info_from_file(file.handle, &w, &h, &channels)) {
            verdict.refuse("is not an image file in a format that can be read", true);
            return check;
        }
        check.format = ImageFormat::OtherStb;
        check.width = static_cast<std::uint64_t>(w);
        check.height = static_cast<std::uint64_t>(h);
    }
    if (!walked || !withinBounds(check, verdict, maxPixels))
        return check;
    check.ok = true;
    return check;
}

}  // namespace ZendralAlgorithm
