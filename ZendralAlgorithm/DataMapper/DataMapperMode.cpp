#include "DataMapper/DataMapperMode.h"

#include "Utility/StringUtil.h"

namespace ZendralAlgorithm {

DataMapperMode dataMapperModeFromName(const std::string& name)
{
    for (DataMapperMode mode : {DM_Mode_CLTF, DM_Mode_DPMCLTF, DM_Mode_PCMCLTF}) {
        if (stringEquals(name, dataMapperModeName(mode), false))
            return mode;
    }
    return DM_Mode_CLTF;
}

const char* dataMapperModeName(DataMapperMode mode)
{
    switch (mode) {
    case DM_Mode_DPMCLTF:
        return "DM_Mode_DPMCLTF";
    case DM_Mode_PCMCLTF:
        return "DM_Mode_PCMCLTF";
    case DM_Mode_CLTF:
    default:
        return "DM_Mode_CLTF";
    }
}

}  // namespace ZendralAlgorithm
