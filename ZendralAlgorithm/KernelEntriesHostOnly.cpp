/*
 * Gives every registered kernel a GPU launcher that returns NoDevice, so launchKernel builds
 * without CUDA and only the host path can compute.
 */
#include "KernelRegistry.h"

namespace ZendralAlgorithm {

#define ZDL_NO_GPU_ENTRY(Name)                                                  \
    zdl::Status Name::launchOnGpu(const Params&, Resolution)                    \
    {                                                                           \
        return zdl::hostStatus(zdl::ErrorCode::NoDevice);                       \
    }

ZDL_FOR_EACH_KERNEL(ZDL_NO_GPU_ENTRY)

}  // namespace ZendralAlgorithm
