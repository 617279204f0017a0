/*
 * Holds the transfer function as one lookup table per data channel. init releases earlier tables,
 * records mode, shading model and combination, and then builds a table for each SLTF on a known
 * channel. view copies the presence flags, table views and settings into the plain struct that
 * kernels read, and releaseTables frees the tables of present channels.
 */
#include "DataMapper/DataMapperManager.h"

#include "DataMapper/DataMapperManagerPreset.h"
#include "DataMapper/ShadingModel.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

DataMapperManager::DataMapperManager()
{
    ZLOG_INFO("Create DataMapperManager Object");
}

bool DataMapperManager::init(const DataMapperManagerPreset& preset, bool useDevice)
{
    // Releasing comes before the new mode is stored, because releaseTables tests the mode left by
    // the previous init.
    releaseTables();
    mode = preset.mode;
    if (mode != DM_Mode_CLTF)
        return true;

    shadingModel = shadingModelFromName(preset.cltf.SDF_type);
    channelCombination = preset.cltf.channelCombination;

    static const char* const announcements[SLTF_ChannelCount] = {
        "Initialize Intensity SLTF...", "Initialize GradientMagnitude SLTF...", "Initialize Mask1 SLTF...",
        "Initialize Mask2 SLTF..."};
    bool ok = true;
    for (const SLTFPreset& sltf : preset.cltf.sltfs) {
        const int channel = sltf.dataChannel;
        // An SLTF on a channel outside 0 to 3 is skipped without an error, so it neither marks a
        // channel present nor makes init fail.
        if (channel < 0 || channel >= SLTF_ChannelCount)
            continue;
        channelPresent[channel] = true;
        ZLOG_INFO(announcements[channel]);
        // A failed table does not stop the loop: later channels still build and the result is
        // false.
        if (!initTable(channelTables[channel], sltf, useDevice))
            ok = false;
    }
    return ok;
}

DataMapperManagerView DataMapperManager::view() const
{
    DataMapperManagerView view;
    for (int channel = 0; channel < SLTF_ChannelCount; ++channel) {
        view.channelPresent[channel] = channelPresent[channel];
        view.channelTables[channel] = channelTables[channel].view();
    }
    view.channelCombination = channelCombination;
    view.shadingModel = shadingModel;
    view.mode = mode;
    return view;
}

void DataMapperManager::releaseTables()
{
    if (mode != DM_Mode_CLTF)
        return;
    for (int channel = 0; channel < SLTF_ChannelCount; ++channel) {
        if (!channelPresent[channel])
            continue;
        releaseTable(channelTables[channel]);
        // A later init with fewer channels must not find this one present.
        channelPresent[channel] = false;
    }
}

}  // namespace ZendralAlgorithm
