#include "Light/Vis_QuadAreaLightPreset.h"

#include "Utility/Log.h"

namespace ZendralAlgorithm {

Vis_QuadAreaLightPreset::Vis_QuadAreaLightPreset() { reset(); }

// Only the destruction of a quad area light preset is reported.
void Vis_QuadAreaLightPreset::logCreated() {}

void Vis_QuadAreaLightPreset::logDestroyed() { ZLOG_INFO("Destroy Vis_QuadAreaLightPreset Object"); }

void Vis_QuadAreaLightPreset::reset()
{
    color = {1.0f, 1.0f, 1.0f};
    intensity = 5.0f;
    size = {1.0f, 1.0f};
    distance = 1.0f;
    theta = 86.0f;
    phi = 279.0f;
}

}  // namespace ZendralAlgorithm
