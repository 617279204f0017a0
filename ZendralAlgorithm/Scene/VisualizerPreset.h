#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ZendralAlgorithm {

// The renderer types; the numbers are those stored in scene descriptions and passed by the module.
// 4 (and any number not listed) selects no renderer: a pass does nothing.
struct RendererType {
    enum : std::int32_t {
        RayCasting = 0,
        NullScattering = 1,  // "realistic"
        IsoSurface = 2,
        NonPhotorealistic = 3,
        MeshPathTracing = 5,
        VolumeMeshPathTracing = 6,
        FullScenePathTracing = 7,
        RealTime = 8,
    };
};

// Which record the visualizer copies to the device: the offline scene record or the real-time one.
struct SceneKind {
    enum : std::int32_t { Offline = 0, RealTime = 3 };
};

// Description of the visualizer: which renderer runs, on which device, with which
// step lengths, and the settings handed unchanged to the kernels through VisualizerConfig.
class VisualizerPreset {
public:
    int32_t rendererType = RendererType::RayCasting;
    std::string device = "GPU";  // "GPU" or "CPU", any case
    float stepLengthBenchMark = 1.0f;  // opacities are defined per step of this length
    std::array<float, 2> stepLength{1.0f, 1.0f};

    int32_t kernelSetting1 = 1;
    int32_t kernelSetting2 = 1;
    bool kernelFlag1 = true;
    int32_t kernelSetting3 = 0;
    int32_t kernelSetting4 = 0;
    int32_t kernelSetting5 = 0;
    int32_t kernelSetting6 = 0;
    int32_t kernelSetting7 = 0;
    int32_t kernelSetting8 = 0;
    bool kernelFlag2 = false;
    int32_t kernelSetting9 = 0;
    bool kernelFlag3 = false;
    bool kernelFlag4 = false;
    int32_t showSliceAxis = 2;  // 0, 1 or 2
    int32_t kernelSetting10 = 2;
    bool kernelFlag5 = false;
    float kernelValue = 0.1f;
    // The ray caster's kernel shades its samples by the gradient (the host path never does).
    bool shading = true;

    // Midpoint of the volume's data clamp range, derived by the scene check.
    float dataClampCenter = 0.0f;

    VisualizerPreset();
    ~VisualizerPreset();
    // One preset, one pair of lifecycle lines: never copied or moved.
    VisualizerPreset(const VisualizerPreset&) = delete;
    VisualizerPreset& operator=(const VisualizerPreset&) = delete;

    void reset();

    // Runs every test and writes one error line per invalid field.
    bool check() const;

    // The device name is "GPU" in any case, exactly three characters.
    bool isGpuDevice() const;

    void setDataClampCenter(float lower, float upper) { dataClampCenter = (lower + upper) * 0.5f; }
};

}  // namespace ZendralAlgorithm
