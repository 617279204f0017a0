#pragma once

#include "Utility/HostDevice.h"

// The fixed numbering of SLTF properties, table slots and data channels shared
// by the presets, the checks and the lookup tables.
namespace ZendralAlgorithm {

// Property order of the preset flags and the table-present flags.
enum SLTFProperty : int {
    SLTF_DensityScale = 0,
    SLTF_Opacity,
    SLTF_Diffuse,
    SLTF_Specular,
    SLTF_Roughness,
    SLTF_Metallic,
    SLTF_Emission,
    SLTF_Absorption,
    SLTF_Scattering,
    SLTF_HG_Phase,
    SLTF_PropertyCount
};

// Slot order of texture handles and device arrays: the five colour tables
// first, then the five scalar tables.
enum SLTFColourTable : int {
    SLTF_EmissionTable = 0,
    SLTF_AbsorptionTable,
    SLTF_ScatteringTable,
    SLTF_DiffuseTable,
    SLTF_SpecularTable,
    SLTF_ColourTableCount
};

enum SLTFScalarTable : int {
    SLTF_DensityScaleTable = 0,
    SLTF_OpacityTable,
    SLTF_HGPhaseTable,
    SLTF_RoughnessTable,
    SLTF_MetallicTable,
    SLTF_ScalarTableCount
};

constexpr int SLTF_TableSlotCount = static_cast<int>(SLTF_ColourTableCount) + static_cast<int>(SLTF_ScalarTableCount);

ZDL_HOST_DEVICE constexpr int tableSlot(SLTFColourTable table) { return static_cast<int>(table); }
ZDL_HOST_DEVICE constexpr int tableSlot(SLTFScalarTable table)
{
    return static_cast<int>(SLTF_ColourTableCount) + static_cast<int>(table);
}

// Data channel of an SLTF and index of its table in the manager.
enum SLTFChannel : int {
    SLTF_Channel_Intensity = 0,
    SLTF_Channel_GradientMagnitude = 1,
    SLTF_Channel_Mask1 = 2,
    SLTF_Channel_Mask2 = 3,
    SLTF_ChannelCount = 4
};

}  // namespace ZendralAlgorithm
