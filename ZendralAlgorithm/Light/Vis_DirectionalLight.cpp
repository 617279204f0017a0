/*
 * Fills a directional light's kernel record from its preset; update adds the volume-frame
 * direction later.
 */
#include "Light/Vis_DirectionalLight.h"

#include "Light/VisLightGeometry.h"
#include "Light/Vis_DirectionalLightPreset.h"

namespace ZendralAlgorithm {

void Vis_DirectionalLight::init(const Vis_DirectionalLightPreset& preset)
{
    radiance = preset.color * preset.intensity;
    // Negated so the light travels from its angles towards the origin.
    direction = -visLightDirection(preset.theta, preset.phi);
}

}  // namespace ZendralAlgorithm
