#include "Visualizer/Visualizer.h"

#include "Device/DeviceApi.h"
#include "Scene/ScenePreset.h"
#include "Scene/SceneRecord.h"
#include "Scene/Scene_zendral.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

Visualizer::Visualizer()
{
    ZLOG_INFO("Create Visualizer Object");
}

Visualizer::~Visualizer()
{
    ZLOG_INFO("Destroy Visualizer Object");
    release();
}

bool Visualizer::init(const ScenePreset& preset)
{
    // A copy left by an earlier scene would otherwise leak.
    release();
    m_rendererType = preset.visualizer.rendererType;
    m_useGpu = preset.isGpuDevice();
    m_sceneKind = preset.getSceneType();
    if (!m_useGpu)
        return true;
    if (m_sceneKind != 0) {
        ZLOG_ERROR("The real-time scene record is not available in this build");
        return false;
    }
    const zdl::Status status = zdl::deviceMalloc(&m_deviceScene, sizeof(SceneRecord));
    if (!status.ok() || !m_deviceScene) {
        ZLOG_ERROR(std::string("Cuda memory error: ") + zdl::getErrorString(status));
        return false;
    }
    return true;
}

void Visualizer::release()
{
    if (m_useGpu && m_deviceScene)
        zdl::deviceFree(m_deviceScene);
    m_deviceScene = nullptr;
}

}  // namespace ZendralAlgorithm
