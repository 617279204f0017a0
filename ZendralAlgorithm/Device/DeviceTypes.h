#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Utility/HostDevice.h"

// Plain descriptions shared by the device API and both of its backends.
namespace ZendralAlgorithm::zdl {

enum class CopyKind : int { HostToHost = 0, HostToDevice = 1, DeviceToHost = 2, DeviceToDevice = 3 };

// Element formats of arrays that back textures.
enum class ChannelFormat : int { Float1, Float4, UChar1, UChar4 };

enum class AddressMode : int { Wrap = 0, Clamp = 1, Mirror = 2, Border = 3 };
enum class FilterMode : int { Point = 0, Linear = 1 };
enum class ReadMode : int { ElementType = 0, NormalizedFloat = 1 };

struct TextureDesc {
    AddressMode addressMode[3] = {AddressMode::Clamp, AddressMode::Clamp, AddressMode::Clamp};
    FilterMode filterMode = FilterMode::Point;
    ReadMode readMode = ReadMode::ElementType;
    bool normalizedCoords = false;
    float borderColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// A texture handle as kernels see it; 0 is never a valid texture.
using TextureObject = unsigned long long;

// Opaque handle of an array allocated by the device layer.
struct ArrayHandle;
using DeviceArray = ArrayHandle*;

struct Extent3D {
    std::size_t width = 0, height = 0, depth = 0;  // elements, rows, slices
};

// A copy of a pitched block of host or device memory into a 3-D array.
struct Memcpy3DToArrayParams {
    const void* source = nullptr;
    std::size_t sourcePitch = 0;       // bytes from one row to the next
    std::size_t sourceRowsPerSlice = 0;
    DeviceArray destination = nullptr;
    Extent3D destinationOffset{};      // elements, rows, slices
    Extent3D extent{};                 // elements, rows, slices
    CopyKind kind = CopyKind::HostToDevice;
};

struct DeviceProperties {
    char name[256] = {};
    int major = 0;
    int minor = 0;
    int clockRateKHz = 0;
    std::size_t totalGlobalMem = 0;
    std::size_t totalConstMem = 0;
    int multiProcessorCount = 0;
};

// Texel values as kernels read them.
struct Float4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
};

struct UChar4 {
    unsigned char x = 0, y = 0, z = 0, w = 0;
};

static_assert(std::is_trivially_copyable_v<TextureDesc>);
static_assert(std::is_trivially_copyable_v<Float4> && sizeof(Float4) == 16);
static_assert(std::is_trivially_copyable_v<UChar4> && sizeof(UChar4) == 4);

ZDL_HOST_DEVICE constexpr std::size_t channelCount(ChannelFormat format)
{
    return (format == ChannelFormat::Float4 || format == ChannelFormat::UChar4) ? 4 : 1;
}

ZDL_HOST_DEVICE constexpr bool isFloatFormat(ChannelFormat format)
{
    return format == ChannelFormat::Float1 || format == ChannelFormat::Float4;
}

ZDL_HOST_DEVICE constexpr std::size_t elementSize(ChannelFormat format)
{
    return channelCount(format) * (isFloatFormat(format) ? sizeof(float) : sizeof(unsigned char));
}

}  // namespace ZendralAlgorithm::zdl
