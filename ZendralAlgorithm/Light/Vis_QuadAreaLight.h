#pragma once

#include <math.h>

#include <type_traits>

#include "Utility/HostDevice.h"
#include "Utility/Spectrum.h"
#include "Utility/Transform.h"
#include "Utility/Vector2.h"
#include "Utility/Vector3.h"

namespace ZendralAlgorithm {

class Vis_QuadAreaLightPreset;

// A quad area light facing the origin, as the kernels read it. `normal` points at the
// origin and keeps the length `distance`; the two axes are unit vectors, or zero for a
// quad straight above or below the origin.
struct Vis_QuadAreaLight {
    void init(const Vis_QuadAreaLightPreset& preset);

    ZDL_HOST_DEVICE void update(const Transform& toVolume)
    {
        transformedPosition = toVolume.transformPoint(position);
        transformedNormal = toVolume.transformVector(normal);
        transformedAxisU = toVolume.transformVector(axisU);
        transformedAxisV = toVolume.transformVector(axisV);
    }

    Vector3f position{};
    Vector2<float> size{};  // from the preset, meaning left to the kernels
    Vector3f normal{};
    Vector3f axisU{};
    Vector3f axisV{};
    float distance = 0.0f;
    Vector3f transformedPosition{};
    Vector3f transformedNormal{};
    Vector3f transformedAxisU{};
    Vector3f transformedAxisV{};
    Spectrum3 radiance{};
};

using VisQuadAreaLight = Vis_QuadAreaLight;

static_assert(std::is_trivially_copyable_v<Vis_QuadAreaLight>);

// A point on a quad light as seen from p: the unit direction to it, its distance and the
// quad's cosine towards p.
struct QuadLightSample {
    Vector3f wi;
    float distance;
    float distance2;
    float area;
    float cosLight;
};

// The point (u, w) in [0, 1)² of the quad (size.x by size.y around its position); false when
// p is that point or the quad has no area.
ZDL_HOST_DEVICE inline bool sampleQuadLight(const Vis_QuadAreaLight& light, const Vector3f& p, float u, float w,
                                            QuadLightSample& s)
{
    const Vector3f q = light.transformedPosition + light.transformedAxisU * ((u - 0.5f) * light.size.x) +
                       light.transformedAxisV * ((w - 0.5f) * light.size.y);
    const Vector3f toLight = q - p;
    s.distance2 = lengthSquared(toLight);
    s.area = fabsf(light.size.x * light.size.y);
    if (!(s.distance2 > 0.0f) || !(s.area > 0.0f))
        return false;
    s.distance = sqrtf(s.distance2);
    s.wi = toLight * (1.0f / s.distance);
    s.cosLight = -dot(s.wi, normalize(light.transformedNormal));
    return true;
}

}  // namespace ZendralAlgorithm
