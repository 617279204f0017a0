#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace ZendralAlgorithm {

// An owned host array. Volumes are too large for an allocation failure to end the
// process, so arrays come from allocateHostArray, which answers null instead.
template <class T>
using HostArray = std::unique_ptr<T[]>;

// count elements, value-initialised (zero) when zeroed; null when memory is short.
template <class T>
HostArray<T> allocateHostArray(std::size_t count, bool zeroed = false)
{
    return HostArray<T>(zeroed ? new (std::nothrow) T[count]() : new (std::nothrow) T[count]);
}

}  // namespace ZendralAlgorithm
