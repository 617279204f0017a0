/*
 * Hands out zero-filled memory: anonymous mapped pages on Unix from 256 KiB up, calloc below that
 * or on other systems; release chooses munmap or free by the same size test.
 */
#include "Utility/ZeroedMemory.h"

#include <cstdlib>

#if defined(__unix__)
#include <sys/mman.h>
#endif

namespace ZendralAlgorithm {

namespace {

// Below this, pages of their own would waste more than they save.
constexpr std::size_t kOwnPagesFrom = std::size_t(256) * 1024;

}  // namespace

void* allocateZeroed(std::size_t bytes)
{
    if (bytes == 0)
        return nullptr;
#if defined(__unix__)
    if (bytes >= kOwnPagesFrom) {
        void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return pages == MAP_FAILED ? nullptr : pages;
    }
#endif
    return std::calloc(bytes, 1);
}

void releaseZeroed(void* memory, std::size_t bytes)
{
    if (!memory)
        return;
#if defined(__unix__)
    // The byte count picks the release path, so a wrong count would hand calloc memory to munmap
    // or mapped pages to free.
    if (bytes >= kOwnPagesFrom) {
        munmap(memory, bytes);
        return;
    }
#endif
    std::free(memory);
}

}  // namespace ZendralAlgorithm
