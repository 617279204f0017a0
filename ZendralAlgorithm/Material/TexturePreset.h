#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "Utility/PresetLifecycle.h"
#include "Utility/PathType.h"
#include "Utility/Spectrum.h"

namespace ZendralAlgorithm {

// Description of one named texture: a constant (single value or RGB colour) or an image.
class TexturePreset {
public:
    TexturePreset();

    void reset();
    // Reports every problem found, not just the first.
    bool check() const;

    std::string name;
    std::int32_t type{};     // 0 constant, 1 image
    float hostValue{};       // stands for an image texture on the host path
    PathType pathType{};
    std::string filePath;    // image file, for type 1
    std::int32_t channel{};  // 1 single channel, 3 RGB
    Spectrum3 constantColor{};
    float constantValue{};

private:
    friend class PresetLifecycle<TexturePreset>;
    static void logCreated();
    static void logDestroyed();

    PresetLifecycle<TexturePreset> m_lifecycle;
};

// Lists move their presets when they grow; a throwing move would make them copy (and log).
static_assert(std::is_nothrow_move_constructible_v<TexturePreset>);

}  // namespace ZendralAlgorithm
