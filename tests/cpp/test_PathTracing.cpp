#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Device/DeviceApi.h"
#include "Device/ThreadPool.h"
#include "Utility/ImageFiles.h"
#include "Utility/Sampling.h"
#include "Scene/ScenePreset.h"
#include "Scene/ScenePresetCheck.h"
#include "Scene/Scene_zendral.h"
#include "Visualizer/IsoSurface.h"
#include "Visualizer/MeshPathTracing.h"
#include "Visualizer/MediumExport.h"
#include "Visualizer/NullScattering.h"
#include "Visualizer/RayCasting.h"
#include "Visualizer/Scene_realtime.h"
#include "Visualizer/Visualizer.h"
#include "Visualizer/VolumeMeshPathTracing.h"
#include "Visualizer/VolumeMedium.h"

#include "LogCapture.h"
#include "SceneFixtures.h"

using namespace ZendralAlgorithm;
namespace fs = std::filesystem;

namespace {

using fixtures::ballVoxels;
using Node = fixtures::TfNode;

// A 32³ block of 1000 with one voxel of 0 (the statistics need two values).
std::vector<float> slabVoxels()
{
    std::vector<float> voxels(32 * 32 * 32, 1000.0f);
    voxels[0] = 0.0f;
    return voxels;
}

const std::vector<Node> kRamp = {{0.0f, 0.0f}, {0.4f, 0.1f}, {1.0f, 0.3f}};

struct SceneSetup {
    std::string device = "GPU";
    int rendererType = 1;
    unsigned width = 24;
    unsigned height = 16;
    std::vector<float> voxels = ballVoxels();
    std::vector<Node> nodes = kRamp;
    std::string shadingModel = "KroesScattering";
    std::function<void(ScenePreset&)> adjust;  // camera, lights, environment
};

// A scene on a 32³ volume of spacing 0.1 (a box of 3.2 units), the camera 8 units in front of it.
class PathScene : public fixtures::TestScene {
public:
    PathScene(const fs::path& folder, const SceneSetup& setup)
        : TestScene({setup.device, setup.rendererType, setup.width, setup.height,
                     fixtures::writeFloatRaw(folder / "volume.raw", setup.voxels), 1.0f,
                     fixtures::writeTransferFunction(folder / "tf.txt", setup.nodes),
                     [&setup](ScenePreset& p) {
                         p.dataMapper.cltf.SDF_type = setup.shadingModel;
                         p.camera.position = {0.0f, 0.0f, -8.0f};
                         if (setup.adjust)
                             setup.adjust(p);
                     }})
    {
        scene->random().seed(12345);  // the film seeds the random plane from the clock; a fixed seed reproduces a run
    }

    const SceneRecord& record() { return scene->record(); }

    void selectRenderer(int type)
    {
        preset->visualizer.rendererType = type;
        testlog::quietly([&] { visualizer->init(*preset); });
    }

    // Runs `passes` passes of a fresh average and returns the accumulation.
    std::vector<Spectrum4> render(int passes)
    {
        renderPasses(passes);
        return accumulation();
    }

    // Each pass on its own (a fresh average per pass): per-pixel samples.
    std::vector<std::vector<Spectrum4>> samples(int passes)
    {
        std::vector<std::vector<Spectrum4>> out;
        for (int i = 0; i < passes; ++i)
            out.push_back(render(1));
        return out;
    }

    std::vector<Spectrum4> accumulation()
    {
        Film& f = film();
        std::vector<Spectrum4> out(f.pixelCount());
        if (f.useGpu)
            zdl::deviceMemcpy(out.data(), f.accumulation_device, out.size() * sizeof(Spectrum4), zdl::CopyKind::DeviceToHost);
        else
            std::memcpy(out.data(), f.accumulation_host, out.size() * sizeof(Spectrum4));
        return out;
    }
};

// Only the constant environment lights the scene.
void environmentOnly(ScenePreset& p, float illumination, float background)
{
    p.visLights.directionalLights.clear();
    p.environmentLight.scale = {1.0f, 1.0f};
    p.environmentLight.constantIlluminationRadiance = {illumination, illumination, illumination};
    p.environmentLight.constantBackgroundRadiance = {background, background, background};
}

// An 8-bit equirectangular image (grey levels by row and column) for the environment.
std::string writeEnvironmentPng(const fs::path& file, unsigned w, unsigned h,
                                const std::function<unsigned char(unsigned, unsigned)>& level)
{
    std::vector<unsigned char> rgba(std::size_t(w) * h * 4, 255);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rgba[(std::size_t(y) * w + x) * 4 + c] = level(y, x);
    EXPECT_TRUE(savePngRGBA8(file.string(), rgba.data(), w, h));
    return file.string();
}

// The environment's illumination and background from an image, scaled.
void environmentImage(ScenePreset& p, const std::string& file, float scale)
{
    p.environmentLight.useEnvironmentMap = 1;
    p.environmentLight.lightMode = 1;
    p.environmentLight.backgroundMode = 1;
    p.environmentLight.lightFilePath = file;
    p.environmentLight.scale = {scale, scale};
}

class PathTracing : public testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() /
                 ("zendral_pt_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        zdl::setHostThreadCount(std::max(1u, std::thread::hardware_concurrency()));
        fs::remove_all(folder);
    }
    fs::path folder;
};

// Optical depth along o + t·d over [t0, t1] by a fine midpoint sum.
double opticalDepth(const medium::Sampler& m, const Vector3f& o, const Vector3f& d, float t0, float t1)
{
    const int steps = 20000;
    const double dt = (double(t1) - t0) / steps;
    double sum = 0.0;
    for (int i = 0; i < steps; ++i)
        sum += m.extinctionAt(o + d * float(t0 + (i + 0.5) * dt)) * dt;
    return sum;
}

}  // namespace

