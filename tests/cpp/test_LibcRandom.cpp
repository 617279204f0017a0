// The scene's generator against this machine's C library: the one place that calls
// srand and rand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Utility/LibcRandom.h"

using namespace ZendralAlgorithm;

namespace {

std::vector<std::int32_t> libcSequence(unsigned seed, std::size_t count)
{
    std::srand(seed);
    std::vector<std::int32_t> values(count);
    for (std::int32_t& v : values)
        v = std::rand();
    std::srand(1);  // back to the state a fresh process has
    return values;
}

}  // namespace

#if defined(__GLIBC__)
// Single draws and bulk draws in uneven blocks (across the state's wrap-around) give
// rand()'s values after srand: seed 0 (taken as 1), seeds past 2^31 (negative as the
// signed word glibc seeds from), and ordinary ones.
TEST(LibcRandom, GivesGlibcsSequence)
{
    constexpr std::size_t Count = 5000;
    for (const std::uint32_t seed : {0u, 1u, 2u, 7u, 1234u, 12345u, 2147483646u, 2147483647u, 2147483648u,
                                     3000000000u, 4294967295u}) {
        SCOPED_TRACE(seed);
        const std::vector<std::int32_t> expected = libcSequence(seed, Count);

        LibcRandom single(seed);
        std::vector<std::int32_t> drawn(Count);
        for (std::int32_t& v : drawn)
            v = single.next();
        EXPECT_EQ(drawn, expected);

        LibcRandom bulk(seed);
        std::vector<std::int32_t> blocks(Count);
        std::size_t at = 0;
        for (const std::size_t block : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(31),
                                        std::size_t(29), std::size_t(1000)}) {
            bulk.draw(blocks.data() + at, block);
            at += block;
        }
        blocks[at] = bulk.next();  // single draws go on where the bulk ones stopped
        ++at;
        bulk.draw(blocks.data() + at, Count - at);
        EXPECT_EQ(blocks, expected);
    }
}
#endif

// Each generator is a value of its own: drawing from one moves neither another one nor
// the C library's, and seeding again starts the sequence over.
TEST(LibcRandom, GeneratorsAreIndependent)
{
    LibcRandom a(5), b(5);
    std::srand(99);
    const int libcFirst = std::rand();
    std::srand(99);
    std::vector<std::int32_t> bulk(100000);
    a.draw(bulk.data(), bulk.size());
    a.next();
    EXPECT_EQ(std::rand(), libcFirst) << "the C library's generator moved";
    std::srand(1);
    EXPECT_EQ(b.next(), bulk[0]) << "drawing from one generator moved the other";

    a.seed(5);
    EXPECT_EQ(a.next(), bulk[0]);
    EXPECT_EQ(LibcRandom().next(), LibcRandom(1).next());  // unseeded: rand() before any srand
}
