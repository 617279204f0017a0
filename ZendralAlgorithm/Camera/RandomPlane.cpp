#include "Camera/RandomPlane.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Utility/LibcRandom.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

void fillRandomPlane(float* plane, std::uint32_t width, std::uint32_t height, LibcRandom& random)
{
    // The low 15 bits keep every value in [0, 1). The generator fills column after
    // column; sixteen columns are drawn at once, so the plane is written a cache line at
    // a time instead of one float per row.
    constexpr std::uint32_t Columns = 16;
    std::vector<std::int32_t> drawn(std::size_t(Columns) * height);
    for (std::uint32_t x0 = 0; x0 < width; x0 += Columns) {
        const std::uint32_t columns = std::min(Columns, width - x0);
        random.draw(drawn.data(), std::size_t(columns) * height);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t c = 0; c < columns; ++c)
                plane[std::size_t(y) * width + x0 + c] =
                    static_cast<float>(low15Bits(drawn[std::size_t(c) * height + y])) * (1.0f / 32768.0f);
    }
}

}  // namespace ZendralAlgorithm

namespace ZendralAlgorithm {

bool refillRandomPlane(zdl::MirroredBuffer<float>& plane, std::uint32_t width, std::uint32_t height, bool useGpu,
                       LibcRandom& random, std::source_location where)
{
    const std::size_t pixels = std::size_t(width) * height;
    if (!plane.host()) {
        logError("randomBuffer_host is nullptr", where.file_name(), int(where.line()));
        return false;
    }
    if (useGpu && !plane.device() && pixels > 0) {
        logError("randomBuffer_device is nullptr", where.file_name(), int(where.line()));
        return false;
    }
    fillRandomPlane(plane.host(), width, height, random);
    return !useGpu || pixels == 0 || plane.upload(pixels, zdl::kMemoryError, where);
}

}  // namespace ZendralAlgorithm
