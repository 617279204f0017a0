#pragma once

namespace pyzendral {

// Prints the CUDA devices (or why there are none) and which backend runs the kernels; while
// the log goes to a handler, logs them instead, without the probe's error.
void printDeviceList();

}  // namespace pyzendral
