#pragma once

#include <cstdint>

#include "DataMapper/DataMapperManagerView.h"
#include "DataMapper/SLTFTable.h"

namespace ZendralAlgorithm {

class DataMapperManagerPreset;

// The transfer function as lookup tables, one SLTFTable per data channel; owns the
// tables its view points at.
class DataMapperManager {
public:
    DataMapperManager();
    DataMapperManager(const DataMapperManager&) = delete;
    DataMapperManager& operator=(const DataMapperManager&) = delete;

    // Builds the tables of every SLTF in DM_Mode_CLTF (after releasing what an
    // earlier init built); other modes build nothing. useDevice adds 1-D
    // textures through the device layer. False only when a device call failed.
    bool init(const DataMapperManagerPreset& preset, bool useDevice);

    // Frees every table of a present channel; a second call does nothing.
    void releaseTables();

    DataMapperManagerView view() const;

    bool channelPresent[SLTF_ChannelCount] = {};  // Intensity, GradientMagnitude, Mask1, Mask2
    SLTFTable channelTables[SLTF_ChannelCount];
    std::int32_t channelCombination = 0;
    std::int32_t shadingModel = 0;
    DataMapperMode mode = DM_Mode_CLTF;
};

}  // namespace ZendralAlgorithm
