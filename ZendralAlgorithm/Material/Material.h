#pragma once

#include <cstdint>
#include <type_traits>

#include "Material/MaterialType.h"
#include "Utility/HostDevice.h"
#include "Material/TextureRef.h"

namespace ZendralAlgorithm {

// A material as the tables hold it: its type and one texture per parameter; an absent slot
// holds the reference (0, 0).
struct Material {
    // Bits of presentSlots: the slots whose presence flag was set.
    enum Slot : std::uint32_t { Diff = 1, Specular = 2, Roughness = 4, Aux = 8, Alpha = 16, EtaIn = 32 };

    std::int32_t type = MaterialType_Lambertian;
    TextureRef diff;
    TextureRef specular;
    TextureRef roughness;
    TextureRef aux;
    TextureRef alpha;
    TextureRef etaIn;
    TextureRef etaOut;
    std::uint32_t presentSlots = 0;

    ZDL_HOST_DEVICE bool has(std::uint32_t slot) const { return (presentSlots & slot) != 0; }
};

static_assert(std::is_trivially_copyable_v<Material>);

}  // namespace ZendralAlgorithm