TEST_F(PathTracing, MajorantGridBoundsTheExtinctionAndFollowsTheTransferFunction)
{
    SceneSetup setup;
    setup.nodes = {{0.0f, 0.0f, {1, 1, 1}, {1, 1, 1}, 0.0f, 0.5f},
                  {0.3f, 0.0f, {1, 1, 1}, {1, 1, 1}, 0.0f, 2.0f},
                  {0.45f, 0.8f, {1, 1, 1}, {1, 1, 1}, 0.0f, 0.2f},
                  {1.0f, 0.1f, {1, 1, 1}, {1, 1, 1}, 0.0f, 3.0f}};
    PathScene s(folder, setup);
    ASSERT_TRUE(s.ready);
    MajorantGrid& grid = s.scene->majorantGrid();
    testlog::quietly([&] { ASSERT_TRUE(grid.prepare(s.record(), true)); });
    EXPECT_EQ(grid.cellCount, (Vector3i{4, 4, 4}));
    EXPECT_FLOAT_EQ(grid.extinctionScale, MajorantGrid::OpacityToExtinction);
    ASSERT_NE(grid.majorants.device, nullptr);

    const SceneRecord& record = s.record();
    const medium::Sampler m(record);
    const VolumeInfoView& v = record.volume.volumeInfo;
    CounterRng rng(1, 2, 3);
    float largest = 0.0f;
    for (int i = 0; i < 20000; ++i) {
        const Vector3f p{v.boxMax.x * rng.next(), v.boxMax.y * rng.next(), v.boxMax.z * rng.next()};
        const int cx = std::min(int(p.x * grid.cellSizeInv.x), grid.cellCount.x - 1);
        const int cy = std::min(int(p.y * grid.cellSizeInv.y), grid.cellCount.y - 1);
        const int cz = std::min(int(p.z * grid.cellSizeInv.z), grid.cellCount.z - 1);
        const float sigma = m.extinctionAt(p);
        ASSERT_LE(sigma, grid.majorants.host[grid.cellIndex(cx, cy, cz)]) << p.x << " " << p.y << " " << p.z;
        largest = std::max(largest, sigma);
    }
    // Air cells are empty, and the bound is not loose: the densest class reaches it.
    EXPECT_EQ(grid.majorants.host[grid.cellIndex(3, 0, 0)], 0.0f);
    EXPECT_GT(largest, 0.5f * grid.largestMajorant);

    // A new density scale (a transfer-function change) rebuilds the majorants, not the ranges.
    const float before = grid.largestMajorant;
    const float* ranges = grid.ranges.host;
    s.scene->dataMapper().channelTables[SLTF_Channel_Intensity].globalDensityScale = 2.0f;
    testlog::quietly([&] { ASSERT_TRUE(grid.prepare(s.record(), true)); });
    EXPECT_EQ(grid.ranges.host, ranges);
    EXPECT_NEAR(grid.largestMajorant, 2.0f * before, 1e-4f * before);

    // Without cells: one global majorant.
    grid.cellVoxels = 0;
    testlog::quietly([&] { ASSERT_TRUE(grid.prepare(s.record(), true)); });
    EXPECT_EQ(grid.cellCount, (Vector3i{1, 1, 1}));
    EXPECT_NEAR(grid.majorants.host[0], 2.0f * before, 1e-4f * before);
}

TEST_F(PathTracing, NoiseDoesNotPassForASurface)
{
    // A ball of radius 10 voxels with a skin two voxels thick, every voxel carrying noise of a
    // tenth of the ball's value, as an MR's tissue does.
    const int n = 32;
    std::vector<float> voxels(n * n * n);
    std::uint32_t state = 7;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const float r = std::sqrt(float((x - 16) * (x - 16) + (y - 16) * (y - 16) + (z - 16) * (z - 16)));
                state = pcgHash(state);
                const float noise = (float(state >> 8) / 16777216.0f - 0.5f) * 200.0f;
                voxels[(z * n + y) * n + x] = 1000.0f * std::clamp((11.0f - r) / 2.0f, 0.0f, 1.0f) + noise;
            }
    SceneSetup setup;
    setup.voxels = voxels;
    PathScene scene(folder, setup);
    ASSERT_TRUE(scene.ready);
    testlog::quietly([&] { ASSERT_TRUE(scene.scene->prepareMajorantGrid(true)); });
    const medium::Sampler m(scene.record());
    const float h = scene.record().volume.volumeInfo.voxelSpacing.x;
    const Vector3f centre{16.0f * h, 16.0f * h, 16.0f * h};
    CounterRng rng(1, 2, 3);
    double insideNear = 0.0, insideSmoothed = 0.0, skinNear = 0.0, skinSmoothed = 0.0, angle = 0.0;
    const int count = 2000;
    for (int i = 0; i < count; ++i) {
        const Vector3f outward = sampling::uniformSphere(rng.next(), rng.next());
        // Inside, within 5 voxels of the centre: only noise varies there.
        const Vector3f inside = centre + outward * (5.0f * h * rng.next());
        insideNear += m.perVoxel(m.gradient(inside));
        insideSmoothed += m.perVoxel(m.surfaceGradient(inside));
        const Vector3f skin = centre + outward * (10.0f * h);
        const Vector3f g = m.surfaceGradient(skin);
        skinNear += m.perVoxel(m.gradient(skin));
        skinSmoothed += m.perVoxel(g);
        angle += std::acos(std::clamp(dot(normalize(g), -outward), -1.0f, 1.0f));
    }
    // The noise's gradient halves; the skin keeps its strength and a normal within 6 degrees.
    EXPECT_LT(insideSmoothed, 0.6 * insideNear);
    EXPECT_GT(skinSmoothed, 0.8 * skinNear);
    EXPECT_LT(angle / count, 0.1);
}

TEST_F(PathTracing, TrackingMatchesTheTransmittance)
{
    // Homogeneous slab: constant opacity 0.05 gives sigma = 0.05 x 8 = 0.4 per unit over 3.2 units.
    SceneSetup setup;
    setup.voxels = slabVoxels();
    setup.nodes = {{0.0f, 0.05f}, {1.0f, 0.05f}};
    PathScene slab(folder, setup);
    ASSERT_TRUE(slab.ready);
    testlog::quietly([&] { ASSERT_TRUE(slab.scene->prepareMajorantGrid(true)); });
    const double expected = std::exp(-0.4 * 3.2);

    // Heterogeneous ball: a slanted ray, against a fine sum of the extinction.
    PathScene ball(folder, SceneSetup{});
    ASSERT_TRUE(ball.ready);
    testlog::quietly([&] { ASSERT_TRUE(ball.scene->prepareMajorantGrid(true)); });
    const medium::Sampler mb(ball.record());
    const Vector3f ob{-0.5f, 0.2f, 0.1f};
    const Vector3f db = normalize(Vector3f{1.0f, 0.45f, 0.3f});
    float b0, b1;
    ASSERT_TRUE(medium::boxInterval(ob, db, ball.record().volume.volumeInfo.boxMin, ball.record().volume.volumeInfo.boxMax,
                                    0.0f, b0, b1));
    const double ballExpected = std::exp(-opticalDepth(mb, ob, db, b0, b1));
    EXPECT_GT(ballExpected, 0.05);
    EXPECT_LT(ballExpected, 0.9);

    struct Case {
        const char* what;
        PathScene* scene;
        Vector3f o, d;
        float t0, t1;
        double expected;
    } cases[] = {
        {"slab along z", &slab, {1.6f, 1.6f, 0.0f}, {0.0f, 0.0f, 1.0f}, 0.0f, 3.2f, expected},
        {"ball, slanted", &ball, ob, db, b0, b1, ballExpected},
    };
    for (const Case& c : cases) {
        const medium::Sampler m(c.scene->record());
        const int n = 40000;
        double escaped = 0.0, ratio = 0.0;
        for (int i = 0; i < n; ++i) {
            CounterRng rng(static_cast<std::uint32_t>(i), 7, 11);
            escaped += medium::deltaTrack(m, c.o, c.d, c.t0, c.t1, rng).hit ? 0.0 : 1.0;
            ratio += medium::ratioTrack(m, c.o, c.d, c.t0, c.t1, rng);
        }
        const double tolerance = 4.5 * std::sqrt(c.expected * (1.0 - c.expected) / n);
        EXPECT_NEAR(escaped / n, c.expected, tolerance) << c.what << ": delta tracking";
        EXPECT_NEAR(ratio / n, c.expected, tolerance) << c.what << ": ratio tracking";
    }

    // The whole renderer: an orthographic view through the slab of a non-scattering, non-emitting
    // medium in front of a background of radiance 1 shows exp(-sigma d).
    setup.shadingModel = "Emission";
    setup.nodes = {{0.0f, 0.05f, {1, 1, 1}, {0, 0, 0}}, {1.0f, 0.05f, {1, 1, 1}, {0, 0, 0}}};
    setup.adjust = [](ScenePreset& p) {
        environmentOnly(p, 0.0f, 1.0f);
        p.camera.cameraType = CameraPreset::Orthographic;
        p.camera.orthoScale = 1.0f;  // the view (2.7 x 2 units) lies inside the box's face
    };
    PathScene view(folder, setup);
    ASSERT_TRUE(view.ready);
    const std::vector<Spectrum4> image = view.render(64);
    double sum = 0.0;
    for (const Spectrum4& p : image) {
        sum += p.r;
        ASSERT_EQ(p.r, p.g);
    }
    const double samples = double(image.size()) * 64;
    EXPECT_NEAR(sum / image.size(), expected, 4.5 * std::sqrt(expected * (1.0 - expected) / samples));
}

