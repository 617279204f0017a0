/*
 * The perturbation draws run on a thread started by the constructor. take and the destructor join
 * it first, so a level is read only after every level is drawn.
 */
#include "Volume/NoiseDraws.h"

#include "Volume/Volume.h"

namespace ZendralAlgorithm {

NoiseDraws::NoiseDraws(LibcRandom& random)
    : m_thread([this, &random] {
          for (int level = 0; level < Levels; ++level)
              m_levels[level] = drawNoiseValues(edgeOf(level), random);
      })
{
}

NoiseDraws::~NoiseDraws()
{
    wait();
}

void NoiseDraws::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

std::unique_ptr<float[]> NoiseDraws::take(int level)
{
    wait();
    return std::move(m_levels[level]);
}

}  // namespace ZendralAlgorithm
