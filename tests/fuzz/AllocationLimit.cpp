// A small input that asks for more than 1 GiB has read a damaged length: the fuzzers stop
// on such allocations (-malloc_limit_mb), and so does the regression test, in builds
// without libFuzzer. Only C++ allocations are seen; C code (GDCM's codecs) calls malloc.
//
// A translation unit of its own and noinline: valgrind replaces these functions by name,
// which works only where every call reaches them as calls (new and delete both, or neither).
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kAllocationLimit = std::size_t(1) << 30;

void* limitedAllocation(std::size_t size) noexcept
{
    if (size > kAllocationLimit) {
        std::fprintf(stderr, "allocation of %zu bytes, more than a small input may ask for\n", size);
        std::abort();
    }
    return std::malloc(size ? size : 1);
}

}  // namespace

#define ZENDRAL_NOINLINE __attribute__((noinline))

ZENDRAL_NOINLINE void* operator new(std::size_t size)
{
    if (void* p = limitedAllocation(size))
        return p;
    throw std::bad_alloc();
}
ZENDRAL_NOINLINE void* operator new[](std::size_t size)
{
    if (void* p = limitedAllocation(size))
        return p;
    throw std::bad_alloc();
}
ZENDRAL_NOINLINE void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return limitedAllocation(size); }
ZENDRAL_NOINLINE void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return limitedAllocation(size); }
ZENDRAL_NOINLINE void operator delete(void* p) noexcept { std::free(p); }
ZENDRAL_NOINLINE void operator delete[](void* p) noexcept { std::free(p); }
ZENDRAL_NOINLINE void operator delete(void* p, std::size_t) noexcept { std::free(p); }
ZENDRAL_NOINLINE void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
ZENDRAL_NOINLINE void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
ZENDRAL_NOINLINE void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