// Per-pixel mean and standard error of the red channel over single-pass samples.
struct PixelStatistics {
    std::vector<double> mean, error;
    std::vector<float> alpha;
};

PixelStatistics pixelStatistics(const std::vector<std::vector<Spectrum4>>& samples, int channel)
{
    const std::size_t pixels = samples.front().size();
    const double n = double(samples.size());
    PixelStatistics out{std::vector<double>(pixels), std::vector<double>(pixels), std::vector<float>(pixels)};
    for (std::size_t i = 0; i < pixels; ++i) {
        double sum = 0.0, square = 0.0, alpha = 0.0;
        for (const auto& pass : samples) {
            const double v = channel == 0 ? pass[i].r : (channel == 1 ? pass[i].g : pass[i].b);
            sum += v;
            square += v * v;
            alpha += pass[i].a;
        }
        out.mean[i] = sum / n;
        out.error[i] = std::sqrt(std::max(0.0, (square - n * out.mean[i] * out.mean[i]) / (n - 1.0)) / n);
        out.alpha[i] = float(alpha / n);
    }
    return out;
}

// Two-sided normal critical value at alpha / tests (Bonferroni).
double criticalValue(double alpha, std::size_t tests)
{
    const double target = alpha / double(tests);
    double z = 2.0;
    while (std::erfc(z / std::sqrt(2.0)) > target)
        z += 0.001;
    return z;
}

// Mean and standard error of the green channel over the pixels that see the medium.
struct Statistics {
    double mean = 0.0, error = 0.0;
};

Statistics mediumStatistics(const std::vector<std::vector<Spectrum4>>& samples)
{
    double sum = 0.0, square = 0.0, n = 0.0;
    for (std::size_t i = 0; i < samples.front().size(); ++i) {
        double alpha = 0.0;
        for (const auto& pass : samples)
            alpha += pass[i].a;
        if (alpha < 0.25 * samples.size())
            continue;
        for (const auto& pass : samples) {
            sum += pass[i].g;
            square += double(pass[i].g) * pass[i].g;
            n += 1.0;
        }
    }
    Statistics out;
    out.mean = sum / n;
    out.error = std::sqrt(std::max(0.0, square / n - out.mean * out.mean) / n);
    return out;
}

TEST_F(PathTracing, WhiteFurnace)
{
    // Albedo 1 (or an emission of 1) inside an environment of radiance 1 and nothing else:
    // radiance 1 everywhere, whatever the medium does. Tolerances: the mean over the medium's
    // pixels within 4 standard errors (which must be below 1.5 %), and 99 % of the pixels
    // within their own band at a 1 % significance corrected for the number of pixels.
    struct Case {
        const char* model;
        float hgPhase;
        float density;  // opacity scale: 1 gives an optical depth of about 1 to 3 across the ball
    } cases[] = {{"SphereScattering", 0.0f, 1.0f},
                 {"SphereScattering", 0.7f, 1.0f},
                 {"Lambertian", 0.0f, 1.0f},
                 {"Emission", 0.0f, 1.0f},
                 {"SphereScattering", 0.3f, 6.0f}};  // dozens of bounces: Russian roulette must keep the energy
    // The same with an environment image of constant radiance 1 (sampled by importance).
    const std::string white = writeEnvironmentPng(folder / "white.png", 32, 16, [](unsigned, unsigned) { return 255; });
    for (int image = 0; image < 2; ++image)
    for (const Case& c : cases) {
        if (image && c.density > 1.0f)
            continue;
        SceneSetup setup;
        setup.shadingModel = c.model;
        setup.nodes = {{0.0f, 0.0f}, {0.4f, 0.05f * c.density}, {1.0f, 0.15f * c.density}};
        for (Node& n : setup.nodes)
            n.hgPhase = c.hgPhase;
        setup.adjust = [&](ScenePreset& p) {
            environmentOnly(p, 1.0f, 1.0f);
            if (image)
                environmentImage(p, white, 1.0f);
        };
        PathScene s(folder, setup);
        ASSERT_TRUE(s.ready) << c.model;
        ASSERT_EQ(s.record().environmentLight.importanceSampled(), image == 1);
        const std::vector<std::vector<Spectrum4>> samples = s.samples(64);
        for (int channel = 0; channel < 3; ++channel) {
            const PixelStatistics stats = pixelStatistics(samples, channel);
            const double z = criticalValue(0.01, stats.mean.size());
            double sum = 0.0, square = 0.0;
            int medium = 0, outside = 0;
            for (std::size_t i = 0; i < stats.mean.size(); ++i) {
                if (stats.alpha[i] > 0.25f) {
                    for (const auto& pass : samples) {
                        const double v = channel == 0 ? pass[i].r : (channel == 1 ? pass[i].g : pass[i].b);
                        sum += v;
                        square += v * v;
                    }
                    ++medium;
                }
                outside += std::abs(stats.mean[i] - 1.0) > z * stats.error[i] + 1e-5;
            }
            ASSERT_GT(medium, int(stats.mean.size()) / 10) << c.model << ": the medium fills part of the view";
            const double n = double(medium) * samples.size();
            const double mean = sum / n;
            const double error = std::sqrt(std::max(0.0, square / n - mean * mean) / n);
            EXPECT_LT(error, 0.015 * c.density) << c.model;
            EXPECT_NEAR(mean, 1.0, 4.0 * error + 1e-4) << c.model << " g=" << c.hgPhase << " channel " << channel;
            EXPECT_LE(outside, int(stats.mean.size()) / 100) << c.model << " g=" << c.hgPhase << " channel " << channel;
        }
    }
}

// Extinction is 8 x opacity per unit: over the 3.2 units of the box, an optical depth of 50.
constexpr float kThickOpacity = 1.95f;

