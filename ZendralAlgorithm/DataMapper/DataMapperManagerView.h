#pragma once

#include <cstdint>
#include <type_traits>

#include "DataMapper/DataMapperMode.h"
#include "DataMapper/SLTFLayout.h"
#include "DataMapper/SLTFTableView.h"
#include "Utility/VolumeSample.h"
#include "Utility/HostDevice.h"
#include "Utility/Spectrum.h"

namespace ZendralAlgorithm {

// What kernels see of the transfer function: one table view per data channel, the
// channel combination and the shading model. Plain data copied with the scene record;
// the DataMapperManager that owns the tables fills it.
struct DataMapperManagerView {
    bool channelPresent[SLTF_ChannelCount] = {};  // Intensity, GradientMagnitude, Mask1, Mask2
    SLTFTableView channelTables[SLTF_ChannelCount];
    std::int32_t channelCombination = 0;
    std::int32_t shadingModel = 0;
    SLTFTableView reservedTables[128];  // never filled
    DataMapperMode mode = DM_Mode_CLTF;
};

static_assert(std::is_trivially_copyable_v<DataMapperManagerView>);

namespace detail {

ZDL_HOST_DEVICE inline bool opacityUsable(const DataMapperManagerView& m, int channel)
{
    return m.channelPresent[channel] && m.channelTables[channel].has(SLTF_Opacity);
}

ZDL_HOST_DEVICE inline bool colourUsable(const DataMapperManagerView& m, int channel)
{
    return m.channelPresent[channel] && m.channelTables[channel].has(SLTF_Emission);
}

// A channel without an Opacity table contributes 1.
ZDL_HOST_DEVICE inline float channelOpacity(const DataMapperManagerView& m, const VolumeSample& s, int channel)
{
    if (!opacityUsable(m, channel))
        return 1.0f;
    return lookupScalarProperty(m.channelTables[channel], SLTF_OpacityTable, s.channel(channel));
}

// A channel without an Emission table contributes (1, 1, 1, 1).
ZDL_HOST_DEVICE inline Spectrum4 channelColour(const DataMapperManagerView& m, const VolumeSample& s, int channel)
{
    if (!colourUsable(m, channel))
        return {1.0f, 1.0f, 1.0f, 1.0f};
    return lookupColourProperty(m.channelTables[channel], SLTF_EmissionTable, s.channel(channel));
}

}  // namespace detail

// The masked form: combination 3 with only the intensity and Mask2 channels taking part, so
// a sample's opacity is the intensity's times the mask's and its colour the intensity's times
// the mask's. The kernels and the majorant grid read it through a fast path.
ZDL_HOST_DEVICE inline bool gatedByMask2(const DataMapperManagerView& m)
{
    return m.mode == DM_Mode_CLTF && m.channelCombination == 3 && !m.channelPresent[SLTF_Channel_GradientMagnitude] &&
           !m.channelPresent[SLTF_Channel_Mask1] && m.channelPresent[SLTF_Channel_Mask2];
}

// Opacity of one sample, the channels combined by channelCombination.
ZDL_HOST_DEVICE inline float lookupOpacity(const DataMapperManagerView& m, const VolumeSample& s)
{
    using namespace detail;
    switch (m.channelCombination) {
    case 0:
        return channelOpacity(m, s, SLTF_Channel_Intensity);
    case 1:
        return channelOpacity(m, s, SLTF_Channel_GradientMagnitude);
    case 2:
        return channelOpacity(m, s, SLTF_Channel_Mask1);
    case 3:
        return channelOpacity(m, s, SLTF_Channel_Intensity) * channelOpacity(m, s, SLTF_Channel_GradientMagnitude) *
               channelOpacity(m, s, SLTF_Channel_Mask1) * channelOpacity(m, s, SLTF_Channel_Mask2);
    case 4:
        if (opacityUsable(m, SLTF_Channel_Mask1)) {
            const float mask = channelOpacity(m, s, SLTF_Channel_Mask1);
            if (mask > 0.0f)
                return mask;
        }
        return channelOpacity(m, s, SLTF_Channel_Intensity) * channelOpacity(m, s, SLTF_Channel_GradientMagnitude);
    case 5:
        if (opacityUsable(m, SLTF_Channel_Mask1))
            return channelOpacity(m, s, SLTF_Channel_Mask1);
        return channelOpacity(m, s, SLTF_Channel_Intensity) * channelOpacity(m, s, SLTF_Channel_GradientMagnitude);
    default:
        return 0.0f;
    }
}

// Emitted colour of one sample (fourth component 0 from a table, 1 from an
// unusable channel), the channels combined by channelCombination.
ZDL_HOST_DEVICE inline Spectrum4 lookupColour(const DataMapperManagerView& m, const VolumeSample& s)
{
    using namespace detail;
    switch (m.channelCombination) {
    case 0:
        return channelColour(m, s, SLTF_Channel_Intensity);
    case 1:
        return channelColour(m, s, SLTF_Channel_GradientMagnitude);
    case 2:
        return channelColour(m, s, SLTF_Channel_Mask1);
    case 3:
        return channelColour(m, s, SLTF_Channel_Intensity) * channelColour(m, s, SLTF_Channel_GradientMagnitude) *
               channelColour(m, s, SLTF_Channel_Mask1) * channelColour(m, s, SLTF_Channel_Mask2);
    case 4:
        if (opacityUsable(m, SLTF_Channel_Mask1) && colourUsable(m, SLTF_Channel_Mask1) &&
            channelOpacity(m, s, SLTF_Channel_Mask1) > 0.0f)
            return channelColour(m, s, SLTF_Channel_Mask1);
        return channelColour(m, s, SLTF_Channel_Intensity) * channelColour(m, s, SLTF_Channel_GradientMagnitude);
    case 5:
        return channelColour(m, s, SLTF_Channel_Intensity) * channelColour(m, s, SLTF_Channel_GradientMagnitude);
    default:
        return {0.0f, 0.0f, 0.0f, 0.0f};
    }
}

}  // namespace ZendralAlgorithm
