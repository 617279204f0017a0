#pragma once

#include <type_traits>

#include "Utility/Transform.h"
#include "Visualizer/Film_rt.h"

namespace ZendralAlgorithm {

struct SceneRecord;
struct VisLightManagerView;

// The real-time renderer's record as its kernels see it, copied to the device before
// every pass.
struct Scene_realtimeView {
    Transform volumeTransform;
    VisLightManagerView* visLights = nullptr;
    Film_rtView film;
    const SceneRecord* scene = nullptr;
};

static_assert(std::is_trivially_copyable_v<Scene_realtimeView>);

// The real-time renderer's scene. Who builds and attaches one decides what it shows:
// `scene` is the device copy of an offline scene record whose volume, transfer
// functions, camera and lights the kernel draws (none: the kernel writes black), and
// `visLights` the host light manager the pass moves into `volumeTransform`'s frame on
// the first pass of an average (its owner refreshes the device copy the kernel reads).
struct Scene_realtime {
    Transform volumeTransform;
    VisLightManagerView* visLights = nullptr;
    Film_rt film;
    const SceneRecord* scene = nullptr;

    Scene_realtimeView view() const { return {volumeTransform, visLights, film.view(), scene}; }
};

}  // namespace ZendralAlgorithm
