#pragma once

#include <cstdint>
#include <type_traits>

namespace ZendralAlgorithm {

class ScenePreset;

// The visualizer settings the kernels read: plain data copied with the scene record.
struct VisualizerConfigView {
    float stepLengthBenchMark = 0.0f;
    float stepLength = 0.0f;
    float stepLength2 = 0.0f;
    float stepRatio = 0.0f;
    float stepRatio2 = 0.0f;
    std::int32_t kernelSetting1 = 0;
    std::int32_t kernelSetting2 = 1;
    std::int32_t kernelSetting3 = 0;
    std::int32_t kernelSetting5 = 0;
    std::int32_t kernelSetting4 = 0;
    std::int32_t kernelSetting8 = 0;
    std::int32_t kernelSetting6 = 0;
    std::int32_t kernelSetting7 = 0;
    bool kernelFlag1 = false;
    bool kernelFlag2 = false;
    std::int32_t kernelSetting9 = 0;
    bool kernelFlag3 = false;
    bool kernelFlag4 = false;
    std::int32_t showSliceAxis = 0;
    std::int32_t kernelSetting10 = 0;
    bool kernelFlag5 = false;
    float kernelValue = 0.0f;
    float dataClampCenter = 0.0f;
    bool shading = false;  // the ray caster's kernel lights its samples (Blinn-Phong)
};

static_assert(std::is_trivially_copyable_v<VisualizerConfigView>);

// The visualizer settings of a scene, taken from its description.
struct VisualizerConfig : VisualizerConfigView {
    VisualizerConfig();
    // Its owner writes the Destroy line through this, in the scene's member order.
    static void logDestroyed();

    bool init(const ScenePreset& preset);

    const VisualizerConfigView& view() const { return *this; }
};

}  // namespace ZendralAlgorithm