TEST_F(PathTracing, ThickWhiteMediumKeepsItsEnergyWithoutFireflies)
{
    // A cube of albedo 1, optical depth about 50 across, in an environment of radiance 1:
    // paths take hundreds of bounces with a throughput of exactly 1. Roulette must leave such
    // paths alone (a weight that grows per bounce makes fireflies and a low mean), and the
    // bounce cap must not cut off a visible share of them.
    SceneSetup setup;
    setup.shadingModel = "SphereScattering";
    setup.voxels = slabVoxels();
    setup.nodes = {{0.0f, 0.0f}, {1.0f, kThickOpacity}};
    setup.adjust = [](ScenePreset& p) { environmentOnly(p, 1.0f, 1.0f); };
    PathScene s(folder, setup);
    ASSERT_TRUE(s.ready);
    testlog::quietly([&] { ASSERT_TRUE(s.scene->prepareMajorantGrid(true)); });
    const medium::Sampler m(s.record());
    const VolumeInfoView& v = s.record().volume.volumeInfo;
    const Vector3f centre = (v.boxMin + v.boxMax) * 0.5f;
    const double depth = opticalDepth(m, {centre.x, centre.y, v.boxMin.z}, {0.0f, 0.0f, 1.0f}, 0.0f, v.boxMax.z - v.boxMin.z);
    ASSERT_GT(depth, 40.0);
    ASSERT_LT(depth, 60.0);

    const int passes = 1024;
    const std::vector<Spectrum4> sum = s.render(passes);  // the film's average over the passes
    double total = 0.0, square = 0.0, brightest = 0.0;
    int medium = 0;
    for (const Spectrum4& px : sum) {
        if (px.a < 0.25f)
            continue;
        total += px.g;
        square += double(px.g) * px.g;
        brightest = std::max({brightest, double(px.r), double(px.g), double(px.b)});
        ++medium;
    }
    ASSERT_GT(medium, int(sum.size()) / 3) << "the cube fills most of the view";
    const double mean = total / medium;
    // Every pixel's value is 1: their spread is the noise of a pixel's average.
    const double error = std::sqrt(std::max(0.0, square / medium - mean * mean) / (medium - 1));
    std::cout << "optical depth " << depth << ": mean " << mean << " +- " << error << " over " << medium
              << " pixels, brightest pixel " << brightest << std::endl;
    EXPECT_LT(error, 0.003) << "1 % is over 3 standard errors";
    EXPECT_NEAR(mean, 1.0, 0.01);
    EXPECT_LE(brightest, 3.0);
}

// A diffuse sphere of the given colour at the volume's centre (volume coordinates).
void addSphere(ScenePreset& p, float radius, const Spectrum3& colour)
{
    p.textureGroups.assign(1, {});
    p.textureGroups[0].resize(2);
    TexturePreset& diffuse = p.textureGroups[0][0];
    diffuse.name = "colour";
    diffuse.channel = 3;
    diffuse.constantColor = colour;
    TexturePreset& opaque = p.textureGroups[0][1];
    opaque.name = "opaque";
    opaque.constantValue = 1.0f;
    p.materialGroups.assign(1, {});
    MaterialPreset& m = p.materialGroups[0].emplace_back();
    m.name = "diffuse";
    m.hasDiffTex = m.hasAlphaTex = true;
    m.diffTexName = "colour";
    m.alphaTexName = "opaque";
    p.sphereSets.assign(1, {});
    SpherePreset& sphere = p.sphereSets[0].spheres.emplace_back();
    sphere.materialName = "diffuse";
    sphere.center = {1.6f, 1.6f, 1.6f};
    sphere.radius = radius;
}

TEST_F(PathTracing, SurfaceFurnace)
{
    // An albedo-1 diffuse sphere under an environment of radiance 1: radiance 1 wherever it
    // is seen, alone (type 5) and inside an albedo-1 medium that surrounds it (type 6), with a
    // constant environment and with an image of constant radiance (drawn by importance).
    const std::string white = writeEnvironmentPng(folder / "white.png", 32, 16, [](unsigned, unsigned) { return 255; });
    for (int type : {5, 6})
    for (int image = 0; image < 2; ++image) {
        SceneSetup setup;
        setup.rendererType = type;
        setup.shadingModel = "SphereScattering";
        setup.adjust = [&](ScenePreset& p) {
            environmentOnly(p, 1.0f, 1.0f);
            if (image)
                environmentImage(p, white, 1.0f);
            addSphere(p, 1.5f, {1.0f, 1.0f, 1.0f});
        };
        PathScene s(folder, setup);
        ASSERT_TRUE(s.ready) << type;
        const std::vector<std::vector<Spectrum4>> samples = s.samples(48);
        const PixelStatistics stats = pixelStatistics(samples, 1);
        double sum = 0.0, square = 0.0;
        int seen = 0;
        for (std::size_t i = 0; i < stats.mean.size(); ++i) {
            if (!(stats.alpha[i] > 0.99f))
                continue;
            ++seen;
            for (const auto& pass : samples) {
                sum += pass[i].g;
                square += double(pass[i].g) * pass[i].g;
            }
        }
        ASSERT_GT(seen, int(stats.mean.size()) / 20) << type;
        const double n = double(seen) * samples.size();
        const double mean = sum / n;
        const double error = std::sqrt(std::max(0.0, square / n - mean * mean) / n);
        EXPECT_LT(error, 0.02) << type;
        EXPECT_NEAR(mean, 1.0, 4.0 * error + 1e-4) << "type " << type << " image " << image;
    }
}

TEST_F(PathTracing, MeshHostPathShowsNormals)
{
    // The camera looks along +z at the sphere: the nearest point's normal faces it (-z).
    SceneSetup setup;
    setup.rendererType = 5;
    setup.device = "CPU";
    setup.adjust = [](ScenePreset& p) { addSphere(p, 0.8f, {0.5f, 0.5f, 0.5f}); };
    PathScene s(folder, setup);
    ASSERT_TRUE(s.ready);
    const Spectrum4 centre = meshpath::hostSample(s.record(), 12, 8);
    EXPECT_NEAR(centre.r, 0.5f, 0.05f);
    EXPECT_NEAR(centre.g, 0.5f, 0.05f);
    EXPECT_NEAR(centre.b, 0.0f, 0.05f);
    EXPECT_EQ(centre.a, 1.0f);
    EXPECT_EQ(meshpath::hostSample(s.record(), 0, 0), (Spectrum4{0, 0, 0, 0}));
    // Without surfaces every pixel is empty.
    SceneSetup bare;
    bare.rendererType = 5;
    bare.device = "CPU";
    PathScene empty(folder, bare);
    ASSERT_TRUE(empty.ready);
    EXPECT_EQ(meshpath::hostSample(empty.record(), 12, 8), (Spectrum4{0, 0, 0, 0}));
}

