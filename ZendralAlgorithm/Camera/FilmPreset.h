#pragma once

#include <cstdint>
#include <string>

namespace ZendralAlgorithm {

// Description of the film: its size, the output options and the pass limit.
class FilmPreset {
public:
    static constexpr uint64_t MaxSide = 4096;

    uint64_t width = 1024;
    uint64_t height = 768;
    bool alphaOutput = false;  // accumulated opacity into the output alpha, else 255
    bool filmFlag = true;      // handed unchanged to the film for the kernels
    std::string type = "RGB";  // "RGB" or "GBuffers", any case
    bool passLimitEnabled = true;
    int32_t maxPasses = 2052;
    float kernelValue = 5.0f;  // handed unchanged to the film for the kernels
    int32_t imageKind = 0;
    // Seeds the C library generator at init instead of the calendar time: the same seed, the same image.
    bool seeded = false;
    uint32_t seed = 0;

    FilmPreset();
    ~FilmPreset();
    // One preset, one pair of lifecycle lines: never copied or moved.
    FilmPreset(const FilmPreset&) = delete;
    FilmPreset& operator=(const FilmPreset&) = delete;

    void reset();

    // Stops at the first invalid field with one error line.
    bool check() const;
};

}  // namespace ZendralAlgorithm
