/*
 * Holds every run-time part of an offline scene and drives them as one. initParts sets the parts
 * up from a ScenePreset in a fixed order, and each step runs only while the earlier ones
 * succeeded. release and releaseKeepingVolume free the parts' memory, and record refreshes the
 * plain SceneRecord of their views that kernels and the majorant grid read. The film, volume and
 * surface setup draw from the shared m_random in call order, so reordering those calls changes the
 * draws each part gets.
 */
#include "Scene/Scene_zendral.h"

#include <vector>

#include "Camera/CameraFraming.h"
#include "Scene/ScenePreset.h"
#include "Scene/SceneMemberInit.h"
#include "Scene/VisibleOutline.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

Scene_zendral::Scene_zendral()
{
    // Members are constructed before this body runs, so every part's Create line comes before this
    // one.
    ZLOG_INFO("Create Scene_zendral Object");
}

Scene_zendral::~Scene_zendral()
{
    ZLOG_INFO("Destroy Scene_zendral Object");
    // The body runs before any member is destroyed, so memory is freed and the Destroy lines are
    // written while every part still exists.
    release();
    // The parts' lines are written here, last part first.
    m_trainingImages.release();
    DL_GenerateImageData_Manager::logDestroyed();
    HdrEnvironmentLight::logDestroyed();
    VisLightManager::logDestroyed();
    MaterialManager::logDestroyed();
    m_surfaces.release();
    SurfaceDataManager::logDestroyed();
    MedicalVolume::logDestroyed();
    VisualizerConfig::logDestroyed();
    Filter::logDestroyed();
    Film::logDestroyed();
    Camera::logDestroyed();
}

void Scene_zendral::release()
{
    releaseKeepingVolume();
    m_volume.release();
}

void Scene_zendral::releaseKeepingVolume()
{
    m_film.release();
    m_filter.release();
    m_dataMapper.releaseTables();
    m_materials.release();
    m_environmentLight.release();
    m_majorantGrid.release();
}

const SceneRecord& Scene_zendral::record()
{
    // Every view is taken again on each call because a part's buffers may change after init or
    // release. The returned reference stays valid for the scene's life, but its contents change
    // with the next call.
    m_record.camera = m_camera.view();
    m_record.film = m_film.view();
    m_record.filter = m_filter.view();
    m_record.visualizerConfig = m_visualizerConfig.view();
    m_record.volume = m_volume.view();
    m_record.dataMapper = m_dataMapper.view();
    m_record.surfaces = m_surfaces.view();
    m_record.materials = m_materials.view();
    m_record.visLights = m_visLights.view();
    m_record.environmentLight = m_environmentLight.view();
    m_record.trainingImages = m_trainingImages.view();
    m_record.renderable = m_renderable;
    m_record.majorantGrid = m_majorantGrid.view();
    return m_record;
}

bool Scene_zendral::prepareMajorantGrid(bool useDevice)
{
    // The grid is built from a fresh record, so it sees the current volume and transfer function.
    return m_majorantGrid.prepare(record(), useDevice);
}

bool Scene_zendral::init(const ScenePreset& preset)
{
    return initParts(preset, false);
}

bool Scene_zendral::initKeepingVolume(const ScenePreset& preset)
{
    return initParts(preset, true);
}