TEST_F(PathTracing, ConvergesByPerPixelZTest)
{
    // A reference at a high sample count and a low-sample render, compared per pixel with a
    // two-sample Z-test (variance pooled from both sets of single-pass samples) at a
    // significance corrected for the number of pixels; at least 99.75 % of pixels must pass.
    SceneSetup setup;
    setup.width = 32;
    setup.height = 24;
    PathScene s(folder, setup);
    ASSERT_TRUE(s.ready);
    const int referencePasses = 128, testPasses = 16;
    std::vector<std::vector<Spectrum4>> reference = s.samples(referencePasses);
    const std::vector<std::vector<Spectrum4>> low = s.samples(testPasses);
    const std::size_t pixels = low.front().size();
    const double z = criticalValue(0.01, pixels);
    std::vector<bool> ok(pixels, true), varies(pixels, false);
    for (int channel = 0; channel < 3; ++channel) {
        const PixelStatistics ref = pixelStatistics(reference, channel);
        const PixelStatistics test = pixelStatistics(low, channel);
        std::vector<std::vector<Spectrum4>> all = reference;
        all.insert(all.end(), low.begin(), low.end());
        const PixelStatistics pooled = pixelStatistics(all, channel);
        const double n = double(all.size());
        for (std::size_t i = 0; i < pixels; ++i) {
            const double sd = pooled.error[i] * std::sqrt(n);
            const double error = sd * std::sqrt(1.0 / testPasses + 1.0 / referencePasses);
            const double difference = std::abs(test.mean[i] - ref.mean[i]);
            ok[i] = ok[i] && (error > 0.0 ? difference <= z * error : difference <= 1e-6);
            varies[i] = varies[i] || sd > 0.0;
        }
    }
    const std::size_t passed = std::count(ok.begin(), ok.end(), true);
    EXPECT_GT(std::count(varies.begin(), varies.end(), true), long(pixels / 10))
        << "the samples of a pixel differ from pass to pass";
    EXPECT_GE(double(passed) / pixels, 0.9975) << passed << " of " << pixels << " pixels";
}

TEST_F(PathTracing, DeviceKernelsDoNotDependOnTheThreadCount)
{
    PathScene s(folder, SceneSetup{});
    ASSERT_TRUE(s.ready);
    for (int type : {1, 2, 3, 6, 7}) {
        s.selectRenderer(type);
        Film& film = s.film();
        const std::uint64_t total = film.totalPasses;
        s.scene->random().seed(5);
        zdl::setHostThreadCount(1);
        const std::vector<Spectrum4> single = s.render(2);
        s.scene->random().seed(5);
        film.totalPasses = total;
        zdl::setHostThreadCount(3);
        const std::vector<Spectrum4> threaded = s.render(2);
        ASSERT_EQ(single.size(), threaded.size());
        EXPECT_EQ(std::memcmp(single.data(), threaded.data(), single.size() * sizeof(Spectrum4)), 0) << "type " << type;
    }
}

TEST_F(PathTracing, HostPathsOfTheRendererTypes)
{
    SceneSetup setup;
    setup.device = "CPU";
    setup.width = 40;
    setup.height = 30;
    setup.rendererType = 0;
    PathScene s(folder, setup);
    ASSERT_TRUE(s.ready);
    s.render(1);
    const std::vector<unsigned char> rayCast = s.output();

    // Types 1 to 3: the ray caster, unchanged.
    for (int type : {1, 2, 3}) {
        s.selectRenderer(type);
        s.render(2);
        EXPECT_EQ(s.output(), rayCast) << "type " << type;
    }

    // Type 6: a white silhouette of the box (radiance 1 gives 251 at exposure 0.75).
    s.selectRenderer(6);
    s.render(1);
    std::vector<unsigned char> out = s.output();
    const SceneRecord& record = s.record();
    int inside = 0;
    for (unsigned y = 0; y < setup.height; ++y)
        for (unsigned x = 0; x < setup.width; ++x) {
            const Ray ray = record.camera.generateRay(float(x), float(y), 0.0f, 0.0f);
            const VolumeInfoView& v = record.volume.volumeInfo;
            const bool hit = volumemesh::meetsBox(v.worldToVolume.transformPoint(ray.origin),
                                                  normalize(v.worldToVolume.transformVector(ray.direction)), v.boxMin,
                                                  v.boxMax);
            inside += hit;
            const unsigned char* px = &out[4 * (y * setup.width + x)];
            const unsigned char level = hit ? 251 : 0;
            ASSERT_EQ(px[0], level);
            ASSERT_EQ(px[1], level);
            ASSERT_EQ(px[2], level);
            ASSERT_EQ(px[3], 255);
        }
    EXPECT_GT(inside, 100);
    EXPECT_LT(inside, int(setup.width * setup.height));

    // Type 7: the constant (0, 1, 1, 0) everywhere.
    s.selectRenderer(7);
    s.render(3);
    out = s.output();
    for (std::size_t i = 0; i < out.size(); i += 4) {
        ASSERT_EQ(out[i], 0);
        ASSERT_EQ(out[i + 1], 251);
        ASSERT_EQ(out[i + 2], 251);
        ASSERT_EQ(out[i + 3], 255);
    }
    s.film().alphaOutput = true;
    s.render(1);
    EXPECT_EQ(s.output()[3], 0) << "alpha 0 when the film writes opacity";
}

TEST(VolumeMeshSilhouette, GrazingEdgeHitsUnlikeTheRayCaster)
{
    const Vector3f lo{0, 0, 0}, hi{10, 10, 10};
    // Touches the edge x = 0, y = 10 at one point: entry equals exit.
    const Vector3f o{-1.0f, 9.0f, 5.0f};
    const Vector3f d = normalize(Vector3f{1.0f, 1.0f, 0.0f});
    float tNear, tFar;
    EXPECT_TRUE(volumemesh::meetsBox(o, d, lo, hi));
    EXPECT_FALSE(raycasting::intersectBox(o, d, lo, hi, tNear, tFar));
    EXPECT_TRUE(volumemesh::meetsBox({5, 5, -5}, {0, 0, 1}, lo, hi));
    EXPECT_FALSE(volumemesh::meetsBox({-1, 5, -5}, {0, 0, 1}, lo, hi));
    EXPECT_FALSE(volumemesh::meetsBox({5, 5, -5}, {0, 0, -1}, lo, hi));
}

TEST_F(PathTracing, DeviceIsoSurfaceAndIllustrationCoverWhatTheRayCasterShows)
{
    SceneSetup setup;
    setup.device = "CPU";
    setup.rendererType = 0;
    setup.width = 40;
    setup.height = 30;
    setup.nodes = {{0.0f, 0.0f}, {0.3f, 0.0f}, {0.45f, 0.9f}, {1.0f, 1.0f}};  // the ball's surface is opaque
    PathScene host(folder, setup);
    ASSERT_TRUE(host.ready);
    const std::vector<Spectrum4> reference = host.render(1);

    setup.device = "GPU";
    PathScene device(folder, setup);
    ASSERT_TRUE(device.ready);
    device.scene->visualizerConfig().kernelFlag1 = false;  // the host path's rays
    for (int type : {2, 3}) {
        device.selectRenderer(type);
        const std::vector<Spectrum4> image = device.render(1);
        int agree = 0, lit = 0;
        for (std::size_t i = 0; i < image.size(); ++i) {
            agree += (image[i].a > 0.5f) == (reference[i].a > 0.5f);
            lit += image[i].r + image[i].g + image[i].b > 0.0f && image[i].a > 0.5f;
        }
        EXPECT_GE(agree, int(image.size() * 95 / 100)) << "type " << type;
        EXPECT_GT(lit, int(image.size() / 10)) << "type " << type;
    }
    EXPECT_NEAR(device.record().majorantGrid.isoValue, 0.3f + 0.15f * (0.5f / 0.9f), 0.01f);
}

