#include "Scene/Scene_zendral.h"

#include "Scene/ScenePreset.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

namespace {

// A member whose run-time object this build does not have yet.
bool unavailable(const char* member)
{
    ZLOG_ERROR(std::string(member) + " is not available in this build yet");
    return false;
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
    VisualizerConfig::logDestroyed();
    Filter::logDestroyed();
    Film::logDestroyed();
    Camera::logDestroyed();
}

void Scene_zendral::release()
{
    m_record.film.release();
    m_record.filter.release();
    m_record.dataMapper.releaseTables();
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
        ok = unavailable("MedicalVolume");
    }
    ZLOG_INFO("Initialize DataMapper...");
    ZLOG_INFO("Initialize Scalar Linear TransferFunction...");
    ok = ok && m_record.dataMapper.init(preset.dataMapper, preset.isGpuDevice());
    ZLOG_INFO("Initialize DeepLearningData...");
    ZLOG_INFO("Scene Zendral Initialization Finished.");
    if (ok)
        ZLOG_INFO("Scene Zendral Initialized Successfully!");
    else
        ZLOG_ERROR("Error Found in Scene Zendral Initialization!");
    return ok;
}

bool Scene_zendral::canRenderPass()
{
    const Film& film = m_record.film;
    if (film.passLimitEnabled && film.passCounter >= static_cast<std::uint64_t>(static_cast<std::int64_t>(film.maxPasses)))
        return false;
    return m_record.renderable;
}

}  // namespace ZendralAlgorithm
