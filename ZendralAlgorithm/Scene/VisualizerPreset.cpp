/*
 * Holds the defaults, the validation and the device test of a visualizer description. reset
 * restores the same values the members start with.
 */
#include "Scene/VisualizerPreset.h"

#include "Utility/Log.h"
#include "Utility/StringUtil.h"

namespace ZendralAlgorithm {

VisualizerPreset::VisualizerPreset()
{
    ZLOG_INFO("Create VisualizerPreset Object");
    reset();
}

VisualizerPreset::~VisualizerPreset()
{
    ZLOG_INFO("Destroy VisualizerPreset Object");
}

void VisualizerPreset::reset()
{
    // Each value here matches the member's initializer in the header.
    rendererType = RendererType::RayCasting;
    device = "GPU";
    stepLengthBenchMark = 1.0f;
    stepLength = {1.0f, 1.0f};
    kernelSetting1 = 1;
    kernelSetting2 = 1;
    kernelFlag1 = true;
    kernelSetting3 = kernelSetting4 = kernelSetting5 = kernelSetting6 = kernelSetting7 = kernelSetting8 = 0;
    kernelFlag2 = false;
    kernelSetting9 = 0;
    kernelFlag3 = false;
    kernelFlag4 = false;
    showSliceAxis = 2;
    kernelSetting10 = 2;
    kernelFlag5 = false;
    kernelValue = 0.1f;
    shading = true;
    dataClampCenter = 0.0f;
}

bool VisualizerPreset::check() const
{
    // Every test runs even after one fails, so each bad field gets its own error line.
    bool ok = true;
    if (!stringEquals(device, "CPU", false) && !stringEquals(device, "GPU", false)) {
        ZLOG_ERROR("invalid device in VisualizerPreset");
        ok = false;
    }
    // Plain comparisons: a NaN step length passes, as it always has.
    if (stepLengthBenchMark <= 0.0f) {
        ZLOG_ERROR("invalid Step Length BenchMark in VisualizerPreset");
        ok = false;
    }
    if (stepLength[0] <= 0.0f || stepLength[1] <= 0.0f) {
        ZLOG_ERROR("invalid Step Length in VisualizerPreset");
        ok = false;
    }
    // Taken as unsigned, so negative axes are rejected too.
    if (static_cast<uint32_t>(showSliceAxis) > 2u) {
        ZLOG_ERROR("invalid showSliceAxis in VisualizerPreset");
        ok = false;
    }
    return ok;
}

bool VisualizerPreset::isGpuDevice() const
{
    // Any other name, CPU included, gives false; check already limits the name to these two.
    return stringEquals(device, "GPU", false);
}

}  // namespace ZendralAlgorithm
