#pragma once

#include <cstddef>
#include <cstdint>

namespace ZendralAlgorithm {

// glibc's default rand() as a plain value: its additive feedback generator of degree 31
// (x[i] = x[i - 31] + x[i - 3], returning x >> 1), seeded as srand seeds it. A scene's
// draws come from its own generator in the order rand() calls would make them, so they
// are the values srand(seed) and rand() give with glibc, and no other code in the
// process moves them. Not thread-safe: one drawer at a time.
class LibcRandom {
public:
    static constexpr std::int32_t Max = 0x7FFFFFFF;  // glibc's RAND_MAX

    explicit LibcRandom(std::uint32_t seed = 1) { this->seed(seed); }  // 1: rand() before any srand

    // srand(seed): a seed of 0 counts as 1.
    void seed(std::uint32_t seed);

    // rand(): the next value in [0, Max].
    std::int32_t next()
    {
        m_state[m_front] += m_state[m_rear];
        const std::int32_t value = static_cast<std::int32_t>(m_state[m_front] >> 1);
        m_front = m_front + 1 == Degree ? 0 : m_front + 1;
        m_rear = m_rear + 1 == Degree ? 0 : m_rear + 1;
        return value;
    }

    // The next count values, as count calls of next() give them (noise volumes and random
    // planes draw millions).
    void draw(std::int32_t* values, std::size_t count);

private:
    static constexpr int Degree = 31;
    static constexpr int Separation = 3;

    std::uint32_t m_state[Degree];
    int m_front = Separation;
    int m_rear = 0;
};

// The low 15 bits of a draw: the range 0..32767 the draws are scaled for (what rand()
// gives on C libraries whose RAND_MAX is 32767).
inline int low15Bits(std::int32_t draw)
{
    return draw & 0x7FFF;
}

}  // namespace ZendralAlgorithm
