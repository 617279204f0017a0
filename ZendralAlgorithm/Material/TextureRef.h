#pragma once

#include <cstdint>
#include <type_traits>

namespace ZendralAlgorithm {

// A texture as a material refers to it: a table and an index into that table.
struct TextureRef {
    enum Kind : std::uint32_t { ConstantFloat = 0, ConstantColor = 1, ImageGray = 2, ImageColor = 3 };

    std::uint32_t kind = ConstantFloat;
    std::uint32_t index = 0;
};

static_assert(std::is_trivially_copyable_v<TextureRef>);

}  // namespace ZendralAlgorithm
