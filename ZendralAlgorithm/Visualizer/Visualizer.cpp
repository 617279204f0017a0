#include "Visualizer/Visualizer.h"

#include "Device/DeviceApi.h"
#include "Device/DeviceError.h"
#include "Scene/ScenePreset.h"
#include "Scene/SceneRecord.h"
#include "Scene/Scene_zendral.h"
#include "Utility/Log.h"
#include "Visualizer/FullScenePathTracing.h"
#include "Visualizer/IsoSurface.h"
#include "Visualizer/MeshPathTracing.h"
#include "Visualizer/NonPhotorealisticRenderer.h"
#include "Visualizer/NullScattering.h"
#include "Visualizer/OfflineRenderer.h"
#include "Visualizer/RayCasting.h"
#include "Visualizer/Scene_realtime.h"
#include "Visualizer/VolPathTracingRealTime.h"
#include "Visualizer/VolumeMeshPathTracing.h"

namespace ZendralAlgorithm {

namespace {

// The offline renderers by type; the real-time renderer runs on its own record.
struct OfflineRendererEntry {
    std::int32_t type;
    const OfflineRenderer& (*renderer)();
};

constexpr OfflineRendererEntry kOfflineRenderers[] = {
    {RendererType::RayCasting, &rayCastingRenderer},
    {RendererType::NullScattering, &nullScatteringRenderer},
    {RendererType::IsoSurface, &isoSurfaceRenderer},
    {RendererType::NonPhotorealistic, &nonPhotorealisticRenderer},
    {RendererType::MeshPathTracing, &meshPathTracingRenderer},
    {RendererType::VolumeMeshPathTracing, &volumeMeshPathTracingRenderer},
    {RendererType::FullScenePathTracing, &fullScenePathTracingRenderer},
};

}  // namespace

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
    const bool realtime = m_sceneKind == SceneKind::RealTime;
    void*& copy = realtime ? m_deviceRealtimeScene : m_deviceScene;
    const zdl::Status status = zdl::deviceMalloc(&copy, realtime ? sizeof(Scene_realtimeView) : sizeof(SceneRecord));
    if (status.ok() && !copy)
        return ZDL_CHECK(zdl::hostStatus(zdl::ErrorCode::MemoryAllocation), zdl::kMemoryError);
    return ZDL_CHECK(status, zdl::kMemoryError);
}

void Visualizer::release()
{
    if (m_useGpu && m_deviceScene)
        zdl::deviceFree(m_deviceScene);
    if (m_useGpu && m_deviceRealtimeScene)
        zdl::deviceFree(m_deviceRealtimeScene);
    m_deviceScene = nullptr;
    m_deviceRealtimeScene = nullptr;
    m_realtimeRecord.reset();
}

bool Visualizer::attachRealtimeScene(std::uint32_t width, std::uint32_t height)
{
    if (!m_Scene_zendral) {
        ZLOG_ERROR("m_Scene_zendral is a nullptr");
        return false;
    }
    if (!m_useGpu) {
        ZLOG_ERROR("The real-time renderer runs on the device: choose the device \"GPU\" (the host backend "
                   "serves without one)");
        return false;
    }
    Scene_zendral& scene = *m_Scene_zendral;
    auto realtime = std::make_shared<Scene_realtime>();
    if (!realtime->film.init(width, height, true))
        return false;
    realtime->film.exposure = scene.film().exposure;
    realtime->film.alphaOutput = scene.film().alphaOutput;
    if (!m_realtimeRecord.get() && !m_realtimeRecord.allocate(1, true, zdl::kMemoryError))
        return false;
    if (!m_deviceRealtimeScene) {
        const zdl::Status status = zdl::deviceMalloc(&m_deviceRealtimeScene, sizeof(Scene_realtimeView));
        if (!ZDL_CHECK(status, zdl::kMemoryError))
            return false;
    }
    realtime->scene = m_realtimeRecord.get();
    realtime->visLights = &scene.visLights();
    realtime->volumeTransform = scene.volume().volumeInfo.localToVolume;
    m_Scene_realtime = std::move(realtime);
    m_rendererType = RendererType::RealTime;
    return true;
}

