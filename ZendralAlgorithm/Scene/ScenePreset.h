#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Camera/CameraPreset.h"
#include "Camera/FilmPreset.h"
#include "DataMapper/DataMapperManagerPreset.h"
#include "DeepLearning/DL_GenerateImageData_Preset.h"
#include "Light/HdrEnvironmentLightPreset.h"
#include "Light/SceneLightPresets.h"
#include "Light/VisLightPresets.h"
#include "Material/MaterialPreset.h"
#include "Material/TexturePreset.h"
#include "Postprocess/FilterPreset.h"
#include "Utility/PathType.h"
#include "Shape/MedicalMeshDataPresetGroup.h"
#include "Shape/SphereSetPreset.h"
#include "Scene/VisualizerPreset.h"
#include "Volume/MedicalVolumeDataPreset.h"

namespace ZendralAlgorithm {

// The complete, not yet loaded description of one scene. Members are
// constructed in this order and destroyed in the reverse one.
class ScenePreset {
public:
    ScenePreset();
    ~ScenePreset();
    ScenePreset(const ScenePreset&) = delete;
    ScenePreset& operator=(const ScenePreset&) = delete;

    // Every sub-preset back to its defaults, every list empty.
    void reset();
    // Drops the lists and loaded contents; scalar settings stay.
    void release();

    // Scene file: its block markers are recognised, then the transfer-function file is read.
    bool readSceneFile(std::string sceneFile, std::string dataMapperFile);
    bool loadDataMapperFile(std::string dataMapperFile);
    // The default scene of the DICOM route, with the given renderer type.
    bool setDefaultScene(std::int32_t rendererType);
    bool setDefaultDataMapper(bool withGradientMagnitude, bool withMask);

    bool isGpuDevice() const;
    // 3 for the real-time renderer's record, 0 for the offline scene record.
    std::int32_t getSceneType() const;
    std::string getFormattedFilePath(PathType pathType, std::string path) const;

    std::int32_t presetState = 0;
    std::int32_t presetFlags = 0;
    CameraPreset camera;
    FilmPreset film;
    FilterPreset filter;
    VisualizerPreset visualizer;
    MedicalVolumeDataPreset volume;
    std::vector<std::vector<TexturePreset>> textureGroups;
    std::vector<std::vector<MaterialPreset>> materialGroups;
    std::vector<MedicalMeshDataPresetGroup> meshGroups;
    std::vector<SphereSetPreset> sphereSets;
    std::vector<std::string> sceneSurfaces;  // nothing fills or reads them
    std::vector<std::string> sceneShapes;    // nothing fills or reads them
    VisLightPresets visLights;
    SceneLightPresets sceneLights;
    HdrEnvironmentLightPreset environmentLight;
    DataMapperManagerPreset dataMapper;
    DL_GenerateImageData_Preset trainingImages;
    // The sixth is the base directory of relative paths; nothing sets any of them.
    std::array<std::string, 6> directories;

private:
    void clearLists();
};

}  // namespace ZendralAlgorithm
