#pragma once

#include <cstdint>

namespace ZendralAlgorithm {

// Fills a width x height plane (row-major) with values r · 2^-15 of the C library
// generator (r in 0..32767), drawn column by column: x outer, y inner.
void fillRandomPlane(float* plane, std::uint32_t width, std::uint32_t height);

}  // namespace ZendralAlgorithm
