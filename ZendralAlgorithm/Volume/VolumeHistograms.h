#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace ZendralAlgorithm {

// Log histograms of the loaded channels, filled by the volume load. Slots in
// channel order: 0 intensity, 1 gradient magnitude, 2 mask 1, 3 mask 2.
class VolumeHistograms {
public:
    static constexpr int SlotCount = 4;

    uint32_t binCount = 256;
    std::array<float, SlotCount> maxBin{};              // the largest bin value per slot
    std::array<std::vector<float>, SlotCount> bins;  // binCount floats once filled, else empty

    // Drops the arrays; binCount stays.
    void clear()
    {
        maxBin.fill(0.0f);
        for (std::vector<float>& slot : bins)
            std::vector<float>().swap(slot);
    }
};

}  // namespace ZendralAlgorithm
