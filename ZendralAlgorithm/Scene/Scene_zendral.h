#pragma once

#include <array>
#include <string>

#include "Scene/Scene.h"
#include "Scene/SceneRecord.h"

namespace ZendralAlgorithm {

// The scene of an offline renderer: every run-time part, initialised from a
// ScenePreset in a fixed order, held in one record that the visualizer copies
// to the device before each device pass.
class Scene_zendral : public Scene {
public:
    Scene_zendral();
    ~Scene_zendral() override;

    void release() override;
    bool init(const ScenePreset& preset) override;
    void setRenderable(bool renderable) override { m_record.renderable = renderable; }
    bool canRenderPass() override;

    // Writes the film's output as "Save/RenderedImages/" + name + ".png".
    bool saveImage(std::string name);
    // Rebuilds the volume's placement from the description's rotation angles.
    bool updateVolumeTransform(const ScenePreset& preset);
    // Shows the volume from a named view (rotation from the patient frame into the world, the
    // rotation angles back to 0) with the camera framing its crop box at the given zoom, and
    // starts a new average. Writes the view and the camera into the description.
    void applyView(ScenePreset& preset, const std::array<float, 9>& viewRotation, float zoom);

    SceneRecord& record() { return m_record; }
    const SceneRecord& record() const { return m_record; }

private:
    SceneRecord m_record;
};

}  // namespace ZendralAlgorithm
