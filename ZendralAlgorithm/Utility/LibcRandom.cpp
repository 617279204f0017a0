#include "Utility/LibcRandom.h"

#include <algorithm>

namespace ZendralAlgorithm {

void LibcRandom::seed(std::uint32_t seed)
{
    // glibc's srandom_r: the words follow 16807 · x mod (2^31 - 1) by Schrage's method
    // (on the seed as a signed 32-bit word), then 310 values are drawn and dropped.
    std::int32_t word = static_cast<std::int32_t>(seed == 0 ? 1 : seed);
    m_state[0] = static_cast<std::uint32_t>(word);
    for (int i = 1; i < Degree; ++i) {
        const std::int64_t hi = word / 127773;
        const std::int64_t lo = word % 127773;
        word = static_cast<std::int32_t>(16807 * lo - 2836 * hi);
        if (word < 0)
            word += 2147483647;
        m_state[i] = static_cast<std::uint32_t>(word);
    }
    m_front = Separation;
    m_rear = 0;
    for (int i = 0; i < 10 * Degree; ++i)
        next();
}

void LibcRandom::draw(std::int32_t* values, std::size_t count)
{
    // In runs where neither position wraps, so the inner loop has no branches.
    while (count > 0) {
        const std::size_t run = std::min({count, std::size_t(Degree - m_front), std::size_t(Degree - m_rear)});
        std::uint32_t* front = m_state + m_front;
        const std::uint32_t* rear = m_state + m_rear;
        for (std::size_t i = 0; i < run; ++i) {
            front[i] += rear[i];
            values[i] = static_cast<std::int32_t>(front[i] >> 1);
        }
        values += run;
        count -= run;
        m_front = (m_front + static_cast<int>(run)) % Degree;
        m_rear = (m_rear + static_cast<int>(run)) % Degree;
    }
}

}  // namespace ZendralAlgorithm
