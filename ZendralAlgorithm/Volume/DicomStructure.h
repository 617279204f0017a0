#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Truncation check. GDCM accepts a file cut inside its pixel data (the missing bytes
// read as zeros) and aborts on some cuts inside element headers, so the file's element
// structure is walked first: only element headers are read, values are skipped. Anything
// the walk does not understand is left to GDCM.
namespace ZendralAlgorithm::dicom {

// What the walk saw of the image pixel module: the values the decoder will trust.
struct PixelHeader {
    std::string transferSyntax;
    bool bigEndian = false;
    // Top-level elements of group 0028 by element number: their length, and their bytes when
    // at most 1 KiB long.
    struct Value {
        std::uint32_t length = 0;
        std::string bytes;
    };
    // The VR as written of each top-level element of the groups GDCM reads into typed
    // attributes while it builds an image (geometry, acquisition, pixel module), by tag
    // (group << 16 | element); explicit-VR files only.
    std::map<std::uint32_t, std::string> typedElementVrs;
    std::uint32_t repeatedTag = 0;  // an element of those groups found twice (GDCM keeps one, not ours)
    std::map<std::uint16_t, Value> imageElements;
    // The first bytes of a Recognition Code (0008,0010) that is not empty: GDCM takes such a
    // file for ACR-NEMA and asserts that it says so.
    std::optional<std::string> recognitionCode;
    // Where the top-level functional-group sequences (5200,9229) and (5200,9230) start.
    std::vector<std::uint64_t> functionalGroupTags;
    // SOP classes named by the file meta (0002,0002) and the data set (0008,0016).
    std::vector<std::string> sopClasses;
    bool hasPixelData = false;
    bool encapsulated = false;
    std::uint64_t pixelDataBytes = 0;  // a defined length, or the fragments' lengths summed
    std::string firstFragmentHead;     // the first 64 KiB (at most) of the first fragment
    std::uint64_t firstFragmentBytes = 0;

    // An unsigned 16-bit value of group 0028, in the file's byte order.
    std::optional<std::uint16_t> us(std::uint16_t element) const;
    // A text value of group 0028 without padding.
    std::optional<std::string> text(std::uint16_t element) const;
};

struct StructureCheck {
    enum class Result { Complete, Truncated, Unknown };
    Result result = Result::Unknown;  // Unknown also for a file that cannot be opened
    std::uint64_t fileBytes = 0;
    std::uint64_t neededBytes = 0;    // where the elements end, when truncated

    PixelHeader pixels;               // filled when the walk is complete

    bool truncated() const { return result == Result::Truncated; }
};

StructureCheck checkStructure(const std::string& path);
StructureCheck checkStructure(std::span<const unsigned char> bytes);

// "The dicom File [path] is truncated: ..." for a truncated check.
std::string truncatedMessage(const std::string& path, const StructureCheck& check);

}  // namespace ZendralAlgorithm::dicom
