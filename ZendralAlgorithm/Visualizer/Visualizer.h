#pragma once

#include <cstdint>
#include <memory>

#include "Device/DeviceBuffer.h"
#include "Scene/SceneRecord.h"
#include "Scene/VisualizerPreset.h"

namespace ZendralAlgorithm {

class ScenePreset;
class Scene_zendral;
struct OfflineRenderer;
struct Scene_realtime;
struct Scene_realtimeView;

// Runs sample passes of the selected renderer and owns the device copy of the scene record.
class Visualizer {
public:
    Visualizer();
    ~Visualizer();
    Visualizer(const Visualizer&) = delete;
    Visualizer& operator=(const Visualizer&) = delete;

    bool init(const ScenePreset& preset);
    // Frees the device copies; the scene reference stays.
    void release();
    void setScene(std::shared_ptr<Scene_zendral> scene) { m_Scene_zendral = std::move(scene); }
    // The real-time renderer's record (renderer type 8), built by its caller.
    void setRealtimeScene(std::shared_ptr<Scene_realtime> scene) { m_Scene_realtime = std::move(scene); }
    // Builds the real-time renderer's record over the attached offline scene and attaches it: a
    // width x height film of its own, the scene's lights and placement, and a device copy of the
    // scene's record that every real-time pass refreshes (the kernels draw the scene's volume,
    // transfer functions, surfaces, camera and lights as they are at that pass). The passes run
    // on the device (on the host backend without a GPU); false with an error line.
    bool attachRealtimeScene(std::uint32_t width, std::uint32_t height);
    const std::shared_ptr<Scene_realtime>& realtimeScene() const { return m_Scene_realtime; }
    // One sample pass of the selected renderer.
    bool renderPass();

    std::int32_t sceneKind() const { return m_sceneKind; }
    std::int32_t rendererType() const { return m_rendererType; }
    bool usesGpu() const { return m_useGpu; }
    const void* deviceScene() const { return m_deviceScene; }
    const void* deviceRealtimeScene() const { return m_deviceRealtimeScene; }

private:
    // The pass every offline renderer shares: counters, random plane, then the
    // renderer's kernel and the output kernel on the device, or its host path.
    bool runOfflinePass(const OfflineRenderer& renderer);
    // Brings the device copy of the offline record that a built real-time record draws up to date.
    bool refreshRealtimeRecord();

    std::int32_t m_sceneKind = SceneKind::Offline;
    std::shared_ptr<Scene_zendral> m_Scene_zendral;
    void* m_deviceScene = nullptr;
    std::shared_ptr<Scene_realtime> m_Scene_realtime;
    void* m_deviceRealtimeScene = nullptr;
    // The offline record a built real-time record draws, refreshed before each real-time pass.
    zdl::DeviceBuffer<SceneRecord> m_realtimeRecord;
    std::int32_t m_rendererType = RendererType::RayCasting;
    bool m_useGpu = false;
};

}  // namespace ZendralAlgorithm
