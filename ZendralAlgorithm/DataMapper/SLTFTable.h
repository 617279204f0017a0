#pragma once

#include "DataMapper/SLTFTableView.h"
#include "Device/DeviceTexture.h"
#include "Utility/HostArray.h"

namespace ZendralAlgorithm {

struct SLTFPreset;

// The baked lookup tables of one SLTF: owns the host tables and device textures its
// view points at.
class SLTFTable : public SLTFTableView {
public:
    SLTFTable() = default;
    SLTFTable(const SLTFTable&) = delete;
    SLTFTable& operator=(const SLTFTable&) = delete;

    const SLTFTableView& view() const { return *this; }

private:
    friend bool initTable(SLTFTable& table, const SLTFPreset& sltf, bool useDevice);
    friend void releaseTable(SLTFTable& table);

    HostArray<Spectrum4> m_colourTables[SLTF_ColourTableCount];
    HostArray<float> m_scalarTables[SLTF_ScalarTableCount];
    zdl::DeviceTexture m_textures[SLTF_TableSlotCount];
};

// Builds the tables of every flagged property of the SLTF (after freeing what
// the table held). False when a device array, texture or copy failed; the
// failure is logged and what was built stays for releaseTable.
bool initTable(SLTFTable& table, const SLTFPreset& sltf, bool useDevice);

// Frees host tables, textures and arrays and returns the table to its defaults.
void releaseTable(SLTFTable& table);

}  // namespace ZendralAlgorithm
