#pragma once

#include <type_traits>

#include "Camera/Camera.h"
#include "Camera/Film.h"
#include "DataMapper/DataMapperManager.h"
#include "DeepLearning/DL_GenerateImageData_Manager.h"
#include "Light/HdrEnvironmentLight.h"
#include "Light/VisLightManager.h"
#include "Postprocess/Filter.h"
#include "Visualizer/MajorantGrid.h"
#include "Visualizer/VisualizerConfig.h"
#include "Volume/MedicalVolume.h"

namespace ZendralAlgorithm {

// Everything the kernels of an offline pass read, in one plain record that is
// copied to the device byte for byte before every device pass. Members own
// their buffers through plain pointers and texture handles.
struct SceneRecord {
    Camera camera;
    Film film;
    Filter filter;
    VisualizerConfig visualizerConfig;
    MedicalVolume volume;
    DataMapperManager dataMapper;
    VisLightManager visLights;
    HdrEnvironmentLight environmentLight;
    DL_GenerateImageData_Manager trainingImages;
    bool renderable = false;
    // Derived on the host from the volume and the transfer functions for the path tracers.
    MajorantGrid majorantGrid;
};

static_assert(std::is_trivially_copyable_v<SceneRecord>);

}  // namespace ZendralAlgorithm
