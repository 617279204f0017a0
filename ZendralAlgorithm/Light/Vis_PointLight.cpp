/*
 * Fills a point light's kernel record from its preset, placing it `distance` along the direction
 * the two angles give; update computes the volume-frame position later.
 */
#include "Light/Vis_PointLight.h"

#include "Light/VisLightGeometry.h"
#include "Light/Vis_PointLightPreset.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

void Vis_PointLight::init(const Vis_PointLightPreset& preset)
{
    ZLOG_INFO("Init Vis_PointLight Object");
    radiance = preset.color * preset.intensity;
    position = visLightDirection(preset.theta, preset.phi) * preset.distance;
    // Copied as it stands; nothing here reads it.
    lightParameter = preset.lightParameter;
}

}  // namespace ZendralAlgorithm
