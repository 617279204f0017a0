#pragma once

#include <cstdint>
#include <span>
#include <string>

// Truncation check. GDCM accepts a file cut inside its pixel data (the missing bytes
// read as zeros) and aborts on some cuts inside element headers, so the file's element
// structure is walked first: only element headers are read, values are skipped. Anything
// the walk does not understand is left to GDCM.
namespace ZendralAlgorithm::dicom {

struct StructureCheck {
    enum class Result { Complete, Truncated, Unknown };
    Result result = Result::Unknown;  // Unknown also for a file that cannot be opened
    std::uint64_t fileBytes = 0;
    std::uint64_t neededBytes = 0;    // where the elements end, when truncated

    bool truncated() const { return result == Result::Truncated; }
};

StructureCheck checkStructure(const std::string& path);
StructureCheck checkStructure(std::span<const unsigned char> bytes);

// "The dicom File [path] is truncated: ..." for a truncated check.
std::string truncatedMessage(const std::string& path, const StructureCheck& check);

}  // namespace ZendralAlgorithm::dicom
