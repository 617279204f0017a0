#pragma once

#include "Device/DeviceBackend.h"

namespace ZendralAlgorithm::zdl {

// The backend over the CUDA runtime, or null when this build has none.
DeviceBackend* cudaBackend();

}  // namespace ZendralAlgorithm::zdl
