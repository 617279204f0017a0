#pragma once

#include <cstddef>

#include "Utility/HostDevice.h"

namespace ZendralAlgorithm::zdl {

// An array that lives on the host and, on the device path, also in device memory: the
// view a record hands to kernels. Its owner fills it and frees both copies.
template <class T>
struct MirroredArray {
    T* host = nullptr;
    T* device = nullptr;
    std::size_t count = 0;

    // What a kernel reads: the device copy on the GPU; on the host backend the device
    // copy when there is one (it is host memory there), else the host array.
    ZDL_HOST_DEVICE T* get() const
    {
#if ZDL_GPU_CODE
        return device;
#else
        return device ? device : host;
#endif
    }
};

}  // namespace ZendralAlgorithm::zdl