TEST_F(PathTracing, RealTimePass)
{
    SceneSetup setup;
    setup.rendererType = 8;
    setup.device = "CPU";
    PathScene s(folder, setup);
    ASSERT_TRUE(s.ready);
    EXPECT_EQ(s.visualizer->sceneKind(), 3);

    // Without a record every pass fails.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(s.visualizer->renderPass());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("m_Scene_realtime is a nullptr in "), std::string::npos) << log;
    EXPECT_NE(log.find("VolPathTracingRealTime.cpp"), std::string::npos) << log;

    // On the host: counters, light update and random plane, output untouched.
    auto rt = std::make_shared<Scene_realtime>();
    testlog::quietly([&] { ASSERT_TRUE(rt->film.init(8, 6, false)); });
    std::memset(rt->film.output_host, 77, 8 * 6 * 4);
    VisLightManagerView lights = s.record().visLights;
    rt->visLights = &lights;
    rt->volumeTransform = RotateY(90.0f);
    s.visualizer->setRealtimeScene(rt);
    EXPECT_TRUE(s.visualizer->renderPass());
    EXPECT_EQ(rt->film.passCounter, 1u);
    EXPECT_EQ(rt->film.passCounter2, 1u);
    const Vector3f moved = lights.directionalLights[0].transformedDirection;
    EXPECT_NEAR(moved.x, RotateY(90.0f).transformVector(lights.directionalLights[0].direction).x, 1e-6f);
    const std::vector<float> firstPlane(rt->film.randomBuffer_host, rt->film.randomBuffer_host + 48);
    lights.directionalLights[0].transformedDirection = {};
    EXPECT_TRUE(s.visualizer->renderPass());
    EXPECT_EQ(rt->film.passCounter, 2u);
    EXPECT_FLOAT_EQ(rt->film.inversePassCount, 0.5f);
    EXPECT_EQ(lights.directionalLights[0].transformedDirection, Vector3f{}) << "the lights move on the first pass only";
    EXPECT_NE(std::vector<float>(rt->film.randomBuffer_host, rt->film.randomBuffer_host + 48), firstPlane);
    for (int i = 0; i < 8 * 6 * 4; ++i)
        ASSERT_EQ(rt->film.output_host[i], 77);
    testlog::quietly([&] { rt->film.release(); });

    // On the device: the kernels run and fill the output (black without an attached scene).
    s.preset->visualizer.device = "GPU";
    testlog::quietly([&] { ASSERT_TRUE(s.visualizer->init(*s.preset)); });
    ASSERT_NE(s.visualizer->deviceRealtimeScene(), nullptr);
    auto gpu = std::make_shared<Scene_realtime>();
    testlog::quietly([&] { ASSERT_TRUE(gpu->film.init(8, 6, true)); });
    std::memset(gpu->film.output_host, 77, 8 * 6 * 4);
    s.visualizer->setRealtimeScene(gpu);
    EXPECT_TRUE(s.visualizer->renderPass());
    for (int i = 0; i < 8 * 6 * 4; i += 4) {
        ASSERT_EQ(gpu->film.output_host[i], 0);
        ASSERT_EQ(gpu->film.output_host[i + 3], 255);
    }
    testlog::quietly([&] { gpu->film.release(); });
}

TEST_F(PathTracing, BuiltRealTimeSceneConvergesToTheRealisticRenderer)
{
    // The realistic renderer's average of many passes on the device path...
    SceneSetup setup;
    setup.adjust = [](ScenePreset& p) { environmentOnly(p, 1.0f, 0.2f); };
    PathScene s(folder, setup);
    ASSERT_TRUE(s.ready);
    const std::vector<Spectrum4> reference = s.render(192);

    // ...and the real-time renderer built over the same scene: one pass per call.
    const auto realtime = [&](unsigned threads, int passes) {
        zdl::setHostThreadCount(threads);
        s.scene->random().seed(777);
        testlog::quietly([&] { EXPECT_TRUE(s.visualizer->attachRealtimeScene(24, 16)); });
        const Scene_realtime& rt = *s.visualizer->realtimeScene();
        for (int i = 0; i < passes; ++i) {
            EXPECT_TRUE(s.visualizer->renderPass());
            EXPECT_EQ(rt.film.passCounter, std::uint64_t(i + 1));
        }
        std::vector<Spectrum4> average(24 * 16);
        zdl::deviceMemcpy(average.data(), rt.film.accumulation_device, average.size() * sizeof(Spectrum4),
                          zdl::CopyKind::DeviceToHost);
        return average;
    };
    const std::vector<Spectrum4> one = realtime(1, 2);
    const std::vector<Spectrum4> two = realtime(2, 2);
    for (std::size_t i = 0; i < one.size(); ++i)
        ASSERT_EQ(one[i], two[i]) << "pixel " << i << ": the thread count changed the pass";

    const std::vector<Spectrum4> converged = realtime(2, 192);
    double sumReference = 0.0, sumRealtime = 0.0, difference = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        sumReference += reference[i].g;
        sumRealtime += converged[i].g;
        difference += std::abs(reference[i].g - converged[i].g);
    }
    EXPECT_GT(sumReference / reference.size(), 0.1);
    EXPECT_NEAR(sumRealtime / sumReference, 1.0, 0.03);
    EXPECT_LT(difference / sumReference, 0.12);  // per pixel: Monte Carlo noise of two 192-pass averages
    const auto* output = s.visualizer->realtimeScene()->film.output_host;
    EXPECT_GT(*std::max_element(output, output + 24 * 16 * 4), 0);

    // Without the device the record cannot be built.
    s.selectRenderer(1);
    s.preset->visualizer.device = "CPU";
    testlog::quietly([&] { s.visualizer->init(*s.preset); });
    EXPECT_EQ(testlog::errorsOf([&] { EXPECT_FALSE(s.visualizer->attachRealtimeScene(24, 16)); }).size(), 1u);
}

