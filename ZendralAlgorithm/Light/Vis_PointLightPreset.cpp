#include "Light/Vis_PointLightPreset.h"

#include "Utility/Log.h"

namespace ZendralAlgorithm {

Vis_PointLightPreset::Vis_PointLightPreset() { reset(); }

// Only the destruction of a point light preset is reported.
void Vis_PointLightPreset::logCreated() {}

void Vis_PointLightPreset::logDestroyed() { ZLOG_INFO("Destroy Vis_PointLightPreset Object"); }

void Vis_PointLightPreset::reset()
{
    color = {1.0f, 1.0f, 1.0f};
    intensity = 5.0f;
    lightParameter = 0.0f;
    distance = 1.0f;
    theta = 86.0f;
    phi = 279.0f;
}

}  // namespace ZendralAlgorithm
