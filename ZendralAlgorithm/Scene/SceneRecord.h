#pragma once

#include <type_traits>

#include "Camera/Camera.h"
#include "Camera/Film.h"
#include "DataMapper/DataMapperManager.h"
#include "Postprocess/Filter.h"
#include "Visualizer/VisualizerConfig.h"

namespace ZendralAlgorithm {

// Everything the kernels of an offline pass read, in one plain record that is
// copied to the device byte for byte before every device pass. Members own
// their buffers through plain pointers and texture handles.
struct SceneRecord {
    Camera camera;
    Film film;
    Filter filter;
    VisualizerConfig visualizerConfig;
    DataMapperManager dataMapper;
    bool renderable = false;
};

static_assert(std::is_trivially_copyable_v<SceneRecord>);

}  // namespace ZendralAlgorithm