TEST_F(PathTracing, MediumExportGivesTheVoxelsExtinctionAndAlbedo)
{
    SceneSetup setup;
    setup.nodes = {{0.0f, 0.0f, {0.2f, 0.4f, 0.6f}}, {1.0f, 0.5f, {1.0f, 0.8f, 0.6f}}};
    PathScene s(folder, setup);
    ASSERT_TRUE(s.ready);
    MediumGrids grids;
    bool ok = false;
    testlog::quietly([&] { ok = exportMediumGrids(*s.scene, grids); });
    ASSERT_TRUE(ok);
    ASSERT_EQ(grids.extinction.size(), 32u * 32u * 32u);
    // Voxel (14, 17, 15) is the core (2000, normalised 1), (0, 0, 0) air (0).
    const std::size_t core = 14 + 32 * (17 + 32 * 15);
    EXPECT_NEAR(grids.extinction[core], 0.5f * MajorantGrid::OpacityToExtinction, 1e-4f);
    EXPECT_NEAR(grids.albedo[core].g, 0.8f, 1e-4f);
    EXPECT_EQ(grids.extinction[0], 0.0f);
    EXPECT_NEAR(grids.albedo[0].b, 0.6f, 1e-4f);
    EXPECT_FLOAT_EQ(grids.cellBoxMin.x, -0.05f);
    EXPECT_FLOAT_EQ(grids.cellBoxMax.x, 3.15f);

    const std::string path = (folder / "sigma.vol").string();
    ASSERT_TRUE(writeVolFile(path, grids.resolution, 1, grids.cellBoxMin, grids.cellBoxMax, grids.extinction.data()));
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 48u + 32u * 32u * 32u * 4u);
    EXPECT_EQ(std::string(bytes.data(), 3), "VOL");
    EXPECT_EQ(bytes[3], 3);
    std::int32_t header[5];
    std::memcpy(header, bytes.data() + 4, sizeof(header));
    EXPECT_EQ(header[0], 1);
    EXPECT_EQ(header[1], 32);
    EXPECT_EQ(header[4], 1);
    float value;
    std::memcpy(&value, bytes.data() + 48 + core * 4, 4);
    EXPECT_EQ(value, grids.extinction[core]);
}

TEST(ScatteringLobes, SamplingAgreesWithEvaluationAndConservesEnergy)
{
    // The mean sample weight (value / density) must equal the lobe's albedo integrated
    // directly over the sphere, and stay within 1; a wrong density shows as a mismatch.
    const Vector3f n = normalize(Vector3f{0.2f, 0.3f, 1.0f});
    struct Case {
        const char* what;
        int glossy;
        float roughness, metallic, viewCos;
    } cases[] = {
        {"Lambertian", sampling::SurfaceLobe::None, 0.5f, 0.0f, 0.8f},
        {"Phong, rough", sampling::SurfaceLobe::Phong, 0.6f, 0.0f, 0.7f},
        {"Phong, glossy, grazing", sampling::SurfaceLobe::Phong, 0.15f, 0.0f, 0.2f},
        {"Blinn", sampling::SurfaceLobe::Blinn, 0.3f, 0.0f, 0.9f},
        {"Blinn, metal", sampling::SurfaceLobe::Blinn, 0.2f, 1.0f, 0.5f},
        {"Blinn, rough metal", sampling::SurfaceLobe::Blinn, 0.7f, 1.0f, 0.6f},
        {"Phong, rough metal", sampling::SurfaceLobe::Phong, 0.7f, 1.0f, 0.6f},
    };
    for (const Case& c : cases) {
        Vector3f s, t;
        sampling::orthonormalBasis(n, s, t);
        const float sinV = std::sqrt(1.0f - c.viewCos * c.viewCos);
        const Vector3f wo = normalize(n * c.viewCos + s * sinV);
        const auto lobe = sampling::SurfaceLobe::make(n, wo, {0.9f, 0.7f, 0.5f}, {0.5f, 0.5f, 0.5f}, c.roughness,
                                                      c.metallic, c.glossy);
        CounterRng rng(3, 4, 5);
        double sampled = 0.0, integrated = 0.0;
        const int count = 400000;
        for (int i = 0; i < count; ++i) {
            Vector3f wi;
            sampled += lobe.sample(wo, rng.next(), rng.next(), rng.next(), wi).g;
            const Vector3f u = sampling::uniformSphere(rng.next(), rng.next());
            integrated += lobe.evaluate(wo, u).g * 4.0 * sampling::Pi;
        }
        sampled /= count;
        integrated /= count;
        EXPECT_NEAR(sampled, integrated, 0.01 + 0.01 * integrated) << c.what;
        EXPECT_LE(sampled, 1.0) << c.what;
        EXPECT_GT(sampled, 0.2) << c.what;
    }

    // Henyey-Greenstein: sampled directions have mean cosine g, and the density integrates to 1.
    for (float g : {-0.5f, 0.0f, 0.3f, 0.9f}) {
        CounterRng rng(7, 8, 9);
        double cosine = 0.0, integral = 0.0;
        const int count = 200000;
        for (int i = 0; i < count; ++i) {
            cosine += dot(sampling::sampleHenyeyGreenstein(n, g, rng.next(), rng.next()), n);
            integral += sampling::henyeyGreenstein(1.0f - 2.0f * rng.next(), g) * 4.0 * sampling::Pi;
        }
        EXPECT_NEAR(cosine / count, g, 0.01) << "g " << g;
        EXPECT_NEAR(integral / count, 1.0, g > 0.8f ? 0.1 : 0.02) << "g " << g;
    }
}

TEST_F(PathTracing, ConstantEnvironmentJoinsTheScene)
{
    SceneSetup setup;
    setup.adjust = [](ScenePreset& p) {
        p.environmentLight.scale = {0.5f, 0.25f};
        p.environmentLight.constantIlluminationRadiance = {1.0f, 2.0f, 4.0f};
        p.environmentLight.constantBackgroundRadiance = {4.0f, 2.0f, 1.0f};
    };
    PathScene s(folder, setup);
    ASSERT_TRUE(s.ready);
    const HdrEnvironmentLightView& light = s.record().environmentLight;
    EXPECT_EQ(light.enabled, 0);
    EXPECT_EQ(light.illuminationRadiance(), (Spectrum3{0.5f, 1.0f, 2.0f}));
    EXPECT_EQ(light.backgroundRadiance(), (Spectrum3{1.0f, 0.5f, 0.25f}));

    // Its lines: initialised after the visualisation lights, destroyed before them.
    auto scene = std::make_unique<Scene_zendral>();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(scene->init(*s.preset));
    const std::string init = testing::internal::GetCapturedStdout();
    const std::size_t lights = init.find("Init VisLightManager Object");
    const std::size_t environment = init.find("Init HdrEnvironmentLight Object");
    ASSERT_NE(environment, std::string::npos) << init;
    EXPECT_LT(lights, environment);
    EXPECT_LT(environment, init.find("Initialize DataMapper..."));
    testing::internal::CaptureStdout();
    scene.reset();
    const std::string destroy = testing::internal::GetCapturedStdout();
    const std::size_t gone = destroy.find("Destroy HdrEnvironmentLight Object");
    ASSERT_NE(gone, std::string::npos) << destroy;
    EXPECT_LT(destroy.find("Destroy DL_GenerateImageData_Manager Object"), gone);
    EXPECT_LT(gone, destroy.find("Destroy VisLightManager Object"));
}

