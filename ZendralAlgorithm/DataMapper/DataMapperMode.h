#pragma once

#include <cstdint>
#include <string>

namespace ZendralAlgorithm {

enum DataMapperMode : std::int32_t {
    DM_Mode_CLTF = 0,
    DM_Mode_DPMCLTF = 1,
    DM_Mode_PCMCLTF = 2,
};

// The mode of a whole name, ignoring case; any other name is DM_Mode_CLTF.
DataMapperMode dataMapperModeFromName(const std::string& name);

// The canonical name of a mode ("DM_Mode_CLTF" for values outside the three).
const char* dataMapperModeName(DataMapperMode mode);

}  // namespace ZendralAlgorithm
