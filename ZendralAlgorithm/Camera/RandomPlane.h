#pragma once

#include <cstdint>
#include <source_location>

#include "Device/MirroredBuffer.h"
#include "Utility/LibcRandom.h"

namespace ZendralAlgorithm {

// Fills a width x height plane (row-major) with values r · 2^-15 of the generator's draws
// (r their low 15 bits), drawn column by column: x outer, y inner.
void fillRandomPlane(float* plane, std::uint32_t width, std::uint32_t height, LibcRandom& random);

// A film's random plane for the next pass: refilled on the host and, on the device
// path, copied to its device twin. False with an error line (at the film's source
// location) when a plane is missing or the copy failed.
bool refillRandomPlane(zdl::MirroredBuffer<float>& plane, std::uint32_t width, std::uint32_t height, bool useGpu,
                       LibcRandom& random, std::source_location where = std::source_location::current());

}  // namespace ZendralAlgorithm
