#pragma once

#include <array>
#include <string>

#include "Camera/Camera.h"
#include "Camera/Film.h"
#include "DataMapper/DataMapperManager.h"
#include "DeepLearning/DL_GenerateImageData_Manager.h"
#include "Light/HdrEnvironmentLight.h"
#include "Light/VisLightManager.h"
#include "Material/MaterialManager.h"
#include "Postprocess/Filter.h"
#include "Scene/MajorantGrid.h"
#include "Scene/Scene.h"
#include "Scene/SceneRecord.h"
#include "Scene/VisualizerConfig.h"
#include "Shape/SurfaceDataManager.h"
#include "Utility/LibcRandom.h"
#include "Volume/MedicalVolume.h"
#include "Volume/VolumeLoad.h"

namespace ZendralAlgorithm {

// The scene of an offline renderer: every run-time part, initialised from a
// ScenePreset in a fixed order. The parts own their memory; record() gathers their
// views into the one plain record the visualizer renders from and copies to the device.
// Its generator gives every host-side draw of the scene (the transfer function's padding,
// the volume's noise and octree, random spheres, the passes' random planes), in the order
// rand() calls would make them.
class Scene_zendral : public Scene {
public:
    Scene_zendral();
    ~Scene_zendral() override;

    void release() override;
    bool init(const ScenePreset& preset) override;
    // Every part but the volume, which keeps its loaded data and takes the description's
    // rotations: for a description whose changes need no new load (see the module's
    // apply_scene_description).
    void releaseKeepingVolume();
    bool initKeepingVolume(const ScenePreset& preset);
    bool canRenderPass() override;

    // Writes the film's output as "Save/RenderedImages/" + name + ".png".
    bool saveImage(std::string name);
    // Rebuilds the volume's placement from the description's rotation angles.
    bool updateVolumeTransform(const ScenePreset& preset);
    // Shows the volume from a named view (rotation from the patient frame into the world, the
    // rotation angles back to 0) with the camera framing its crop box at the given zoom, and
    // starts a new average. Writes the view and the camera into the description.
    void applyView(ScenePreset& preset, const std::array<float, 9>& viewRotation, float zoom);
    // Brings the majorant grid up to date with the volume and the transfer function.
    bool prepareMajorantGrid(bool useDevice);

    // The views of every part as they are now.
    const SceneRecord& record();
    // What the last volume load found, for the scene description.
    const VolumeLoadReport& volumeLoadReport() const { return m_volumeLoadReport; }

    Camera& camera() { return m_camera; }
    Film& film() { return m_film; }
    Filter& filter() { return m_filter; }
    VisualizerConfig& visualizerConfig() { return m_visualizerConfig; }
    MedicalVolume& volume() { return m_volume; }
    DataMapperManager& dataMapper() { return m_dataMapper; }
    SurfaceDataManager& surfaces() { return m_surfaces; }
    MaterialManager& materials() { return m_materials; }
    VisLightManager& visLights() { return m_visLights; }
    HdrEnvironmentLight& environmentLight() { return m_environmentLight; }
    DL_GenerateImageData_Manager& trainingImages() { return m_trainingImages; }
    MajorantGrid& majorantGrid() { return m_majorantGrid; }
    LibcRandom& random() { return m_random; }

private:
    bool initParts(const ScenePreset& preset, bool keepVolume);

    // Constructed in this order, each writing its Create line.
    Camera m_camera;
    Film m_film;
    Filter m_filter;
    VisualizerConfig m_visualizerConfig;
    MedicalVolume m_volume;
    DataMapperManager m_dataMapper;
    SurfaceDataManager m_surfaces;
    MaterialManager m_materials;
    VisLightManager m_visLights;
    HdrEnvironmentLight m_environmentLight;
    DL_GenerateImageData_Manager m_trainingImages;
    MajorantGrid m_majorantGrid;
    VolumeLoadReport m_volumeLoadReport;
    SceneRecord m_record;
    LibcRandom m_random;
};

}  // namespace ZendralAlgorithm
