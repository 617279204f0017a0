#include "Utility/LibcRandom.h"

#include <cstdlib>
#include <cstring>

namespace ZendralAlgorithm {

namespace {

void drawByCalls(std::int32_t* values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        values[i] = std::rand();
}

#if defined(__GLIBC__)
// glibc's generator as its random_r runs it. A state buffer (what initstate and setstate
// take) holds in word 0 the type and the rear pointer's position (type + 5 · rear), then
// the state words. Type 0 is a linear congruential generator on one word; types 1 to 4
// are additive feedback generators x[i] = x[i - degree] + x[i - degree + separation],
// returning x >> 1.
constexpr int kTypes = 5;
constexpr int kDegrees[kTypes] = {0, 7, 15, 31, 63};
constexpr int kSeparations[kTypes] = {0, 3, 1, 3, 1};
constexpr std::size_t kMostWords = 64;

// Draws count values from the state in buffer (word 0 and the state after it) and leaves
// the buffer at its new position; false for a word 0 that names no type.
bool drawFrom(std::uint32_t* buffer, std::int32_t* values, std::size_t count)
{
    const std::int32_t info = static_cast<std::int32_t>(buffer[0]);
    const int type = info % kTypes;
    if (type < 0)
        return false;
    std::uint32_t* state = buffer + 1;
    if (type == 0) {
        std::uint32_t x = state[0];
        for (std::size_t i = 0; i < count; ++i) {
            x = (x * 1103515245u + 12345u) & 0x7FFFFFFFu;
            values[i] = static_cast<std::int32_t>(x);
        }
        state[0] = x;
        return true;
    }
    const int degree = kDegrees[type];
    int rear = info / kTypes;
    if (rear < 0 || rear >= degree)
        return false;
    int front = (rear + kSeparations[type]) % degree;
    for (std::size_t i = 0; i < count; ++i) {
        state[front] += state[rear];
        values[i] = static_cast<std::int32_t>(state[front] >> 1);
        front = front + 1 == degree ? 0 : front + 1;
        rear = rear + 1 == degree ? 0 : rear + 1;
    }
    buffer[0] = static_cast<std::uint32_t>(kTypes * rear + type);
    return true;
}

// Bytes of a state buffer whose word 0 is info, word 0 included.
std::size_t stateBytes(std::int32_t info)
{
    const int type = info % kTypes;
    if (type < 0)
        return 0;
    return (1 + std::size_t(type == 0 ? 1 : kDegrees[type])) * sizeof(std::uint32_t);
}
#endif

}  // namespace

void drawLibcRandom(std::int32_t* values, std::size_t count)
{
    if (count == 0)
        return;
#if defined(__GLIBC__)
    // setstate switches rand() to another state buffer and writes the position of the one
    // it leaves into that one's word 0: park the generator on a scratch state, draw from a
    // copy of its own, copy the advanced state back and switch back to it.
    std::uint32_t parking[kMostWords], work[kMostWords];
    random_data parked{};
    if (initstate_r(1, reinterpret_cast<char*>(parking), sizeof(parking), &parked) != 0) {
        drawByCalls(values, count);
        return;
    }
    char* global = setstate(reinterpret_cast<char*>(parking));
    if (!global) {
        drawByCalls(values, count);
        return;
    }
    std::int32_t info;
    std::memcpy(&info, global, sizeof(info));
    const std::size_t bytes = stateBytes(info);
    bool drawn = false;
    if (bytes > 0 && bytes <= sizeof(work)) {
        std::memcpy(work, global, bytes);
        drawn = drawFrom(work, values, count);
        if (drawn)
            std::memcpy(global, work, bytes);
    }
    setstate(global);
    if (!drawn)
        drawByCalls(values, count);
#else
    drawByCalls(values, count);
#endif
}

}  // namespace ZendralAlgorithm
