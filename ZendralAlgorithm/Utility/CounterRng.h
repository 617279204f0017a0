#pragma once

#include <cstdint>

#include "Utility/HostDevice.h"

namespace ZendralAlgorithm {

// PCG's output hash: a well-mixed 32-bit value from a 32-bit input.
ZDL_HOST_DEVICE inline std::uint32_t pcgHash(std::uint32_t value)
{
    const std::uint32_t state = value * 747796405u + 2891336453u;
    const std::uint32_t word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return (word >> 22u) ^ word;
}

// Random numbers for kernels: a stream per (pixel, pass, salt), so a result
// never depends on which thread ran which pixel or in what order.
class CounterRng {
public:
    ZDL_HOST_DEVICE CounterRng(std::uint32_t pixel, std::uint32_t pass, std::uint32_t salt = 0)
        : m_state(pcgHash(pixel ^ pcgHash(pass ^ pcgHash(salt))))
    {
    }

    // Uniform in [0, 1).
    ZDL_HOST_DEVICE float next()
    {
        m_state = pcgHash(m_state);
        return static_cast<float>(m_state >> 8) * (1.0f / 16777216.0f);
    }

private:
    std::uint32_t m_state;
};

}  // namespace ZendralAlgorithm
