/*
 * Lifetime of a scene's transfer-function preset: construction, copy and destruction each log a
 * line, reset returns to CLTF mode with an empty CLTF, and release only empties the SLTF lists.
 */
#include "DataMapper/DataMapperManagerPreset.h"

#include "Utility/Log.h"

namespace ZendralAlgorithm {

DataMapperManagerPreset::DataMapperManagerPreset()
{
    ZLOG_INFO("Create DataMapperManagerPreset Object");
}

DataMapperManagerPreset::DataMapperManagerPreset(const DataMapperManagerPreset& other)
    : mode(other.mode), cltf(other.cltf), dpmcltf(other.dpmcltf)
{
    ZLOG_INFO("Create DataMapperManagerPreset Object");
}

DataMapperManagerPreset::~DataMapperManagerPreset()
{
    ZLOG_INFO("Destroy DataMapperManagerPreset Object");
}

void DataMapperManagerPreset::reset()
{
    mode = DM_Mode_CLTF;
    cltf.reset();
}

void DataMapperManagerPreset::release()
{
    cltf.sltfs.clear();
    dpmcltf.clear();
}

}  // namespace ZendralAlgorithm
