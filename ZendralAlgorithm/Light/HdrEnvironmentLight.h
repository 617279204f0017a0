#pragma once

#include <cstdint>
#include <type_traits>

#include "Utility/HostDevice.h"
#include "Utility/Spectrum.h"
#include "Utility/Transform.h"
#include "Utility/Vector2.h"

namespace ZendralAlgorithm {

class HdrEnvironmentLightPreset;
class ScenePreset;

// The light at infinity around the scene, inside the scene record. This build
// has the constant environment only: one radiance for illumination and one for
// the visible background, each with its scale. Image-based environments (and
// their sampling distribution) are refused by init. The record has a trivial
// destructor; its owner writes the Destroy line through logDestroyed.
struct HdrEnvironmentLight {
    static void logDestroyed();

    bool init(const HdrEnvironmentLightPreset& preset);
    bool init(const ScenePreset& preset);
    // Nothing is allocated by a constant environment; kept for the scene's release order.
    void release() {}

    // What a path that leaves the scene receives as light, and what a camera ray
    // that misses everything sees.
    ZDL_HOST_DEVICE Spectrum3 illuminationRadiance() const { return constantIlluminationRadiance * scale.x; }
    ZDL_HOST_DEVICE Spectrum3 backgroundRadiance() const { return constantBackgroundRadiance * scale.y; }

    std::int32_t enabled = 0;  // the preset's useEnvironmentMap
    bool onDevice = false;
    bool lightOptionFlag = false;
    bool backgroundFromImage = false;
    bool illuminationFromImage = false;
    bool backgroundOptionFlag = false;
    Vector2<float> scale{1.0f, 1.0f};  // illumination, background
    Spectrum3 constantBackgroundRadiance{1.0f, 1.0f, 1.0f};
    Spectrum3 constantIlluminationRadiance{1.0f, 1.0f, 1.0f};
    Transform lightRotationX;
    Transform lightRotationY;
    Transform lightTransformInverse;
    Transform lightTransform;
    Transform backgroundRotationX;
    Transform backgroundRotationY;
    Transform backgroundTransformInverse;
    Transform backgroundTransform;
};

static_assert(std::is_trivially_copyable_v<HdrEnvironmentLight>);

}  // namespace ZendralAlgorithm
