#pragma once

// Whether this code is built with AddressSanitizer (GCC says so with a macro, clang with
// __has_feature): its shadow memory is address space too, so memory limits set through
// RLIMIT_AS cannot hold under it.
namespace ZendralAlgorithm {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kBuiltWithAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kBuiltWithAddressSanitizer = true;
#else
inline constexpr bool kBuiltWithAddressSanitizer = false;
#endif
#else
inline constexpr bool kBuiltWithAddressSanitizer = false;
#endif

}  // namespace ZendralAlgorithm
