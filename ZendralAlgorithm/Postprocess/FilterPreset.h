#pragma once

#include <cstdint>

namespace ZendralAlgorithm {

// Settings of the outlier-removal post-process filter.
class FilterPreset {
public:
    int32_t FilterMode = 0;
    int32_t FilterRadius = 1;
    float Outlier_K = 1.0f;
    int32_t OutlierMode = 0;

    FilterPreset();
    ~FilterPreset();
    // One preset, one pair of lifecycle lines: never copied or moved.
    FilterPreset(const FilterPreset&) = delete;
    FilterPreset& operator=(const FilterPreset&) = delete;

    void reset();

    // Stops at the first invalid field with one error line.
    bool check() const;
};

}  // namespace ZendralAlgorithm
