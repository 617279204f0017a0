#pragma once

// Marks code that runs both in host code and inside device kernels.
#if defined(__CUDACC__)
#define ZDL_HOST_DEVICE __host__ __device__
#define ZDL_INLINE __forceinline__
#else
#define ZDL_HOST_DEVICE
#define ZDL_INLINE inline
#endif

// True while compiling device code for the GPU.
#if defined(__CUDA_ARCH__)
#define ZDL_GPU_CODE 1
#else
#define ZDL_GPU_CODE 0
#endif
