#pragma once

#include <vector>

#include "DataMapper/CLTFPreset.h"
#include "DataMapper/DataMapperMode.h"
#include "DataMapper/SLTFPreset.h"

namespace ZendralAlgorithm {

// The transfer function of one scene, as read from a transfer-function file or
// installed as the built-in default.
class DataMapperManagerPreset {
public:
    DataMapperManagerPreset();
    // A copy is a preset of its own: it announces itself and is destroyed on its own.
    DataMapperManagerPreset(const DataMapperManagerPreset& other);
    DataMapperManagerPreset& operator=(const DataMapperManagerPreset& other) = default;
    ~DataMapperManagerPreset();

    // Mode CLTF and an empty CLTF; dpmcltf is kept.
    void reset();

    // Empties the SLTF lists (cltf.sltfs and dpmcltf); mode, shading model, flags and combination stay.
    void release();

    DataMapperMode mode = DM_Mode_CLTF;
    CLTFPreset cltf;
    std::vector<SLTFPreset> dpmcltf;  // reserved for DM_Mode_DPMCLTF; nothing fills it
};

}  // namespace ZendralAlgorithm
