#pragma once

#include <cmath>
#include <cstddef>

#include "Device/DeviceTypes.h"

// Software texture sampling for the host backend. It follows the GPU's
// texture-fetch rules (texel centres at i + 0.5, linear filtering from
// x - 0.5, address modes applied to integer texel indices) so that a kernel
// reads the same values on both backends; the GPU keeps the linear weight in
// 9-bit fixed point, this sampler in full float.
namespace ZendralAlgorithm::zdl {

struct HostTexture {
    const unsigned char* texels = nullptr;
    ChannelFormat format = ChannelFormat::Float1;
    int dimensions = 1;
    int size[3] = {1, 1, 1};
    TextureDesc desc{};

    Float4 sample(float x, float y, float z) const;

    // Index along one axis after the address mode; -1 means the border.
    int address(int index, int axis) const;
    Float4 texel(int ix, int iy, int iz) const;
    Float4 border() const { return {desc.borderColor[0], desc.borderColor[1], desc.borderColor[2], desc.borderColor[3]}; }
};

namespace detail {

// floor() as an index, kept finite for NaN and huge coordinates.
inline int floorToIndex(float v)
{
    const float f = std::floor(v);
    if (!(f >= -1.0e9f))
        return -1000000000;
    if (f > 1.0e9f)
        return 1000000000;
    return static_cast<int>(f);
}

}  // namespace detail

inline int HostTexture::address(int index, int axis) const
{
    const int n = size[axis];
    AddressMode mode = desc.addressMode[axis];
    // Wrap and mirror need normalised coordinates; otherwise the GPU clamps.
    if (!desc.normalizedCoords && (mode == AddressMode::Wrap || mode == AddressMode::Mirror))
        mode = AddressMode::Clamp;
    switch (mode) {
    case AddressMode::Wrap: {
        const int m = index % n;
        return m < 0 ? m + n : m;
    }
    case AddressMode::Mirror: {
        int m = index % (2 * n);
        if (m < 0)
            m += 2 * n;
        return m < n ? m : 2 * n - 1 - m;
    }
    case AddressMode::Border:
        return (index < 0 || index >= n) ? -1 : index;
    case AddressMode::Clamp:
    default:
        return index < 0 ? 0 : (index >= n ? n - 1 : index);
    }
}

inline Float4 HostTexture::texel(int ix, int iy, int iz) const
{
    const std::size_t offset =
        (static_cast<std::size_t>(iz) * size[1] + static_cast<std::size_t>(iy)) * size[0] + static_cast<std::size_t>(ix);
    switch (format) {
    case ChannelFormat::Float1:
        return {reinterpret_cast<const float*>(texels)[offset], 0.0f, 0.0f, 0.0f};
    case ChannelFormat::Float4: {
        const float* t = reinterpret_cast<const float*>(texels) + offset * 4;
        return {t[0], t[1], t[2], t[3]};
    }
    case ChannelFormat::UChar1: {
        const float scale = desc.readMode == ReadMode::NormalizedFloat ? 1.0f / 255.0f : 1.0f;
        return {texels[offset] * scale, 0.0f, 0.0f, 0.0f};
    }
    case ChannelFormat::UChar4:
    default: {
        const float scale = desc.readMode == ReadMode::NormalizedFloat ? 1.0f / 255.0f : 1.0f;
        const unsigned char* t = texels + offset * 4;
        return {t[0] * scale, t[1] * scale, t[2] * scale, t[3] * scale};
    }
    }
}

inline Float4 HostTexture::sample(float x, float y, float z) const
{
    float coord[3] = {x, y, z};
    if (desc.normalizedCoords) {
        for (int axis = 0; axis < dimensions; ++axis)
            coord[axis] *= static_cast<float>(size[axis]);
    }

    if (desc.filterMode == FilterMode::Point) {
        int index[3] = {0, 0, 0};
        for (int axis = 0; axis < dimensions; ++axis) {
            index[axis] = address(detail::floorToIndex(coord[axis]), axis);
            if (index[axis] < 0)
                return border();
        }
        return texel(index[0], index[1], index[2]);
    }

    // Linear: blend the 2, 4 or 8 texels around x - 0.5 per axis.
    int lower[3] = {0, 0, 0}, upper[3] = {0, 0, 0};
    float weight[3] = {0.0f, 0.0f, 0.0f};
    for (int axis = 0; axis < dimensions; ++axis) {
        const float shifted = coord[axis] - 0.5f;
        const int i = detail::floorToIndex(shifted);
        weight[axis] = shifted - std::floor(shifted);
        if (!(weight[axis] >= 0.0f && weight[axis] <= 1.0f))
            weight[axis] = 0.0f;
        lower[axis] = address(i, axis);
        upper[axis] = address(i + 1, axis);
    }
    Float4 sum{};
    const int corners = 1 << dimensions;
    for (int corner = 0; corner < corners; ++corner) {
        float w = 1.0f;
        int index[3] = {0, 0, 0};
        for (int axis = 0; axis < dimensions; ++axis) {
            const bool high = (corner >> axis) & 1;
            w *= high ? weight[axis] : 1.0f - weight[axis];
            index[axis] = high ? upper[axis] : lower[axis];
        }
        const bool outside = index[0] < 0 || index[1] < 0 || index[2] < 0;
        const Float4 t = outside ? border() : texel(index[0], index[1], index[2]);
        sum.x += w * t.x;
        sum.y += w * t.y;
        sum.z += w * t.z;
        sum.w += w * t.w;
    }
    return sum;
}

}  // namespace ZendralAlgorithm::zdl
