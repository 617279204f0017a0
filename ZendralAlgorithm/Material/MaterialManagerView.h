#pragma once

#include <cstdint>
#include <type_traits>

#include "Device/TextureFetch.h"
#include "Material/ImageTexture.h"
#include "Material/Material.h"
#include "Utility/Spectrum.h"

namespace ZendralAlgorithm {

// The texture and material tables as the scene record carries them: fixed capacity, so one
// copy of the record brings every material to the device without pointer fix-ups.
struct MaterialManagerView {
    static constexpr int kMaxTextures = 256;  // of each kind
    static constexpr int kMaxMaterials = 128;

    std::int32_t constantFloatCount = 0;
    float constantFloats[kMaxTextures] = {};
    std::int32_t constantColorCount = 0;
    Spectrum4 constantColors[kMaxTextures] = {};
    std::int32_t grayImageCount = 0;
    ImageTexture grayImages[kMaxTextures] = {};
    std::int32_t colorImageCount = 0;
    ImageTexture colorImages[kMaxTextures] = {};
    std::int32_t materialCount = 0;
    Material materials[kMaxMaterials] = {};

    // The host path's value of a texture: a constant colour by its luminance, an image by its
    // host value; u and v are not used.
    ZDL_HOST_DEVICE float textureValue(const TextureRef& ref, float, float) const
    {
        const std::uint32_t i = ref.index % kMaxTextures;
        switch (ref.kind) {
        case TextureRef::ConstantFloat: return constantFloats[i];
        case TextureRef::ConstantColor: {
            const Spectrum4& c = constantColors[i];
            return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
        }
        case TextureRef::ImageGray: return grayImages[i].hostValue;
        case TextureRef::ImageColor: {
            const float h = colorImages[i].hostValue;
            return h * 0.299f + h * 0.587f + h * 0.114f;
        }
        default: return 0.0f;
        }
    }

    // The kernels' colour of a texture at (u, v): images through their filtered device
    // texture (a grey image gives grey), constants as they are, a constant value as grey.
    ZDL_HOST_DEVICE Spectrum3 color(const TextureRef& ref, float u, float v) const
    {
        const std::uint32_t i = ref.index % kMaxTextures;
        switch (ref.kind) {
        case TextureRef::ConstantFloat: return {constantFloats[i], constantFloats[i], constantFloats[i]};
        case TextureRef::ConstantColor: return {constantColors[i].r, constantColors[i].g, constantColors[i].b};
        case TextureRef::ImageGray: {
            const float g = imageValue(grayImages[i], u, v).x;
            return {g, g, g};
        }
        case TextureRef::ImageColor: {
            const zdl::Float4 c = imageValue(colorImages[i], u, v);
            return {c.x, c.y, c.z};
        }
        default: return {};
        }
    }

    // The kernels' scalar of a texture at (u, v): a colour by its luminance.
    ZDL_HOST_DEVICE float value(const TextureRef& ref, float u, float v) const
    {
        if (ref.kind == TextureRef::ConstantFloat)
            return constantFloats[ref.index % kMaxTextures];
        if (ref.kind == TextureRef::ImageGray)
            return imageValue(grayImages[ref.index % kMaxTextures], u, v).x;
        const Spectrum3 c = color(ref, u, v);
        return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
    }

    ZDL_HOST_DEVICE const Material& material(std::int32_t index) const
    {
        return materials[static_cast<std::uint32_t>(index) % kMaxMaterials];
    }

    // The host path's alpha test (Shape/ShapeIntersection.h): host values, and surfaces of
    // type AlphaWithPhong cast no shadow.
    ZDL_HOST_DEVICE bool castsNoShadow(std::int32_t index) const
    {
        return material(index).type == MaterialType_AlphaWithPhong;
    }
    ZDL_HOST_DEVICE float alpha(std::int32_t index, float u, float v) const
    {
        return textureValue(material(index).alpha, u, v);
    }

private:
    // Without a device texture (the host path's tables) an image stands for its host value.
    ZDL_HOST_DEVICE static zdl::Float4 imageValue(const ImageTexture& image, float u, float v)
    {
        if (image.texture == 0)
            return {image.hostValue, image.hostValue, image.hostValue, 1.0f};
        return zdl::fetch2D<zdl::Float4>(image.texture, u, v);
    }
};

// The kernels' alpha test: the alpha texture read at the hit's texture coordinates.
struct TexturedAlpha {
    const MaterialManagerView& materials;

    ZDL_HOST_DEVICE bool castsNoShadow(std::int32_t index) const { return materials.castsNoShadow(index); }
    ZDL_HOST_DEVICE float alpha(std::int32_t index, float u, float v) const
    {
        return materials.value(materials.material(index).alpha, u, v);
    }
};

static_assert(std::is_trivially_copyable_v<MaterialManagerView>);

}  // namespace ZendralAlgorithm
