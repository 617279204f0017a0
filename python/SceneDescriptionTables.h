#pragma once

// The field tables of the scene description: one per preset, plus the visualisation light
// written as one record whatever its kind.
#include <string>
#include <vector>

#include "SceneDescriptionField.h"
#include "Scene/ScenePreset.h"

namespace pyzendral {

// A visualisation light of any kind: the union of their fields, with kind naming which.
struct VisLight {
    std::string kind = "directional";
    ZendralAlgorithm::Spectrum3 color{1.0f, 1.0f, 1.0f};
    float intensity = 1.0f;
    float theta = 0.0f;
    float phi = 0.0f;
    float distance = 0.0f;
    float lightParameter = 0.0f;
    ZendralAlgorithm::Vector2<float> size{1.0f, 1.0f};
};

const std::vector<Field<ZendralAlgorithm::CameraPreset>>& cameraFields();
const std::vector<Field<ZendralAlgorithm::FilmPreset>>& filmFields();
const std::vector<Field<ZendralAlgorithm::FilterPreset>>& filterFields();
const std::vector<Field<ZendralAlgorithm::VisualizerPreset>>& visualizerFields();
const std::vector<Field<ZendralAlgorithm::MedicalVolumeDataPreset>>& volumeFields();
const std::vector<Field<ZendralAlgorithm::HdrEnvironmentLightPreset>>& environmentFields();
const std::vector<Field<ZendralAlgorithm::DL_GenerateImageData_Preset>>& trainingImageFields();
const std::vector<Field<VisLight>>& visLightFields();

// The names of the volume fields that only a new load of the volume brings into effect.
bool isVolumeLoadField(const std::string& key);

}  // namespace pyzendral
