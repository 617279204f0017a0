#include "Scene/Scene_zendral.h"

#include <vector>

#include "Camera/CameraFraming.h"
#include "Scene/ScenePreset.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

namespace {

// Surfaces, textures, materials and image-based lighting have no run-time
// objects in this build yet: a description that asks for them cannot be built.
bool onlyBuiltMembersRequested(const ScenePreset& preset)
{
    if (!preset.textureGroups.empty() || !preset.materialGroups.empty()) {
        ZLOG_ERROR("Textures and materials are not available in this build yet");
        return false;
    }
    if (!preset.meshGroups.empty() || !preset.sphereSets.empty()) {
        ZLOG_ERROR("Meshes and spheres are not available in this build yet");
        return false;
    }
    if (preset.environmentLight.useEnvironmentMap) {
        ZLOG_ERROR("Environment maps are not available in this build yet");
        return false;
    }
    return true;
}

}  // namespace

Scene_zendral::Scene_zendral()
{
    ZLOG_INFO("Create Scene_zendral Object");
    m_record.renderable = false;
}

Scene_zendral::~Scene_zendral()
{
    ZLOG_INFO("Destroy Scene_zendral Object");
    release();
    // The record's members have trivial destructors; their lines are written here, last member first.
    m_record.trainingImages.release();
    DL_GenerateImageData_Manager::logDestroyed();
    HdrEnvironmentLight::logDestroyed();
    VisLightManager::logDestroyed();
    MedicalVolume::logDestroyed();
    VisualizerConfig::logDestroyed();
    Filter::logDestroyed();
    Film::logDestroyed();
    Camera::logDestroyed();
}

void Scene_zendral::release()
{
    m_record.film.release();
    m_record.filter.release();
    m_record.volume.release();
    m_record.dataMapper.releaseTables();
    m_record.environmentLight.release();
    m_record.majorantGrid.release();
}

bool Scene_zendral::init(const ScenePreset& preset)
{
    ZLOG_INFO("Init Scene");
    ZLOG_INFO("Initialize Scene...");
    ZLOG_INFO("Initialize Visualizer...");
    bool ok = m_record.visualizerConfig.init(preset);
    ZLOG_INFO("Initialize Scene Camera...");
    ok = ok && m_record.camera.init(preset);
    ZLOG_INFO("Initialize Scene Film...");
    ok = ok && m_record.film.init(preset);
    ZLOG_INFO("Initialize Post Process...");
    ok = ok && m_record.filter.init(preset);
    ZLOG_INFO("Initialize Scene...");
    if (ok) {
        ZLOG_INFO("Init Scene Geometry");
        m_record.majorantGrid.release();  // rebuilt from the new volume by the first pass that needs it
        ok = onlyBuiltMembersRequested(preset) && m_record.volume.init(preset) && m_record.visLights.init(preset) &&
             m_record.environmentLight.init(preset);
    }
    ZLOG_INFO("Initialize DataMapper...");
    ZLOG_INFO("Initialize Scalar Linear TransferFunction...");
    ok = ok && m_record.dataMapper.init(preset.dataMapper, preset.isGpuDevice());
    ZLOG_INFO("Initialize DeepLearningData...");
    ok = ok && m_record.trainingImages.init(preset);
    ZLOG_INFO("Scene Zendral Initialization Finished.");
    if (ok)
        ZLOG_INFO("Scene Zendral Initialized Successfully!");
    else
        ZLOG_ERROR("Error Found in Scene Zendral Initialization!");
    return ok;
}

bool Scene_zendral::saveImage(std::string name)
{
    return m_record.film.saveImage(std::move(name));
}

bool Scene_zendral::updateVolumeTransform(const ScenePreset& preset)
{
    return m_record.volume.updateTransforms(preset);
}

void Scene_zendral::applyView(ScenePreset& preset, const std::array<float, 9>& viewRotation, float zoom)
{
    preset.volume.viewRotation = viewRotation;
    preset.volume.rotationX = 0.0f;
    preset.volume.rotationY = 0.0f;
    m_record.volume.updateTransforms(preset);

    const VolumeInfo& volume = m_record.volume.volumeInfo;
    std::vector<Vector3f> corners;
    for (int corner = 0; corner < 8; ++corner) {
        const Vector3f p{(corner & 1) ? volume.boxMax.x : volume.boxMin.x, (corner & 2) ? volume.boxMax.y : volume.boxMin.y,
                         (corner & 4) ? volume.boxMax.z : volume.boxMin.z};
        corners.push_back(volume.volumeToWorld.transformPoint(p));
    }
    const float aspect = static_cast<float>(preset.film.width) / static_cast<float>(preset.film.height);
    frameWorldPoints(preset.camera, aspect, corners, zoom);
    m_record.camera.init(preset);
    m_record.film.passCounter = 0;
}

bool Scene_zendral::canRenderPass()
{
    const Film& film = m_record.film;
    if (film.passLimitEnabled && film.passCounter >= static_cast<std::uint64_t>(static_cast<std::int64_t>(film.maxPasses)))
        return false;
    return m_record.renderable;
}

}  // namespace ZendralAlgorithm
