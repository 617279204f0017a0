#pragma once

#include <cstdint>

#include "Utility/CounterRng.h"
#include "Utility/HostDevice.h"

// Low-discrepancy samples for the passes of a running average: the first two
// or three dimensions of the Sobol' sequence (in two, a (0,2)-sequence in base 2), randomised
// per pixel by nested uniform (Owen) scrambling, with the index shuffled per
// pair of dimensions so that the pairs do not correlate. Any first 2^m passes
// of an average then put one point in every elementary interval of area 2^-m,
// and the average stays unbiased (each point is uniform on its own).
namespace ZendralAlgorithm::lowdiscrepancy {

ZDL_HOST_DEVICE inline std::uint32_t reverseBits(std::uint32_t v)
{
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

// Sobol' dimensions 0 (van der Corput), 1 and 2 of index i, as 32-bit fractions.
ZDL_HOST_DEVICE inline std::uint32_t sobol0(std::uint32_t i)
{
    return reverseBits(i);
}

ZDL_HOST_DEVICE inline std::uint32_t sobol1(std::uint32_t i)
{
    // The generator matrix of the second dimension is Pascal's triangle mod 2.
    std::uint32_t r = 0;
    for (std::uint32_t v = 1u << 31; i != 0; i >>= 1, v ^= v >> 1)
        if (i & 1u)
            r ^= v;
    return r;
}

ZDL_HOST_DEVICE inline std::uint32_t sobol2(std::uint32_t i)
{
    // Primitive polynomial x^2 + x + 1, initial direction numbers 1 and 3.
    std::uint32_t r = 0, m1 = 0, m2 = 0;
    for (int k = 1; i != 0 && k <= 32; ++k, i >>= 1) {
        const std::uint32_t m = k == 1 ? 1u : k == 2 ? 3u : (m1 << 1) ^ (m2 << 2) ^ m2;
        if (i & 1u)
            r ^= m << (32 - k);
        m2 = m1;
        m1 = m;
    }
    return r;
}

// A hash whose output bit k depends only on input bits 0..k (Laine and Karras):
// applied to reversed bits it permutes every binary interval within its parent.
ZDL_HOST_DEVICE inline std::uint32_t laineKarras(std::uint32_t x, std::uint32_t seed)
{
    x += seed;
    x ^= x * 0x6c50b47cu;
    x ^= x * 0xb82f1e52u;
    x ^= x * 0xc7afe638u;
    x ^= x * 0x8d22f6e6u;
    return x;
}

// Nested uniform scrambling in base 2 of a 32-bit fraction. On an index it is a
// shuffle that maps the first 2^m indices onto an aligned block of 2^m indices.
ZDL_HOST_DEVICE inline std::uint32_t owenScramble(std::uint32_t x, std::uint32_t seed)
{
    return reverseBits(laineKarras(reverseBits(x), seed));
}

// A 32-bit fraction as a float in [0, 1).
ZDL_HOST_DEVICE inline float unitFloat(std::uint32_t x)
{
    return static_cast<float>(x >> 8) * (1.0f / 16777216.0f);
}

// One pixel's points over the passes of an average: sample `index` (the pass
// within the average, from 0) of independent scrambles keyed by `key` (the
// pixel and the average). Each call draws the next dimension(s).
class PixelSequence {
public:
    ZDL_HOST_DEVICE PixelSequence(std::uint32_t index, std::uint32_t key) : m_index(index), m_key(key) {}

    ZDL_HOST_DEVICE float next1D()
    {
        const std::uint32_t i = owenScramble(m_index, nextSeed());
        return unitFloat(owenScramble(sobol0(i), nextSeed()));
    }

    ZDL_HOST_DEVICE void next2D(float& u, float& v)
    {
        const std::uint32_t i = owenScramble(m_index, nextSeed());
        u = unitFloat(owenScramble(sobol0(i), nextSeed()));
        v = unitFloat(owenScramble(sobol1(i), nextSeed()));
    }

    // Three dimensions stratified together (a (1,3)-sequence): for numbers that act jointly.
    ZDL_HOST_DEVICE void next3D(float& u, float& v, float& w)
    {
        const std::uint32_t i = owenScramble(m_index, nextSeed());
        u = unitFloat(owenScramble(sobol0(i), nextSeed()));
        v = unitFloat(owenScramble(sobol1(i), nextSeed()));
        w = unitFloat(owenScramble(sobol2(i), nextSeed()));
    }

private:
    ZDL_HOST_DEVICE std::uint32_t nextSeed()
    {
        m_key = pcgHash(m_key);
        return m_key;
    }

    std::uint32_t m_index;
    std::uint32_t m_key;
};

// The sequence of pixel `pixel` for pass `index` of the average that began after
// `averageStart` passes: the same scrambles for every pass of one average, new
// ones for the next.
ZDL_HOST_DEVICE inline PixelSequence pixelSequence(std::uint32_t pixel, std::uint32_t averageStart, std::uint32_t index)
{
    return PixelSequence(index, pcgHash(pixel ^ pcgHash(averageStart ^ 0x5EB0C5A1u)));
}

}  // namespace ZendralAlgorithm::lowdiscrepancy
