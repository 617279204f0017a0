#pragma once

#include <array>
#include <cstdint>

namespace ZendralAlgorithm {

// The volume preset's octree record. Only topLevel (the finest level, 4..7) has a
// host-side meaning; the other fields travel unchanged to the device renderers.
class OctreeSettings {
public:
    static constexpr uint32_t MinTopLevel = 4;
    static constexpr uint32_t MaxTopLevel = 7;

    uint32_t topLevel = 6;
    bool flagA = false;
    bool flagB = false;
    int32_t settingA = 0;
    std::array<float, 2> valuePair{0.0f, 0.0f};
    int32_t settingB = 0;

    void reset() { *this = OctreeSettings(); }

    // Logs why topLevel is out of range.
    bool check() const;
};

}  // namespace ZendralAlgorithm
