#pragma once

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

}  // namespace ZendralAlgorithm
