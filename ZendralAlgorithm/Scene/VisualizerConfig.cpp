/*
 * Copies a description's visualizer settings into the plain view the kernels read, deriving the
 * two step ratios on the way; init never fails.
 */
#include "Scene/VisualizerConfig.h"

#include "Scene/ScenePreset.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

VisualizerConfig::VisualizerConfig()
{
    // This writes only the Create line; the Destroy line comes from logDestroyed, which the owning
    // scene calls in its own order.
    ZLOG_INFO("Create VisualizerConfig Object");
}

void VisualizerConfig::logDestroyed()
{
    ZLOG_INFO("Destroy VisualizerConfig Object");
}

bool VisualizerConfig::init(const ScenePreset& scenePreset)
{
    const VisualizerPreset& preset = scenePreset.visualizer;
    stepLengthBenchMark = preset.stepLengthBenchMark;
    stepLength = preset.stepLength[0];
    stepLength2 = preset.stepLength[1];
    // Opacities are defined per benchmark step, so this ratio rescales them: a step of 0.5 with a
    // benchmark of 1.0 gives 0.5. VisualizerPreset::check rejects a benchmark of zero or below.
    stepRatio = stepLength / stepLengthBenchMark;
    stepRatio2 = stepLength2 / stepLengthBenchMark;
    kernelSetting1 = preset.kernelSetting1;
    kernelSetting2 = preset.kernelSetting2;
    kernelSetting3 = preset.kernelSetting3;
    kernelSetting5 = preset.kernelSetting5;
    kernelSetting4 = preset.kernelSetting4;
    kernelSetting8 = preset.kernelSetting8;
    kernelSetting6 = preset.kernelSetting6;
    kernelSetting7 = preset.kernelSetting7;
    kernelFlag1 = preset.kernelFlag1;
    kernelFlag2 = preset.kernelFlag2;
    kernelSetting9 = preset.kernelSetting9;
    kernelFlag3 = preset.kernelFlag3;
    kernelFlag4 = preset.kernelFlag4;
    showSliceAxis = preset.showSliceAxis;
    kernelSetting10 = preset.kernelSetting10;
    kernelFlag5 = preset.kernelFlag5;
    kernelValue = preset.kernelValue;
    dataClampCenter = preset.dataClampCenter;
    shading = preset.shading;
    return true;
}

}  // namespace ZendralAlgorithm