TEST_F(PathTracing, SmallBrightPatchMatchesTheDirectionalLight)
{
    // A 2 x 2 texel patch of an otherwise black image and a directional light from the same
    // direction with the patch's irradiance: the same image, and no slower to converge.
    const unsigned w = 256, h = 128;
    const float theta = 60.0f, phi = 30.0f;
    const unsigned row = unsigned(theta / 180.0f * h), column = unsigned(phi / 360.0f * w);
    const std::string patch = writeEnvironmentPng(folder / "patch.png", w, h, [&](unsigned y, unsigned x) {
        return (y == row || y == row - 1) && (x == column || x == column - 1) ? 255 : 0;
    });
    double solidAngle = 0.0;  // of the patch's texels
    for (unsigned y : {row - 1, row})
        solidAngle += 2.0 * (2.0 * M_PI / w) * (M_PI / h) * std::sin((y + 0.5) * M_PI / h);
    const float irradiance = 3.0f;
    Statistics results[2];
    for (int image = 0; image < 2; ++image) {
        SceneSetup setup;
        setup.shadingModel = "SphereScattering";
        setup.adjust = [&](ScenePreset& p) {
            environmentOnly(p, 0.0f, 0.0f);
            if (image) {
                environmentImage(p, patch, float(irradiance / solidAngle));
                p.environmentLight.backgroundMode = 0;
            } else {
                p.visLights.directionalLights.emplace_back();
                Vis_DirectionalLightPreset& light = p.visLights.directionalLights.back();
                light.color = {1.0f, 1.0f, 1.0f};
                light.intensity = irradiance;
                light.theta = theta;
                light.phi = phi;
            }
        };
        PathScene s(folder, setup);
        ASSERT_TRUE(s.ready);
        results[image] = mediumStatistics(s.samples(48));
    }
    std::cout << "directional light " << results[0].mean << " +- " << results[0].error << ", image patch "
              << results[1].mean << " +- " << results[1].error << std::endl;
    const double band = 4.0 * std::hypot(results[0].error, results[1].error) + 0.03 * results[0].mean;
    EXPECT_GT(results[0].mean, 0.05);
    EXPECT_NEAR(results[1].mean, results[0].mean, band);
    EXPECT_LT(results[1].error, 1.5 * results[0].error);
}

TEST_F(PathTracing, BackgroundTurnsWithTheLighting)
{
    // An image with a red patch at +z (straight ahead of the camera) and a green one at -x. Turned
    // 90 degrees about y, the image's -x lies ahead: the centre pixel sees green where it saw red.
    // Whatever the turn, the background shows in every direction what lights from there, and the
    // directions drawn for the lighting land on the patches the background shows.
    const unsigned w = 64, h = 32;
    std::vector<unsigned char> rgba(std::size_t(w) * h * 4, 0);
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        rgba[i] = 255;
    const auto paint = [&](unsigned centreColumn, int channel) {
        for (unsigned y = h / 2 - 2; y < h / 2 + 2; ++y)
            for (unsigned x = centreColumn - 2; x < centreColumn + 2; ++x)
                rgba[(std::size_t(y) * w + x) * 4 + channel] = 255;
    };
    paint(w / 4, 0);  // u = 0.25: +z
    paint(w / 2, 1);  // u = 0.5: -x
    const std::string file = (folder / "patches.png").string();
    ASSERT_TRUE(savePngRGBA8(file, rgba.data(), w, h));
    struct Case {
        Vector2<float> rotation;
        int seenAhead;  // channel, -1: neither patch
    } cases[] = {{{0.0f, 0.0f}, 0}, {{0.0f, 90.0f}, 1}, {{0.0f, -90.0f}, -1}, {{30.0f, 70.0f}, -1}};
    for (const Case& c : cases) {
        SceneSetup setup;
        setup.width = setup.height = 9;
        setup.nodes = {{0.0f, 0.0f}, {1.0f, 0.0f}};  // a clear medium: every pixel sees the background
        setup.adjust = [&](ScenePreset& p) {
            environmentOnly(p, 0.0f, 0.0f);
            environmentImage(p, file, 1.0f);
            p.environmentLight.lightRotation = c.rotation;
        };
        PathScene s(folder, setup);
        ASSERT_TRUE(s.ready);
        const std::vector<Spectrum4> image = s.render(4);
        const Spectrum4& ahead = image[4 * 9 + 4];
        const float seen[3] = {ahead.r, ahead.g, ahead.b};
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(seen[channel], channel == c.seenAhead ? 1.0f : 0.0f, 0.05f)
                << "turn " << c.rotation.x << ", " << c.rotation.y << ", channel " << channel;

        const HdrEnvironmentLightView& env = s.record().environmentLight;
        for (int i = 1; i < 12; ++i)
            for (int j = 0; j < 24; ++j) {
                const Vector3f d = HdrEnvironmentLightView::imageToDirection((j + 0.3f) / 24.0f, i / 12.0f);
                const Spectrum3 background = env.background(d), light = env.illumination(d);
                ASSERT_NEAR(background.r, light.r, 1e-4f) << "turn " << c.rotation.x << ", " << c.rotation.y;
                ASSERT_NEAR(background.g, light.g, 1e-4f) << "turn " << c.rotation.x << ", " << c.rotation.y;
            }
        CounterRng rng(1, 2, 3);
        for (int i = 0; i < 200; ++i) {
            Vector3f d;
            float pdf;
            ASSERT_TRUE(env.sampleIllumination(rng.next(), rng.next(), d, pdf));
            const Spectrum3 background = env.background(d);
            EXPECT_GT(background.r + background.g, 0.02f) << "turn " << c.rotation.x << ", " << c.rotation.y;
        }
    }
}

// At the largest spacing the loaders accept, and far past it through Scale (a box of 3·10^10
// units, where t + step == t), every renderer ends its pass: no march or tracking outlasts its
// bound of samples per ray, whatever the medium.
TEST_F(PathTracing, EveryRendererEndsItsPassAtAnySpacing)
{
    const std::vector<Node> faint = {{0.0f, 1e-6f}, {1.0f, 1e-6f}};
    struct Case {
        const char* what;
        float scale;
        std::vector<Node> nodes;
    };
    const std::vector<Case> cases = {
        {"largest spacing, faint medium", 1.0f, faint},
        {"largest spacing, ramp", 1.0f, kRamp},
        {"steps lost against t", 1.0e4f, faint},
    };
    const float spacing = static_cast<float>(MaxVoxelSpacingMm);
    for (const Case& c : cases)
        for (const char* device : {"CPU", "GPU"}) {
            SceneSetup setup;
            setup.device = device;
            setup.width = 2;
            setup.height = 2;
            setup.voxels = slabVoxels();
            setup.nodes = c.nodes;
            setup.adjust = [&](ScenePreset& p) {
                p.volume.voxelPacing_load = {spacing, spacing, spacing};
                p.volume.Scale = c.scale;
            };
            PathScene s(folder, setup);
            ASSERT_TRUE(s.ready) << c.what;
            for (int type : {0, 1, 2, 3, 5, 6, 7}) {
                s.selectRenderer(type);
                s.render(1);
                for (const Spectrum4& px : s.accumulation())
                    ASSERT_FALSE(std::isnan(px.r) || std::isnan(px.a)) << c.what << ", " << device << ", type " << type;
            }
        }
}
