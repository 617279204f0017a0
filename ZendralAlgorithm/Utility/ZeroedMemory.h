#pragma once

#include <cstddef>

namespace ZendralAlgorithm {

// Zero-filled memory for large buffers (film planes, device memory of the host backend):
// fresh pages from the system, which cost nothing until written and go back when released.
// From the heap, a buffer would be zeroed by writing, and its pages kept after release.
// Small sizes come from calloc. Null when memory is short or bytes is 0.
void* allocateZeroed(std::size_t bytes);

// Releases what allocateZeroed gave for the same bytes.
void releaseZeroed(void* memory, std::size_t bytes);

}  // namespace ZendralAlgorithm