bool Scene_zendral::initParts(const ScenePreset& preset, bool keepVolume)
{
    ZLOG_INFO("Init Scene");
    ZLOG_INFO("Initialize Scene...");
    ZLOG_INFO("Initialize Visualizer...");
    // Once ok is false, && skips every later init, but the log lines between them are still
    // written.
    bool ok = m_visualizerConfig.init(preset);
    ZLOG_INFO("Initialize Scene Camera...");
    ok = ok && m_camera.init(preset);
    ZLOG_INFO("Initialize Scene Film...");
    ok = ok && m_film.init(preset, m_random);
    ZLOG_INFO("Initialize Post Process...");
    ok = ok && m_filter.init(preset);
    ZLOG_INFO("Initialize Scene...");
    if (!keepVolume)
        m_volumeLoadReport = VolumeLoadReport();
    if (ok) {
        ZLOG_INFO("Init Scene Geometry");
        m_majorantGrid.release();  // rebuilt from the new volume by the first pass that needs it
        const auto volumeReady = [&] {
            // Keeping the volume only rebuilds its transforms from the new rotations. Otherwise
            // the volume is loaded again, which fills the report and draws from m_random.
            return keepVolume ? m_volume.updateTransforms(preset.volume)
                              : m_volume.init(preset.volume, volumeLoadSettings(preset), m_volumeLoadReport, m_random);
        };
        m_materials.reset();
        // Surfaces are built from m_volume.volumeInfo, so they must follow the volume in this
        // chain.
        ok = m_materials.init(preset) && volumeReady() && m_visLights.init(preset) && m_environmentLight.init(preset) &&
             m_surfaces.init(surfaceSources(preset, m_volume.volumeInfo, m_random));
        // With an environment map a seeded film's passes start from the seed's first draw,
        // whatever the parts above drew.
        if (preset.environmentLight.useEnvironmentMap != 0 && preset.film.seeded)
            m_random.seed(preset.film.seed);
    }
    ZLOG_INFO("Initialize DataMapper...");
    ZLOG_INFO("Initialize Scalar Linear TransferFunction...");
    ok = ok && m_dataMapper.init(preset.dataMapper, preset.isGpuDevice());
    ZLOG_INFO("Initialize DeepLearningData...");
    ok = ok && m_trainingImages.init(preset);
    ZLOG_INFO("Scene Zendral Initialization Finished.");
    if (ok)
        ZLOG_INFO("Scene Zendral Initialized Successfully!");
    else
        ZLOG_ERROR("Error Found in Scene Zendral Initialization!");
    return ok;
}

bool Scene_zendral::saveImage(std::string name)
{
    return m_film.saveImage(std::move(name));
}

bool Scene_zendral::updateVolumeTransform(const ScenePreset& preset)
{
    return m_volume.updateTransforms(preset.volume);
}

void Scene_zendral::applyView(ScenePreset& preset, const std::array<float, 9>& viewRotation, float zoom)
{
    preset.volume.viewRotation = viewRotation;
    preset.volume.rotationX = 0.0f;
    preset.volume.rotationY = 0.0f;
    // The transforms must be rebuilt first, because the outline below is mapped to the world
    // through volumeToWorld.
    m_volume.updateTransforms(preset.volume);

    // Frame what the transfer function shows, not the volume's box: the air around the
    // patient would otherwise take the film. The whole box when nothing shows.
    const VolumeInfoView& volume = m_volume.volumeInfo;
    std::vector<Vector3f> points = visibleOutline(volume, m_dataMapper.view());
    if (points.empty()) {
        // Bit 0 of corner picks x, bit 1 picks y and bit 2 picks z. For example, corner 5 (binary
        // 101) is (max x, min y, max z).
        for (int corner = 0; corner < 8; ++corner)
            points.push_back({(corner & 1) ? volume.boxMax.x : volume.boxMin.x,
                              (corner & 2) ? volume.boxMax.y : volume.boxMin.y,
                              (corner & 4) ? volume.boxMax.z : volume.boxMin.z});
    }
    for (Vector3f& p : points)
        p = volume.volumeToWorld.transformPoint(p);
    // A 1920 by 1080 film gives an aspect of 1920 / 1080, about 1.78.
    const float aspect = static_cast<float>(preset.film.width) / static_cast<float>(preset.film.height);
    frameWorldPoints(preset.camera, aspect, points, zoom);
    // frameWorldPoints wrote the new camera into the description, so the camera is initialised
    // from it again.
    m_camera.init(preset);
    // The earlier passes show another view, so the film's average starts again.
    m_film.restartAverage();
}

bool Scene_zendral::canRenderPass()
{
    const Film& film = m_film;
    // maxPasses is cast to int64 and then to uint64, so a negative limit becomes a huge count. For
    // example, -1 gives 2^64 - 1, which the pass counter never reaches.
    if (film.passLimitEnabled && film.passCounter >= static_cast<std::uint64_t>(static_cast<std::int64_t>(film.maxPasses)))
        return false;
    return m_renderable;
}

}  // namespace ZendralAlgorithm
