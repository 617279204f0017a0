#pragma once

// Fixtures shared by the scene-level tests: a small ball volume, raw-file entries, a
// transfer-function writer and a scene built the way the module builds it.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Scene/ScenePreset.h"
#include "Scene/ScenePresetCheck.h"
#include "Scene/Scene_zendral.h"
#include "Utility/Spectrum.h"
#include "Visualizer/Visualizer.h"
#include "Volume/VolumeFile.h"

#include "LogCapture.h"

namespace fixtures {

using namespace ZendralAlgorithm;

// A 32³ ball of value 1000 with a denser core of 2000 in air (0), placed off-centre so
// that orientation errors show.
inline std::vector<float> ballVoxels()
{
    const int n = 32;
    std::vector<float> voxels(n * n * n);
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const float dx = x - 14.0f, dy = y - 17.0f, dz = z - 15.0f;
                const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
                voxels[(z * n + y) * n + x] = r < 5.0f ? 2000.0f : (r < 12.0f ? 1000.0f : 0.0f);
            }
    return voxels;
}

inline std::string writeFloatRaw(const std::filesystem::path& path, const std::vector<float>& values)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
    return path.string();
}

// The volume entry of a float raw file as intensity.
inline VolumeFile rawIntensity(const std::string& path, VolumeResolution resolution, int32_t filterMode = 1)
{
    VolumeFile f;
    f.VolumeType = VolumeType::Intensity;
    f.fileType = VolumeFile::RawFile;
    f.pathType = PathType::Absolute;
    f.dataFormat = VolumeFile::Float32;
    f.filePath = path;
    f.resolution_load = resolution;
    f.filterMode = filterMode;
    return f;
}

// One node of a test transfer function.
struct TfNode {
    float position;
    float opacity;
    Spectrum3 diffuse{1.0f, 1.0f, 1.0f};
    Spectrum3 emission{1.0f, 1.0f, 1.0f};
    float hgPhase = 0.0f;
    float densityScale = 1.0f;
};

// What every node of one transfer function shares.
struct TfSurface {
    Spectrum3 specular{0.3f, 0.3f, 0.3f};
    float roughness = 0.4f;
    Spectrum3 absorption{0.0f, 0.0f, 0.0f};
};

// A CLTF transfer function with every property given, so the check pads nothing at random.
inline std::string writeTransferFunction(const std::filesystem::path& path, const std::vector<TfNode>& nodes,
                                         const TfSurface& surface = {})
{
    std::ofstream file(path);
    file << "test\nDataMapperMode DM_Mode_CLTF\nSLTF_Start\n";
    const auto rgb = [](const Spectrum3& c) {
        return std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b);
    };
    for (const TfNode& n : nodes) {
        file << "NormalizedIntensity " << n.position << "\nOpacity " << n.opacity << "\nDensityScale " << n.densityScale
             << "\nDiffuse " << rgb(n.diffuse) << "\nSpecular " << rgb(surface.specular) << "\nRoughness "
             << surface.roughness << "\nMetallic 0\nEmission " << rgb(n.emission) << "\nAbsorption "
             << rgb(surface.absorption) << "\nScattering 1 1 1\nHG_Phase " << n.hgPhase << "\n";
    }
    file << "SLTF_End\n";
    return path.string();
}

// What a test scene is made of: a 32³ float raw volume and a transfer function.
struct SceneOptions {
    std::string device = "GPU";
    int rendererType = RendererType::RayCasting;
    unsigned width = 24;
    unsigned height = 16;
    std::string volumePath;
    float spacing = 1.0f;  // per voxel, times the default Scale 0.1
    std::string transferFunction;
    std::function<void(ScenePreset&)> adjust;  // camera, lights, environment, steps
};

// A scene built and checked the way the module builds it, released quietly at scope end.
class TestScene {
public:
    explicit TestScene(const SceneOptions& options)
    {
        testlog::quietly([&] {
            preset = std::make_unique<ScenePreset>();
            scene = std::make_shared<Scene_zendral>();
            visualizer = std::make_unique<Visualizer>();
            preset->setDefaultScene(options.rendererType);
            preset->loadDataMapperFile(options.transferFunction);
            preset->visualizer.device = options.device;
            preset->film.width = options.width;
            preset->film.height = options.height;
            preset->volume.volumeFile.push_back(rawIntensity(options.volumePath, {32, 32, 32}));
            preset->volume.voxelPacing_load = {options.spacing, options.spacing, options.spacing};
            if (options.adjust)
                options.adjust(*preset);
            ready = checkScenePreset(*preset, scene->random()) && scene->init(*preset) && visualizer->init(*preset);
            visualizer->setScene(scene);
            scene->setRenderable(true);
        });
    }
    ~TestScene()
    {
        testlog::quietly([&] {
            visualizer.reset();
            scene.reset();
            preset.reset();
        });
    }
    TestScene(const TestScene&) = delete;
    TestScene& operator=(const TestScene&) = delete;

    Film& film() { return scene->film(); }

    // Runs `passes` passes of a fresh average.
    void renderPasses(int passes)
    {
        film().passCounter = 0;
        for (int i = 0; i < passes; ++i)
            EXPECT_TRUE(visualizer->renderPass());
    }

    std::vector<unsigned char> output()
    {
        std::vector<unsigned char> out(film().outputBytes());
        film().copyOutput(out.data());
        return out;
    }

    std::unique_ptr<ScenePreset> preset;
    std::shared_ptr<Scene_zendral> scene;
    std::unique_ptr<Visualizer> visualizer;
    bool ready = false;
};

}  // namespace fixtures
