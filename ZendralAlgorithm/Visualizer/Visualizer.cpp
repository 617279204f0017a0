#include "Visualizer/Visualizer.h"

#include "Device/DeviceApi.h"
#include "Scene/ScenePreset.h"
#include "Scene/SceneRecord.h"
#include "Scene/Scene_zendral.h"
#include "Utility/Log.h"
#include "Visualizer/OfflineRenderer.h"
#include "Visualizer/RayCasting.h"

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

bool Visualizer::renderPass()
{
    switch (m_rendererType) {
    case 0:
    // Until their own kernels land, the further volume renderers run the ray
    // caster, which is also their specified host path.
    case 1:
    case 2:
    case 3:
        return runOfflinePass(rayCastingRenderer());
    default:
        return true;  // no renderer: the pass does nothing
    }
}

bool Visualizer::runOfflinePass(const OfflineRenderer& renderer)
{
    const auto fail = [&](const std::string& message) {
        logError(message, renderer.sourceFile, renderer.sourceLine);
        return false;
    };
    if (!m_Scene_zendral)
        return fail("m_Scene_zendral is a nullptr");
    SceneRecord& scene = m_Scene_zendral->record();
    Film& film = scene.film;

    if (film.passCounter == 0)  // a new average: the lights keep their place relative to the viewer
        scene.visLights.update(scene.volume.volumeInfo.localToVolume);
    film.advancePass();
    if (!film.fillRandomBuffer())
        return fail("Cannot generate Random Buffer");

    if (!m_useGpu) {
        renderer.hostPath(scene);
        film.convertOutput();
        return true;
    }

    const auto* deviceScene = static_cast<const SceneRecord*>(m_deviceScene);
    zdl::Status status = zdl::deviceMemcpy(m_deviceScene, &scene, sizeof(SceneRecord), zdl::CopyKind::HostToDevice);
    if (!status.ok() && (renderer.checksRecordCopy || !m_deviceScene))
        return fail(std::string("Cuda run error: ") + zdl::getErrorString(status));
    const Resolution size{film.width, film.height};
    status = renderer.launchKernel(size, deviceScene);
    if (status.ok())
        status = zdl::deviceSynchronize();
    if (!status.ok())
        return fail(std::string("Cuda run error: ") + zdl::getErrorString(status));
    status = zdl::launchKernel<Rendering_GetRenderedBuffer_DEVICE>(size, deviceScene);
    if (status.ok())
        status = zdl::deviceSynchronize();
    if (!status.ok())
        return fail(std::string("Cuda run error: ") + zdl::getErrorString(status));
    return film.copyOutputToHost();
}

}  // namespace ZendralAlgorithm
