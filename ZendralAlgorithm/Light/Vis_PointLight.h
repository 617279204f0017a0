#pragma once

#include <math.h>

#include <type_traits>

#include "Utility/HostDevice.h"
#include "Utility/Spectrum.h"
#include "Utility/Transform.h"
#include "Utility/Vector3.h"

namespace ZendralAlgorithm {

class Vis_PointLightPreset;

// A point light as the kernels read it: placed around the origin at init, moved into the
// volume's frame by update. A plain record inside the light manager's fixed table.
struct Vis_PointLight {
    // Writes "Init Vis_PointLight Object"; the transformed position is left for update.
    void init(const Vis_PointLightPreset& preset);

    ZDL_HOST_DEVICE void update(const Transform& toVolume)
    {
        transformedPosition = toVolume.transformPoint(position);
    }

    Spectrum3 radiance{};
    Vector3f position{};
    Vector3f transformedPosition{};
    float lightParameter = 0.0f;  // from the preset, meaning left to the kernels
};

using VisPointLight = Vis_PointLight;

static_assert(std::is_trivially_copyable_v<Vis_PointLight>);

// A point light as seen from p: the unit direction to it and its (squared) distance; false
// when p is the light's own position.
struct PointLightSample {
    Vector3f wi;
    float distance;
    float distance2;
};

ZDL_HOST_DEVICE inline bool samplePointLight(const Vis_PointLight& light, const Vector3f& p, PointLightSample& s)
{
    const Vector3f toLight = light.transformedPosition - p;
    s.distance2 = lengthSquared(toLight);
    if (!(s.distance2 > 0.0f))
        return false;
    s.distance = sqrtf(s.distance2);
    s.wi = toLight * (1.0f / s.distance);
    return true;
}

}  // namespace ZendralAlgorithm
