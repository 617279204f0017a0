#pragma once

#include <type_traits>

#include "Utility/HostDevice.h"
#include "Utility/Spectrum.h"
#include "Utility/Transform.h"
#include "Utility/Vector3.h"

namespace ZendralAlgorithm {

class Vis_DirectionalLightPreset;

// A directional light as the kernels read it. `direction` is the way the light travels,
// from the light towards the origin; it is not renormalised after update.
struct Vis_DirectionalLight {
    void init(const Vis_DirectionalLightPreset& preset);

    ZDL_HOST_DEVICE void update(const Transform& toVolume)
    {
        transformedDirection = toVolume.transformVector(direction);
    }

    Spectrum3 radiance{};
    Vector3f direction{};
    Vector3f transformedDirection{};
};

using VisDirectionalLight = Vis_DirectionalLight;

static_assert(std::is_trivially_copyable_v<Vis_DirectionalLight>);

}  // namespace ZendralAlgorithm
