#include <cstdint>

// Asks hybrid-graphics drivers to run this process's CUDA work on the discrete GPU.
extern "C" {
__attribute__((visibility("default"))) std::int32_t NvOptimusEnablementCuda = 1;
}
