#include <cuda_runtime.h>

#include <cstring>

#include "Device/CudaBackend.h"
#include "Device/CudaLaunch.cuh"

namespace ZendralAlgorithm::zdl {

namespace {

cudaMemcpyKind toCuda(CopyKind kind)
{
    switch (kind) {
    case CopyKind::HostToHost: return cudaMemcpyHostToHost;
    case CopyKind::HostToDevice: return cudaMemcpyHostToDevice;
    case CopyKind::DeviceToHost: return cudaMemcpyDeviceToHost;
    case CopyKind::DeviceToDevice: return cudaMemcpyDeviceToDevice;
    }
    return cudaMemcpyDefault;
}

cudaChannelFormatDesc toCuda(ChannelFormat format)
{
    switch (format) {
    case ChannelFormat::Float1: return cudaCreateChannelDesc<float>();
    case ChannelFormat::Float4: return cudaCreateChannelDesc<float4>();
    case ChannelFormat::UChar1: return cudaCreateChannelDesc<unsigned char>();
    case ChannelFormat::UChar4: return cudaCreateChannelDesc<uchar4>();
    }
    return cudaCreateChannelDesc<float>();
}

cudaTextureAddressMode toCuda(AddressMode mode)
{
    switch (mode) {
    case AddressMode::Wrap: return cudaAddressModeWrap;
    case AddressMode::Clamp: return cudaAddressModeClamp;
    case AddressMode::Mirror: return cudaAddressModeMirror;
    case AddressMode::Border: return cudaAddressModeBorder;
    }
    return cudaAddressModeClamp;
}

cudaArray_t toCuda(DeviceArray array)
{
    return reinterpret_cast<cudaArray_t>(array);
}

class CudaBackend final : public DeviceBackend {
public:
    Status getDeviceCount(int* count) override { return cudaStatus(cudaGetDeviceCount(count)); }

    Status getDeviceProperties(DeviceProperties* properties, int device) override
    {
        cudaDeviceProp cuda{};
        cudaError_t error = cudaGetDeviceProperties(&cuda, device);
        if (error != cudaSuccess)
            return cudaStatus(error);
        *properties = DeviceProperties{};
        std::strncpy(properties->name, cuda.name, sizeof(properties->name) - 1);
        properties->major = cuda.major;
        properties->minor = cuda.minor;
        properties->totalGlobalMem = cuda.totalGlobalMem;
        properties->totalConstMem = cuda.totalConstMem;
        properties->multiProcessorCount = cuda.multiProcessorCount;
        // The clock rate left the property record in CUDA 13; the attribute keeps it.
        return cudaStatus(cudaDeviceGetAttribute(&properties->clockRateKHz, cudaDevAttrClockRate, device));
    }

    Status malloc(void** pointer, std::size_t bytes) override { return cudaStatus(cudaMalloc(pointer, bytes)); }
    Status free(void* pointer) override { return cudaStatus(cudaFree(pointer)); }

    Status memset(void* pointer, int value, std::size_t bytes) override
    {
        return cudaStatus(cudaMemset(pointer, value, bytes));
    }

    Status memcpy(void* destination, const void* source, std::size_t bytes, CopyKind kind) override
    {
        return cudaStatus(cudaMemcpy(destination, source, bytes, toCuda(kind)));
    }

    Status mallocArray(DeviceArray* array, ChannelFormat format, Extent3D extent, int dimensions) override
    {
        const cudaChannelFormatDesc desc = toCuda(format);
        cudaArray_t cudaArray = nullptr;
        cudaError_t error;
        if (dimensions == 3)
            error = cudaMalloc3DArray(&cudaArray, &desc, make_cudaExtent(extent.width, extent.height, extent.depth));
        else
            error = cudaMallocArray(&cudaArray, &desc, extent.width, dimensions == 2 ? extent.height : 0);
        *array = reinterpret_cast<DeviceArray>(cudaArray);
        return cudaStatus(error);
    }

    Status freeArray(DeviceArray array) override { return cudaStatus(cudaFreeArray(toCuda(array))); }

    Status memcpy2DToArray(DeviceArray destination, std::size_t offsetBytes, std::size_t offsetRows,
                           const void* source, std::size_t sourcePitch, std::size_t widthBytes, std::size_t rows,
                           CopyKind kind) override
    {
        return cudaStatus(cudaMemcpy2DToArray(toCuda(destination), offsetBytes, offsetRows, source, sourcePitch,
                                              widthBytes, rows, toCuda(kind)));
    }

    Status memcpy3DToArray(const Memcpy3DToArrayParams& params) override
    {
        cudaMemcpy3DParms copy{};
        copy.srcPtr = make_cudaPitchedPtr(const_cast<void*>(params.source), params.sourcePitch, params.extent.width,
                                          params.sourceRowsPerSlice);
        copy.dstArray = toCuda(params.destination);
        copy.dstPos = make_cudaPos(params.destinationOffset.width, params.destinationOffset.height,
                                   params.destinationOffset.depth);
        copy.extent = make_cudaExtent(params.extent.width, params.extent.height, params.extent.depth);
        copy.kind = toCuda(params.kind);
        return cudaStatus(cudaMemcpy3D(&copy));
    }

    Status createTextureObject(TextureObject* texture, DeviceArray array, const TextureDesc& desc) override
    {
        cudaResourceDesc resource{};
        resource.resType = cudaResourceTypeArray;
        resource.res.array.array = toCuda(array);
        cudaTextureDesc cuda{};
        for (int axis = 0; axis < 3; ++axis)
            cuda.addressMode[axis] = toCuda(desc.addressMode[axis]);
        cuda.filterMode = desc.filterMode == FilterMode::Linear ? cudaFilterModeLinear : cudaFilterModePoint;
        cuda.readMode = desc.readMode == ReadMode::NormalizedFloat ? cudaReadModeNormalizedFloat : cudaReadModeElementType;
        cuda.normalizedCoords = desc.normalizedCoords ? 1 : 0;
        for (int i = 0; i < 4; ++i)
            cuda.borderColor[i] = desc.borderColor[i];
        cudaTextureObject_t object = 0;
        const cudaError_t error = cudaCreateTextureObject(&object, &resource, &cuda, nullptr);
        *texture = object;
        return cudaStatus(error);
    }

    Status destroyTextureObject(TextureObject texture) override
    {
        return cudaStatus(cudaDestroyTextureObject(texture));
    }

    Status synchronize() override { return cudaStatus(cudaDeviceSynchronize()); }
};

}  // namespace

DeviceBackend* cudaBackend()
{
    static CudaBackend backend;
    return &backend;
}

}  // namespace ZendralAlgorithm::zdl
