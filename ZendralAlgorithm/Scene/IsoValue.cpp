/*
 * Interpolates linearly to the first entry of the classified intensity opacity table that reaches
 * 0.5 and returns it as a normalised intensity. Without such an entry, it maps the data clamp
 * centre into the intensity range, and with no intensity channel it returns 0.5.
 */
#include "Scene/IsoValue.h"

#include <algorithm>

#include "DataMapper/DataMapperManagerView.h"
#include "Utility/FloatLimits.h"
#include "Scene/VisualizerConfig.h"
#include "Volume/VolumeInfoView.h"

namespace ZendralAlgorithm {

float isoValueOf(const DataMapperManagerView& m, const VolumeInfoView& volume, const VisualizerConfigView& config)
{
    const SLTFTableView& table = m.channelTables[SLTF_Channel_Intensity];
    const float* T = table.scalarTables[SLTF_OpacityTable];
    if (m.mode == DM_Mode_CLTF && m.channelPresent[SLTF_Channel_Intensity] && table.has(SLTF_Opacity) && T) {
        const int n = table.tableResolution;
        // The table holds tableResolution + 1 entries, so i runs up to n inclusive.
        for (int i = 0; i <= n; ++i) {
            if (T[i] >= 0.5f) {
                if (i == 0)
                    return 0.0f;
                const float step = T[i] - T[i - 1];
                // For example, with n = 4, T[2] = 0.3 and T[3] = 0.7, the step is 0.4 and f is
                // 0.5, which gives (2 + 0.5) / 4 = 0.625. A flat step uses f = 1.
                const float f = step > 0.0f ? (0.5f - T[i - 1]) / step : 1.0f;
                return std::clamp((static_cast<float>(i - 1) + f) / static_cast<float>(n), 0.0f, 1.0f);
            }
        }
    }
    if (!volume.hasIntensity)
        return 0.5f;
    const float centre = (config.dataClampCenter - volume.intensityMin) * volume.intensityRangeInv;
    // A NaN centre, for example from a NaN range inverse, falls back to the middle value.
    return !isNaN(centre) ? std::clamp(centre, 0.0f, 1.0f) : 0.5f;
}

}  // namespace ZendralAlgorithm
