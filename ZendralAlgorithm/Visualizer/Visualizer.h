#pragma once

#include <cstdint>
#include <memory>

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
    // The real-time renderer's record (renderer type 8); nothing in the module attaches one.
    void setRealtimeScene(std::shared_ptr<Scene_realtime> scene) { m_Scene_realtime = std::move(scene); }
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

    std::int32_t m_sceneKind = SceneKind::Offline;
    std::shared_ptr<Scene_zendral> m_Scene_zendral;
    void* m_deviceScene = nullptr;
    std::shared_ptr<Scene_realtime> m_Scene_realtime;
    void* m_deviceRealtimeScene = nullptr;
    std::int32_t m_rendererType = RendererType::RayCasting;
    bool m_useGpu = false;
};

}  // namespace ZendralAlgorithm
