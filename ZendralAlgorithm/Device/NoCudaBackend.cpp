#include "Device/CudaBackend.h"

// Built when no CUDA compiler was available: the host backend is the only device.
namespace ZendralAlgorithm::zdl {

DeviceBackend* cudaBackend()
{
    return nullptr;
}

}  // namespace ZendralAlgorithm::zdl
