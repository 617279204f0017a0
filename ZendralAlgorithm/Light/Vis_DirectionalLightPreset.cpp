/*
 * Holds a directional light preset's defaults, which construction applies through reset, and its
 * creation and destruction log lines.
 */
#include "Light/Vis_DirectionalLightPreset.h"

#include "Utility/Log.h"

namespace ZendralAlgorithm {

Vis_DirectionalLightPreset::Vis_DirectionalLightPreset() { reset(); }

void Vis_DirectionalLightPreset::logCreated() { ZLOG_INFO("Create Vis_DirectionalLightPreset Object"); }

void Vis_DirectionalLightPreset::logDestroyed() { ZLOG_INFO("Destroy Vis_DirectionalLightPreset Object"); }

void Vis_DirectionalLightPreset::reset()
{
    color = {1.0f, 1.0f, 1.0f};
    // With the default white colour, init turns this into radiance (5, 5, 5).
    intensity = 5.0f;
    theta = 86.0f;
    phi = 279.0f;
}

}  // namespace ZendralAlgorithm
