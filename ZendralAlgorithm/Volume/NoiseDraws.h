#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "Utility/LibcRandom.h"

namespace ZendralAlgorithm {

// The generator's draws for the perturbation cubes, made on a thread of their own
// while the volume is read and measured: they are millions of serial draws that
// depend on nothing else. The draws come in the order the cubes are built (level
// after level), and nothing else draws from the generator until they are taken, so
// the values are the ones the cubes would get drawn in place.
class NoiseDraws {
public:
    static constexpr int Levels = 4;

    // The edge of a level's cube: 128, 64, 42, 32.
    static std::uint32_t edgeOf(int level) { return 128u / static_cast<std::uint32_t>(level + 1); }

    explicit NoiseDraws(LibcRandom& random);
    ~NoiseDraws();  // waits for the thread
    NoiseDraws(const NoiseDraws&) = delete;
    NoiseDraws& operator=(const NoiseDraws&) = delete;

    // A level's draws once all are made (null when no memory was left); each level once.
    std::unique_ptr<float[]> take(int level);

private:
    void wait();

    std::unique_ptr<float[]> m_levels[Levels];
    std::thread m_thread;
};

}  // namespace ZendralAlgorithm
