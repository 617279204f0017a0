#pragma once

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

}  // namespace ZendralAlgorithm
