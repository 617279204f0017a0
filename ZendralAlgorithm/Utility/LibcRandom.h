#pragma once

#include <cstddef>
#include <cstdint>

namespace ZendralAlgorithm {

// The next count values std::rand() would return, in order, leaving the C library's
// generator where count calls would have left it. glibc's rand() takes a lock and two
// calls per value; here its state is copied, run by glibc's own recurrence and handed back
// (five times as fast: noise volumes and random planes draw millions). Other C libraries
// get count plain calls. As with those calls, rand() on another thread meanwhile breaks
// the sequence (its values then come from a scratch state).
void drawLibcRandom(std::int32_t* values, std::size_t count);

// The low 15 bits of a draw: the range 0..32767 the draws are scaled for, whatever RAND_MAX
// is (glibc's is 2^31 - 1).
inline int low15Bits(std::int32_t draw)
{
    return draw & 0x7FFF;
}

}  // namespace ZendralAlgorithm
