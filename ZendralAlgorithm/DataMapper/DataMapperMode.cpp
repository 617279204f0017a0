/*
 * Maps between DataMapperMode values and their names through one name table indexed by the value.
 */
#include "DataMapper/DataMapperMode.h"

#include "Utility/StringUtil.h"

namespace ZendralAlgorithm {

namespace {

// Index is the mode's value.
const char* const kModeNames[] = {"DM_Mode_CLTF", "DM_Mode_DPMCLTF", "DM_Mode_PCMCLTF"};

}  // namespace

DataMapperMode dataMapperModeFromName(const std::string& name)
{
    const int mode = indexOfIgnoringCase(name, kModeNames);
    // A negative index means no name matched, and that falls back to DM_Mode_CLTF (0).
    return mode < 0 ? DM_Mode_CLTF : static_cast<DataMapperMode>(mode);
}

const char* dataMapperModeName(DataMapperMode mode)
{
    return mode >= DM_Mode_CLTF && mode <= DM_Mode_PCMCLTF ? kModeNames[mode] : kModeNames[DM_Mode_CLTF];
}

}  // namespace ZendralAlgorithm
