/*
 * Builds a quad area light from its preset: a position on a sphere around the origin, a normal
 * towards the origin, and two in-plane axes from cross products.
 */
#include "Light/Vis_QuadAreaLight.h"

#include "Light/VisLightGeometry.h"
#include "Light/Vis_QuadAreaLightPreset.h"

namespace ZendralAlgorithm {

void Vis_QuadAreaLight::init(const Vis_QuadAreaLightPreset& preset)
{
    position = visLightDirection(preset.theta, preset.phi) * preset.distance;
    size = preset.size;
    // Points back at the origin, so its length equals preset.distance.
    normal = -position;
    axisU = visLightCrossNormalized(normal, Vector3f{0.0f, 1.0f, 0.0f});
    // Built from normal and axisU, so it is zero whenever axisU is zero.
    axisV = visLightCrossNormalized(normal, axisU);
    distance = preset.distance;
    radiance = preset.color * preset.intensity;
}

}  // namespace ZendralAlgorithm