bool Visualizer::refreshRealtimeRecord()
{
    if (!m_Scene_zendral || !m_Scene_realtime || m_Scene_realtime->scene != m_realtimeRecord.get() ||
        !m_realtimeRecord.get())
        return true;  // a record built elsewhere keeps its own scene
    Scene_zendral& scene = *m_Scene_zendral;
    // The lights move with the volume on the first pass of an average, before the copy.
    if (m_Scene_realtime->film.passCounter == 0)
        scene.visLights().update(m_Scene_realtime->volumeTransform);
    if (!scene.prepareMajorantGrid(true))
        return false;
    const SceneRecord& record = scene.record();
    return ZDL_CHECK(zdl::deviceMemcpy(m_realtimeRecord.get(), &record, sizeof(SceneRecord), zdl::CopyKind::HostToDevice),
                     zdl::kRunError);
}

bool Visualizer::renderPass()
{
    if (m_rendererType == RendererType::RealTime) {
        // Its random planes come from the scene's generator, as the offline passes' do.
        if (!m_Scene_zendral) {
            ZLOG_ERROR("m_Scene_zendral is a nullptr");
            return false;
        }
        return refreshRealtimeRecord() && renderRealtimePass(m_Scene_realtime.get(), static_cast<Scene_realtimeView*>(m_deviceRealtimeScene),
                                  m_useGpu, m_Scene_zendral->random());
    }
    for (const OfflineRendererEntry& entry : kOfflineRenderers)
        if (entry.type == m_rendererType)
            return runOfflinePass(entry.renderer());
    return true;  // no renderer: the pass does nothing
}

bool Visualizer::runOfflinePass(const OfflineRenderer& renderer)
{
    const auto fail = [&](const std::string& message) {
        logError(message, renderer.sourceFile, renderer.sourceLine);
        return false;
    };
    const auto checked = [&](const zdl::Status& status) {
        return zdl::reportDeviceError(status, zdl::kRunError, renderer.sourceFile, renderer.sourceLine);
    };
    if (!m_Scene_zendral)
        return fail("m_Scene_zendral is a nullptr");
    Scene_zendral& scene = *m_Scene_zendral;
    Film& film = scene.film();

    const bool newAverage = film.passCounter == 0;
    if (newAverage)  // a new average: the lights keep their place relative to the viewer
        scene.visLights().update(scene.volume().volumeInfo.localToVolume);
    film.advancePass();
    if (!film.fillRandomBuffer(scene.random()))
        return fail("Cannot generate Random Buffer");

    if (!m_useGpu) {
        // Without the grid (an allocation failed) the host path takes every sample.
        if (renderer.hostPathUsesGrid && !scene.prepareMajorantGrid(false))
            scene.majorantGrid().release();
        renderer.hostPath(scene.record());
        film.convertOutput();
        return true;
    }

    if (!scene.prepareMajorantGrid(true))
        return false;
    // Renderers that fill no feature planes leave them at zero, not at an earlier render's values.
    if (newAverage && !film.clearFeaturePlanes())
        return false;
    const SceneRecord& record = scene.record();
    const auto* deviceScene = static_cast<const SceneRecord*>(m_deviceScene);
    zdl::Status status = zdl::deviceMemcpy(m_deviceScene, &record, sizeof(SceneRecord), zdl::CopyKind::HostToDevice);
    if (!status.ok() && (renderer.checksRecordCopy || !m_deviceScene))
        return checked(status);
    const Resolution size{film.width, film.height};
    status = renderer.launchKernel(size, deviceScene);
    if (status.ok())
        status = zdl::deviceSynchronize();
    if (!checked(status))
        return false;
    status = zdl::launchKernel<Rendering_GetRenderedBuffer_DEVICE>(size, deviceScene);
    if (status.ok())
        status = zdl::deviceSynchronize();
    return checked(status) && film.copyOutputToHost();
}

}  // namespace ZendralAlgorithm
