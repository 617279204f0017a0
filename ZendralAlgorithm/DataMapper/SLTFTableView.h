#pragma once

#include <cmath>
#include <math.h>
#include <cstdint>
#include <type_traits>

#include "DataMapper/SLTFLayout.h"
#include "Device/DeviceApi.h"
#include "Device/DeviceTypes.h"
#include "Utility/HostDevice.h"
#include "Device/TextureFetch.h"
#include "Utility/Spectrum.h"

namespace ZendralAlgorithm {

// What kernels see of the baked lookup tables of one SLTF: host tables of
// tableResolution + 1 entries and, on the device path, 1-D textures over their first
// tableResolution entries. Plain data copied with the scene record; the SLTFTable that
// owns tables and textures fills it.
struct SLTFTableView {
    std::int32_t tableResolution = 128;
    float step = 1.0f / 128.0f;
    bool useDevice = false;
    float globalDensityScale = 1.0f;
    zdl::TextureObject textures[SLTF_TableSlotCount] = {};   // slot order (tableSlot)
    zdl::DeviceArray deviceArrays[SLTF_TableSlotCount] = {};  // slot order
    bool hasTable[SLTF_PropertyCount] = {};                  // SLTFProperty order
    Spectrum4* colourTables[SLTF_ColourTableCount] = {};     // (r, g, b, 0) per entry
    float* scalarTables[SLTF_ScalarTableCount] = {};
    std::int32_t tableParameterA = 0;
    std::int32_t tableParameterB = 0;

    ZDL_HOST_DEVICE bool has(SLTFProperty property) const { return hasTable[property]; }
};

static_assert(std::is_trivially_copyable_v<SLTFTableView>);

// Baking of one property into T[0 .. tableResolution]: entry i below
// tableResolution - 1 holds the function at i / tableResolution, the last two
// its value at 1. Uses the first min(positions, values) nodes.
void bakeScalarTable(const SLTFTableView& table, float* T, const float* positions, const float* values, int nodes);
void bakeColourTable(const SLTFTableView& table, Spectrum4* T, const float* positions, const Spectrum3* values, int nodes);

// Lookup coordinates are clamped into [0, 1] (NaN reads as 0), so no sample
// reads outside a table.
ZDL_HOST_DEVICE inline float clampLookupCoordinate(float x)
{
    return x >= 0.0f ? (x <= 1.0f ? x : 1.0f) : 0.0f;
}

// Linear interpolation in a host table at x in [0, 1].
ZDL_HOST_DEVICE inline float lookupScalar(const SLTFTableView& table, const float* T, float x)
{
    if (!T)
        return 0.0f;
    const float u = static_cast<float>(table.tableResolution) * clampLookupCoordinate(x);
    const float a = floorf(u);
    const float b = ceilf(u);
    const float f = u - a;
    return f * T[static_cast<int>(b)] + (1.0f - f) * T[static_cast<int>(a)];
}

ZDL_HOST_DEVICE inline Spectrum4 lookupColourEntry(const SLTFTableView& table, const Spectrum4* T, float x)
{
    if (!T)
        return {};
    const float u = static_cast<float>(table.tableResolution) * clampLookupCoordinate(x);
    const float a = floorf(u);
    const float b = ceilf(u);
    const float f = u - a;
    const Spectrum4& ta = T[static_cast<int>(a)];
    const Spectrum4& tb = T[static_cast<int>(b)];
    return {(1.0f - f) * ta.r + f * tb.r, (1.0f - f) * ta.g + f * tb.g, (1.0f - f) * ta.b + f * tb.b,
            (1.0f - f) * ta.a + f * tb.a};
}

// The texture holds entries 0 .. tableResolution - 1 with texel centres at
// i + 0.5; this coordinate reads entry position tableResolution * x, the same
// point the host formula reads (past the last texel the clamp repeats it, and
// the host table's extra entry holds the same value).
ZDL_HOST_DEVICE inline float textureCoordinate(const SLTFTableView& table, float x)
{
    const float n = static_cast<float>(table.tableResolution);
    return (n * clampLookupCoordinate(x) + 0.5f) / n;
}

ZDL_HOST_DEVICE inline float lookupScalarTexture(const SLTFTableView& table, zdl::TextureObject texture, float x)
{
    if (texture == 0)
        return 0.0f;
    return zdl::fetch1D<float>(texture, textureCoordinate(table, x));
}

ZDL_HOST_DEVICE inline Spectrum4 lookupColourTexture(const SLTFTableView& table, zdl::TextureObject texture, float x)
{
    if (texture == 0)
        return {};
    const zdl::Float4 v = zdl::fetch1D<zdl::Float4>(texture, textureCoordinate(table, x));
    return {v.x, v.y, v.z, v.w};
}

// Textures on the device path, host tables otherwise. Host code reads the host
// tables when the CUDA backend owns the textures.
ZDL_HOST_DEVICE inline bool readsTextures(const SLTFTableView& table)
{
#if ZDL_GPU_CODE
    return table.useDevice;
#else
    return table.useDevice && zdl::isHostBackend();
#endif
}

// One property of the table at x; the caller checks that the table has it.
ZDL_HOST_DEVICE inline float lookupScalarProperty(const SLTFTableView& table, SLTFScalarTable which, float x)
{
    if (readsTextures(table))
        return lookupScalarTexture(table, table.textures[tableSlot(which)], x);
    return lookupScalar(table, table.scalarTables[which], x);
}

ZDL_HOST_DEVICE inline Spectrum4 lookupColourProperty(const SLTFTableView& table, SLTFColourTable which, float x)
{
    if (readsTextures(table))
        return lookupColourTexture(table, table.textures[tableSlot(which)], x);
    return lookupColourEntry(table, table.colourTables[which], x);
}

}  // namespace ZendralAlgorithm
