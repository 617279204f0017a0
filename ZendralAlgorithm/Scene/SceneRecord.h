#pragma once

#include <type_traits>

#include "Camera/Camera.h"
#include "Camera/FilmView.h"
#include "DataMapper/DataMapperManagerView.h"
#include "DeepLearning/DL_GenerateImageData_Manager.h"
#include "Light/HdrEnvironmentLightView.h"
#include "Light/VisLightManager.h"
#include "Material/MaterialManagerView.h"
#include "Postprocess/FilterView.h"
#include "Scene/MajorantGridView.h"
#include "Scene/VisualizerConfig.h"
#include "Shape/SurfaceDataManagerView.h"
#include "Volume/MedicalVolumeView.h"

namespace ZendralAlgorithm {

// Everything the kernels of an offline pass read: the views of the scene's members, in
// one plain record that is copied to the device byte for byte before every device pass.
// The scene assembles it from its members; the memory the views point at stays theirs.
struct SceneRecord {
    CameraView camera;
    FilmView film;
    FilterView filter;
    VisualizerConfigView visualizerConfig;
    MedicalVolumeView volume;
    DataMapperManagerView dataMapper;
    SurfaceDataManagerView surfaces;  // in volume coordinates
    MaterialManagerView materials;
    VisLightManagerView visLights;
    HdrEnvironmentLightView environmentLight;
    DL_GenerateImageData_ManagerView trainingImages;
    bool renderable = false;
    // Derived on the host from the volume and the transfer functions for the path tracers.
    MajorantGridView majorantGrid;
};

static_assert(std::is_trivially_copyable_v<SceneRecord>);

}  // namespace ZendralAlgorithm
