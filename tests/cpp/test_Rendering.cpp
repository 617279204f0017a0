/*
 * Tests the ray-casting renderer both as a whole and in parts: the slab test against a box, full
 * frames from a ball volume rendered on the host and device paths, the transparent-cell leap over
 * a majorant grid, and what happens when a pass has no scene. Each Rendering test writes its
 * volume and transfer-function files into its own temporary folder, named after the test and
 * removed before and after it. Tests that change the global host thread count set it back to the
 * hardware concurrency before they finish, because later tests share that setting. The
 * golden-image test compares against a PNG in the test data folder and rewrites it when
 * ZENDRAL_UPDATE_GOLDEN is set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "Device/ThreadPool.h"
#include "Scene/ScenePreset.h"
#include "Scene/ScenePresetCheck.h"
#include "Scene/Scene_zendral.h"
#include "Utility/ImageFiles.h"
#include "Visualizer/RayCasting.h"
#include "Visualizer/Visualizer.h"

#include "LogCapture.h"
#include "SceneFixtures.h"

using namespace ZendralAlgorithm;
namespace fs = std::filesystem;

namespace {

using fixtures::TfNode;

// A node whose emission is its colour (diffuse white).
TfNode node(float position, float opacity, Spectrum3 emission)
{
    // Brace order follows fixtures::TfNode: position, opacity, diffuse colour fixed at white, then
    // the emission given by the caller.
    return {position, opacity, {1.0f, 1.0f, 1.0f}, emission};
}

// The ray caster's look: a shiny, absorbing surface.
const fixtures::TfSurface kSurface{{1.0f, 1.0f, 1.0f}, 0.5f, {1.0f, 1.0f, 1.0f}};

// One scene built the way the module builds it, on the host path ("CPU") or the device path
// ("GPU"): the ball at spacing 10 under a three-node ramp (or the given nodes).
class RenderedScene : public fixtures::TestScene {
public:
    // With no nodes given, the ramp is transparent black at 0, opacityLow with a warm colour at
    // 0.4 and opacityHigh white at 1, so passing 0 for both makes the whole volume transparent.
    // When nodes are given, both opacity arguments are ignored. The files are written into folder
    // before TestScene is built, so two scenes with the same defaults in one folder write
    // identical ball.raw and tf.txt files. adjust is handed on to TestScene so a test can edit the
    // preset.
    RenderedScene(const fs::path& folder, const std::string& device, unsigned width, unsigned height,
                  float opacityLow = 0.05f, float opacityHigh = 0.6f, const std::vector<TfNode>& nodes = {},
                  const std::function<void(ScenePreset&)>& adjust = {})
        : TestScene({device, RendererType::RayCasting, width, height,
                     fixtures::writeFloatRaw(folder / "ball.raw", fixtures::ballVoxels()), 10.0f,
                     fixtures::writeTransferFunction(folder / "tf.txt",
                                                     nodes.empty() ? std::vector<TfNode>{node(0.0f, 0.0f, {0, 0, 0}),
                                                                                         node(0.4f, opacityLow, {0.9f, 0.5f, 0.3f}),
                                                                                         node(1.0f, opacityHigh, {1, 1, 1})}
                                                                   : nodes,
                                                     kSurface),
                     adjust})
    {
    }

    // Output bytes after `passes` passes of a fresh average.
    std::vector<unsigned char> render(int passes)
    {
        // HostPath checks that passCounter equals the requested count right after a call, so each
        // call starts counting from zero instead of adding to earlier calls.
        renderPasses(passes);
        return output();
    }
};

// Mean of per-byte absolute differences, alpha bytes included; b must be at least as long as a.
// For example, {10, 20} against {12, 17} gives (2 + 3) / 2 = 2.5.
double meanAbsoluteDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

class Rendering : public testing::Test {
protected:
    void SetUp() override
    {
        // The folder is named after the current test, so different tests never share files;
        // remove_all first clears anything an interrupted run left behind.
        folder = fs::temp_directory_path() /
                 ("zendral_render_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

}  // namespace

TEST(RayCastingBox, SlabTestEdges)
{
    // The box spans 0 to 10 on every axis. A ray from z = -5 heading +z enters at t = 5 and leaves
    // at t = 15, which is what the first case expects.
    const Vector3f lo{0, 0, 0}, hi{10, 10, 10};
    float tNear = 0, tFar = 0;
    struct Case {
        const char* what;
        Vector3f o, d;
        bool hit;
        float expectedNear, expectedFar;
    } cases[] = {
        {"straight through", {5, 5, -5}, {0, 0, 1}, true, 5.0f, 15.0f},
        {"parallel to faces, between them", {5, 5, -5}, {0, 0, 1}, true, 5.0f, 15.0f},
        {"parallel to a face, outside it", {-1, 5, -5}, {0, 0, 1}, false, 0, 0},
        {"camera inside starts at 0.001", {5, 5, 5}, {1, 0, 0}, true, 0.001f, 5.0f},
        {"pointing away", {5, 5, -5}, {0, 0, -1}, false, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raycasting::intersectBox(c.o, c.d, lo, hi, tNear, tFar), c.hit) << c.what;
        // The distances are checked only on hits; after a miss their values are not examined.
        if (c.hit) {
            EXPECT_FLOAT_EQ(tNear, c.expectedNear) << c.what;
            EXPECT_FLOAT_EQ(tFar, c.expectedFar) << c.what;
        }
    }
}

TEST_F(Rendering, HostPathIsDeterministicAndMatchesItsGoldenImage)
{
    RenderedScene host(folder, "CPU", 64, 48);
    ASSERT_TRUE(host.ready);
    // This single pass is the reference for the same scene at three passes and at two thread
    // counts.
    const std::vector<unsigned char> once = host.render(1);
    EXPECT_EQ(host.render(3), once);  // every pass gives the same sample
    // The counter equals the pass count of the last render alone, so render restarts it.
    EXPECT_EQ(host.scene->film().passCounter, 3u);

    // The host image must not depend on how pixels are split across threads: one thread and three
    // threads both reproduce the single-pass bytes.
    zdl::setHostThreadCount(1);
    EXPECT_EQ(host.render(1), once);
    zdl::setHostThreadCount(3);
    EXPECT_EQ(host.render(1), once);
    // Restores the default so tests that follow see the usual thread count.
    zdl::setHostThreadCount(std::thread::hardware_concurrency());

    const std::string golden = std::string(ZENDRAL_TEST_DATA_DIR) + "/golden/raycasting_ball_64x48.png";
    // When the variable is set, the golden PNG is overwritten with this run's bytes before it is
    // read back, so that run only checks the PNG round trip.
    if (std::getenv("ZENDRAL_UPDATE_GOLDEN"))
        savePngRGBA8(golden, once.data(), 64, 48);
    int w = 0, h = 0, channels = 0;
    // Requesting 4 channels yields RGBA bytes whatever the file stores, matching the renderer's 4
    // bytes per pixel.
    unsigned char* decoded = stbi_load(golden.c_str(), &w, &h, &channels, 4);
    ASSERT_NE(decoded, nullptr) << "missing " << golden << " (ZENDRAL_UPDATE_GOLDEN=1 writes it)";
    // The bytes are copied before stbi_image_free, so expected stays valid after the decoder's
    // buffer is released.
    const std::vector<unsigned char> expected(decoded, decoded + std::size_t(w) * h * 4);
    stbi_image_free(decoded);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 48);
    // Within one 8-bit step: floating-point order may differ between compilers.
    for (std::size_t i = 0; i < once.size(); ++i)
        ASSERT_LE(std::abs(int(once[i]) - int(expected[i])), 1) << "byte " << i;
}

TEST_F(Rendering, TransparentTransferFunctionGivesBlack)
{
    // Both opacities 0 make all three ramp nodes transparent, so no sample adds colour and every
    // pixel's RGB sum must be 0.
    RenderedScene host(folder, "CPU", 32, 24, 0.0f, 0.0f);
    ASSERT_TRUE(host.ready);
    const std::vector<unsigned char> out = host.render(1);
    for (std::size_t i = 0; i < out.size(); i += 4) {
        ASSERT_EQ(out[i] + out[i + 1] + out[i + 2], 0) << "pixel " << i / 4;
        ASSERT_EQ(out[i + 3], 255) << "alpha is 255 when the film does not write opacity";
    }
}

TEST_F(Rendering, DeviceKernelAgreesWithTheHostPath)
{
    RenderedScene host(folder, "CPU", 64, 48);
    // Both scenes use the same folder and the same defaults, so they read identical files.
    RenderedScene device(folder, "GPU", 64, 48);
    ASSERT_TRUE(host.ready && device.ready);
    const std::vector<unsigned char> reference = host.render(1);
    device.scene->visualizerConfig().shading = false;  // the host path is unlit

    // Without jitter the kernel traces the host path's rays through the textures.
    device.scene->visualizerConfig().kernelFlag1 = false;
    const std::vector<unsigned char> unjittered = device.render(1);
    // A mean below 0.5 still lets single bytes differ by one, but rules out a systematic offset
    // between kernel and host.
    EXPECT_LT(meanAbsoluteDifference(unjittered, reference), 0.5);

    // With jitter a single pass is noisy, the average of many converges towards the host image
    // (which samples pixel corners at fixed depths: the jitter only smooths it).
    device.scene->visualizerConfig().kernelFlag1 = true;
    const std::vector<unsigned char> one = device.render(1);
    const std::vector<unsigned char> many = device.render(32);
    // A jittered single pass must differ from the host image somewhere, which shows the jitter is
    // actually on.
    EXPECT_GT(meanAbsoluteDifference(one, reference), 0.0);
    // Averaging 32 jittered passes must come closer to the host image than one pass does, and
    // within a mean of 3 per byte.
    EXPECT_LT(meanAbsoluteDifference(many, reference), meanAbsoluteDifference(one, reference));
    EXPECT_LT(meanAbsoluteDifference(many, reference), 3.0);

    // Counter-based randomness: the same pass sequence gives the same image for any thread count.
    Film& film = device.scene->film();
    // The seed alone is not enough: restoring totalPasses as well makes the second run draw the
    // same counter values, so thread count is the only thing that differs.
    const std::uint64_t total = film.totalPasses;
    device.scene->random().seed(7);
    zdl::setHostThreadCount(1);
    const std::vector<unsigned char> single = device.render(4);
    device.scene->random().seed(7);
    film.totalPasses = total;
    zdl::setHostThreadCount(3);
    EXPECT_EQ(device.render(4), single);
    zdl::setHostThreadCount(std::thread::hardware_concurrency());
}

// Random rays through a grid with a few visible cells: every sample a leap passes
// over lies in a transparent cell (or on a face, within rounding), and the leaps do
// pass over most samples.
TEST(TransparentCellLeap, PassesOverTransparentSamplesOnly)
{
    // Cell sizes differ on each axis, so a leap's length in t depends on the ray direction.
    MajorantGridView grid;
    grid.cellCount = {12, 10, 8};
    grid.cellSize = {0.5f, 0.7f, 1.1f};
    grid.cellSizeInv = {1.0f / 0.5f, 1.0f / 0.7f, 1.0f / 1.1f};
    const Vector3i visible[] = {{3, 4, 2}, {9, 1, 6}, {0, 9, 7}, {6, 6, 4}};
    std::vector<std::uint8_t> reach(std::size_t(12) * 10 * 8);
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x) {
                // A cell's reach is its chessboard distance to the nearest visible cell, capped at
                // MaxReach; visible cells get 0. For example, cell (5, 4, 2) is 2 from (3, 4, 2),
                // 2 from (6, 6, 4) and farther from the others, so its reach is 2.
                int nearest = MajorantGridView::MaxReach;
                for (const Vector3i& v : visible)
                    nearest = std::min(nearest, std::max({std::abs(x - v.x), std::abs(y - v.y), std::abs(z - v.z)}));
                reach[grid.cellIndex(x, y, z)] = static_cast<std::uint8_t>(nearest);
            }
    // The view points into the local vector, which lives until the rays below are done.
    grid.transparentReach.host = reach.data();
    grid.transparentReach.count = reach.size();

    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Extent per axis is cellCount times cellSize (12 x 0.5 = 6, 10 x 0.7 = 7, 8 x 1.1 = 8.8);
    // origins are drawn from one unit outside it on each side, so some rays start outside the
    // grid.
    const float extent[3] = {6.0f, 7.0f, 8.8f};
    constexpr int Samples = 200;
    int passedOver = 0;
    for (int ray = 0; ray < 2000; ++ray) {
        Vector3f o, d;
        for (int k = 0; k < 3; ++k) {
            o[k] = -1.0f + unit(random) * (extent[k] + 2.0f);
            d[k] = unit(random) * 2.0f - 1.0f;
        }
        d = normalize(d);
        // Step lengths span 0.05 to 1.5, covering both several samples per cell and more than one
        // cell per sample, and the start t0 lies within the first step.
        const float step = 0.05f + 1.45f * unit(random);
        const float t0 = step * unit(random);
        TransparentCellLeap leap(grid, VolumeInfoView{}, true, o, d, t0, step);
        std::vector<bool> taken(Samples, false);
        // k only moves forward when skip returns false or when skip itself advances it; the
        // samples that are jumped over are the ones left untaken.
        for (int k = 0; k < Samples;) {
            if (leap.skip(k))
                continue;
            taken[k] = true;
            ++k;
        }
        for (int k = 0; k < Samples; ++k) {
            if (taken[k])
                continue;
            ++passedOver;
            const Vector3f p = o + d * (t0 + static_cast<float>(k) * step);
            int cell[3];
            // faceDistance is how close a sample lies to any cell boundary, in cell units. Samples
            // within 1e-3 of a face may round into a visible neighbour, so they are excused.
            // Clamping puts points outside the grid into the edge cells.
            float faceDistance = 1.0f;
            for (int a = 0; a < 3; ++a) {
                const float q = p[a] * grid.cellSizeInv[a];
                cell[a] = std::clamp(static_cast<int>(std::floor(q)), 0, grid.cellCount[a] - 1);
                faceDistance = std::min(faceDistance, std::abs(q - std::round(q)));
            }
            ASSERT_TRUE(reach[grid.cellIndex(cell[0], cell[1], cell[2])] > 0 || faceDistance < 1e-3f)
                << "ray " << ray << " sample " << k << " in visible cell " << cell[0] << " " << cell[1] << " " << cell[2];
        }
    }
    // More than half of all 400000 samples must be jumped over, so a leap that hardly skips fails
    // even if it is never wrong.
    EXPECT_GT(passedOver, 2000 * Samples / 2);
}

// Skipping the samples of transparent cells must not change a single bit: every
// pixel with the cell reaches equals every pixel without them, on the host path
// (steps added one by one) and on the kernels' (samples at multiples of the step
// from a jittered start).
TEST_F(Rendering, SkippingTransparentCellsChangesNoBit)
{
    // Each case gives the nodes, a step length used for both entries of the preset's stepLength, a
    // cell edge in voxels, and whether any cell should come out transparent. Zero-opacity nodes
    // around an intensity range make that range transparent; the last case has negative opacities
    // and must give no skippable cell.
    struct Case {
        const char* what;
        std::vector<TfNode> nodes;
        float stepLength;
        int cellVoxels;
        bool skips;
    } cases[] = {
        {"air transparent, unit ratio", {node(0, 0, {0, 0, 0}), node(0.3f, 0, {1, 0, 0}), node(0.5f, 0.2f, {0.9f, 0.5f, 0.3f}), node(1, 0.9f, {1, 1, 1})},
         1.0f, 8, true},
        {"air transparent, fractional ratio, fine cells",
         {node(0, 0, {0, 0, 0}), node(0.3f, 0, {1, 0, 0}), node(0.5f, 0.2f, {0.9f, 0.5f, 0.3f}), node(1, 0.9f, {1, 1, 1})}, 0.37f, 2, true},
        {"shell transparent, core and air visible",
         {node(0, 0.1f, {0, 0, 1}), node(0.2f, 0, {0, 0, 0}), node(0.6f, 0, {0, 0, 0}), node(0.8f, 0.7f, {1, 1, 1}), node(1, 0.7f, {1, 1, 1})}, 0.5f, 2, true},
        {"negative opacity is not transparent", {node(0, -0.2f, {1, 1, 1}), node(0.5f, -0.1f, {1, 1, 1}), node(1, 0.5f, {1, 1, 1})}, 0.5f, 2,
         false},
    };
    for (const Case& c : cases) {
        RenderedScene host(folder, "CPU", 48, 40, 0.0f, 0.0f, c.nodes,
                           [&](ScenePreset& p) { p.visualizer.stepLength = {c.stepLength, c.stepLength}; });
        ASSERT_TRUE(host.ready) << c.what;
        MajorantGrid& grid = host.scene->majorantGrid();
        // cellVoxels is set before prepare so that the reaches are built at this case's cell size.
        grid.cellVoxels = c.cellVoxels;
        ASSERT_TRUE(grid.prepare(host.scene->record(), false)) << c.what;

        // Reach r: no visible cell within chessboard distance r - 1.
        const Vector3i n = grid.cellCount;
        const std::uint8_t* reach = grid.transparentReach.get();
        int skippable = 0;
        for (int z = 0; z < n.z; ++z)
            for (int y = 0; y < n.y; ++y)
                for (int x = 0; x < n.x; ++x) {
                    const int r = reach[grid.cellIndex(x, y, z)];
                    skippable += r > 0;
                    // Compares every pair of cells. Every cell closer than r to a cell of reach r
                    // must be transparent, and below MaxReach no visible cell may be closer than
                    // r, so r is exactly the distance to the nearest visible cell.
                    for (int k = 0; k < n.z; ++k)
                        for (int j = 0; j < n.y; ++j)
                            for (int i = 0; i < n.x; ++i) {
                                const int distance = std::max({std::abs(i - x), std::abs(j - y), std::abs(k - z)});
                                if (distance < r)
                                    ASSERT_GT(reach[grid.cellIndex(i, j, k)], 0) << c.what;
                                if (r > 0 && r < MajorantGrid::MaxReach && reach[grid.cellIndex(i, j, k)] == 0)
                                    ASSERT_GE(distance, r) << c.what;
                            }
                }
        EXPECT_EQ(skippable > 0, c.skips) << c.what;

        // Each pixel is rendered twice: by hostSample, which adds steps one by one, and by march
        // with IndexedSteps from a first-step fraction of ((x * 7 + y * 13) mod 16) / 16, e.g. 20
        // mod 16 = 4 giving 0.25 at pixel (1, 1).
        const auto renderAll = [&] {
            const SceneRecord& record = host.scene->record();
            const raycasting::KernelClassifier kernel{medium::Sampler(record)};
            std::vector<Spectrum4> image;
            for (unsigned y = 0; y < record.film.height; ++y)
                for (unsigned x = 0; x < record.film.width; ++x) {
                    image.push_back(raycasting::hostSample(record, x, y));
                    const float firstStep = static_cast<float>((x * 7 + y * 13) % 16) / 16.0f;
                    image.push_back(raycasting::march<raycasting::IndexedSteps>(
                        record, hostCameraRay(record.camera, x, y), firstStep, kernel));
                }
            return image;
        };
        const std::vector<Spectrum4> skipped = renderAll();
        // Releasing the grid drops the reaches, so the second render marches every sample without
        // leaps.
        grid.release();
        const std::vector<Spectrum4> plain = renderAll();
        int lit = 0;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            // memcmp compares bit patterns, so even a result that compares equal as floats but has
            // different bits fails.
            ASSERT_EQ(std::memcmp(&skipped[i], &plain[i], sizeof(Spectrum4)), 0) << c.what << ", pixel " << i;
            lit += plain[i].a != 0.0f;
        }
        // At least 200 results must have nonzero alpha, so a case where nothing is visible cannot
        // pass trivially.
        EXPECT_GT(lit, 200) << c.what;
    }
}

TEST_F(Rendering, PassSkeletonFailures)
{
    RenderedScene host(folder, "CPU", 32, 24);
    ASSERT_TRUE(host.ready);
    // Initialised from the preset on its own; the expected message shows its scene pointer is
    // still null when a pass runs.
    Visualizer detached;
    testlog::quietly([&] { detached.init(*host.preset); });
    testing::internal::CaptureStdout();
    EXPECT_FALSE(detached.renderPass());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("m_Scene_zendral is a nullptr in "), std::string::npos) << out;
    // The message must name RayCasting.cpp, the renderer's source, not some shared file.
    EXPECT_NE(out.find("RayCasting.cpp"), std::string::npos) << "the renderer's own file: " << out;

    // Renderer types without a renderer succeed doing nothing.
    host.preset->visualizer.rendererType = 4;
    testlog::quietly([&] { host.visualizer->init(*host.preset); });
    const std::uint64_t passes = host.scene->film().passCounter;
    EXPECT_TRUE(host.visualizer->renderPass());
    // No renderer ran, so the film's pass counter is unchanged.
    EXPECT_EQ(host.scene->film().passCounter, passes);
}
