#pragma once

namespace pyzendral {

// Prints the CUDA devices (or why there are none) and which backend runs the kernels.
void printDeviceList();

}  // namespace pyzendral
