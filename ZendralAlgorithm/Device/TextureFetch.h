#pragma once

#include "Device/DeviceTypes.h"
#include "Utility/HostDevice.h"
#include "Device/HostTexture.h"

#if defined(__CUDACC__)
#include <cuda_runtime.h>
#endif

// Texture reads inside kernels: the hardware fetch on the GPU, the software
// sampler of the host backend otherwise. T is float or Float4 (float textures,
// or 8-bit ones read as normalised floats), unsigned char or UChar4 (8-bit
// textures read as elements).
namespace ZendralAlgorithm::zdl {

namespace detail {

template <class T>
struct TexelType;

template <>
struct TexelType<float> {
    ZDL_HOST_DEVICE static float fromHost(const Float4& v) { return v.x; }
#if ZDL_GPU_CODE
    __device__ static float from(float v) { return v; }
    using Gpu = float;
#endif
};

template <>
struct TexelType<Float4> {
    ZDL_HOST_DEVICE static Float4 fromHost(const Float4& v) { return v; }
#if ZDL_GPU_CODE
    __device__ static Float4 from(float4 v) { return {v.x, v.y, v.z, v.w}; }
    using Gpu = float4;
#endif
};

template <>
struct TexelType<unsigned char> {
    ZDL_HOST_DEVICE static unsigned char fromHost(const Float4& v) { return static_cast<unsigned char>(v.x); }
#if ZDL_GPU_CODE
    __device__ static unsigned char from(unsigned char v) { return v; }
    using Gpu = unsigned char;
#endif
};

template <>
struct TexelType<UChar4> {
    ZDL_HOST_DEVICE static UChar4 fromHost(const Float4& v)
    {
        return {static_cast<unsigned char>(v.x), static_cast<unsigned char>(v.y), static_cast<unsigned char>(v.z),
                static_cast<unsigned char>(v.w)};
    }
#if ZDL_GPU_CODE
    __device__ static UChar4 from(uchar4 v) { return {v.x, v.y, v.z, v.w}; }
    using Gpu = uchar4;
#endif
};

}  // namespace detail

#if !ZDL_GPU_CODE
// A host-backend texture samples host memory: whether it filters linearly tells a kernel on
// the host whether the array it was made from reads the same values. Host backend only.
inline bool hostTextureIsLinear(TextureObject texture)
{
    return reinterpret_cast<const HostTexture*>(texture)->desc.filterMode == FilterMode::Linear;
}
#endif

template <class T>
ZDL_HOST_DEVICE ZDL_INLINE T fetch1D(TextureObject texture, float x)
{
#if ZDL_GPU_CODE
    using R = detail::TexelType<T>;
    return R::from(tex1D<typename R::Gpu>(texture, x));
#else
    return detail::TexelType<T>::fromHost(reinterpret_cast<const HostTexture*>(texture)->sample(x, 0.0f, 0.0f));
#endif
}

template <class T>
ZDL_HOST_DEVICE ZDL_INLINE T fetch2D(TextureObject texture, float x, float y)
{
#if ZDL_GPU_CODE
    using R = detail::TexelType<T>;
    return R::from(tex2D<typename R::Gpu>(texture, x, y));
#else
    return detail::TexelType<T>::fromHost(reinterpret_cast<const HostTexture*>(texture)->sample(x, y, 0.0f));
#endif
}

template <class T>
ZDL_HOST_DEVICE ZDL_INLINE T fetch3D(TextureObject texture, float x, float y, float z)
{
#if ZDL_GPU_CODE
    using R = detail::TexelType<T>;
    return R::from(tex3D<typename R::Gpu>(texture, x, y, z));
#else
    return detail::TexelType<T>::fromHost(reinterpret_cast<const HostTexture*>(texture)->sample(x, y, z));
#endif
}

}  // namespace ZendralAlgorithm::zdl
