#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "Device/DeviceApi.h"
#include "Scene/ScenePreset.h"
#include "Scene/Scene_zendral.h"
#include "Utility/LowDiscrepancy.h"
#include "Visualizer/NullScattering.h"
#include "Visualizer/RayCasting.h"
#include "Visualizer/Visualizer.h"
#include "Visualizer/VolumePath.h"

#include "LogCapture.h"
#include "SceneFixtures.h"

using namespace ZendralAlgorithm;
namespace fs = std::filesystem;

namespace {

using fixtures::TfNode;

constexpr int N = 32;

std::vector<float> voxels(const std::function<bool(int, int, int)>& inside)
{
    std::vector<float> v(std::size_t(N) * N * N, 0.0f);
    for (int z = 0; z < N; ++z)
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x)
                v[(std::size_t(z) * N + y) * N + x] = inside(x, y, z) ? 1000.0f : 0.0f;
    return v;
}

// A ball of one value: its only gradient is at its surface.
std::vector<float> sphere()
{
    return voxels([](int x, int y, int z) {
        const float dx = x - 15.5f, dy = y - 15.5f, dz = z - 15.5f;
        return dx * dx + dy * dy + dz * dz < 11.0f * 11.0f;
    });
}

// A bar of one value through the whole depth of the box: seen along z, its interior
// has no gradient anywhere along the ray, its two sides do.
std::vector<float> slab()
{
    return voxels([](int x, int, int) { return x >= 8 && x < 24; });
}

const std::vector<TfNode> kOpaqueRamp = {{0.0f, 0.0f, {0.9f, 0.6f, 0.4f}, {0.9f, 0.6f, 0.4f}},
                                         {0.3f, 0.0f, {0.9f, 0.6f, 0.4f}, {0.9f, 0.6f, 0.4f}},
                                         {0.6f, 0.9f, {0.9f, 0.6f, 0.4f}, {0.9f, 0.6f, 0.4f}},
                                         {1.0f, 0.9f, {0.9f, 0.6f, 0.4f}, {0.9f, 0.6f, 0.4f}}};

// Lights of the tests: none (the key light), or one directional light at (theta, phi).
struct Light {
    bool present;
    float theta, phi;
};
constexpr Light kNoLights{false, 0.0f, 0.0f};
constexpr Light kFromCamera{true, 90.0f, 270.0f};  // travels +z, the camera's way
constexpr Light kFromMinusX{true, 90.0f, 180.0f};
constexpr Light kFromPlusX{true, 90.0f, 0.0f};

// The ray caster's scenes: spacing 10 (a box of 32 units, one step a voxel) before the
// default camera; the path tracer's: spacing 1 (a box of 3.2 units), the camera 8 units away.
class ShadedScene : public fixtures::TestScene {
public:
    ShadedScene(const fs::path& folder, const std::vector<float>& volume, const std::string& device, Light light,
                unsigned width = 48, unsigned height = 40, int rendererType = RendererType::RayCasting,
                const std::vector<TfNode>& nodes = kOpaqueRamp)
        : TestScene({device, rendererType, width, height, fixtures::writeFloatRaw(folder / "volume.raw", volume),
                     rendererType == RendererType::RayCasting ? 10.0f : 1.0f,
                     fixtures::writeTransferFunction(folder / "tf.txt", nodes),
                     [light, rendererType](ScenePreset& p) {
                         if (rendererType != RendererType::RayCasting)
                             p.camera.position = {0.0f, 0.0f, -8.0f};
                         p.visLights.directionalLights.clear();
                         if (light.present) {
                             p.visLights.directionalLights.emplace_back();
                             p.visLights.directionalLights.back().theta = light.theta;
                             p.visLights.directionalLights.back().phi = light.phi;
                         }
                     }})
    {
    }

    // The linear average of `passes` passes of a fresh average, the same random state every time.
    std::vector<Spectrum4> render(int passes, bool shading, std::uint64_t startPass = 0)
    {
        scene->visualizerConfig().shading = shading;
        scene->random().seed(7);
        film().totalPasses = startPass;
        renderPasses(passes);
        return accumulation();
    }

    std::vector<Spectrum4> accumulation()
    {
        Film& f = film();
        std::vector<Spectrum4> out(f.pixelCount());
        if (f.useGpu)
            zdl::deviceMemcpy(out.data(), f.accumulation_device, out.size() * sizeof(Spectrum4),
                              zdl::CopyKind::DeviceToHost);
        else
            std::memcpy(out.data(), f.accumulation_host, out.size() * sizeof(Spectrum4));
        return out;
    }
};

float luminance(const Spectrum4& c)
{
    return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
}

double relativeMse(const std::vector<Spectrum4>& image, const std::vector<Spectrum4>& reference)
{
    double sum = 0.0;
    int count = 0;
    for (std::size_t i = 0; i < image.size(); ++i) {
        if (!(reference[i].a > 0.0f))
            continue;
        const float x[3] = {image[i].r, image[i].g, image[i].b};
        const float r[3] = {reference[i].r, reference[i].g, reference[i].b};
        for (int k = 0; k < 3; ++k)
            sum += double(x[k] - r[k]) * (x[k] - r[k]) / (double(r[k]) * r[k] + 0.01);
        count += 3;
    }
    return count > 0 ? sum / count : 0.0;
}

class RayCastShading : public testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() /
                 ("zendral_shading_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

}  // namespace

// The scrambled sequence keeps the Sobol' strata: the first 16 points of any pixel put one
// point in each of 16 columns, rows, and 4 x 4 squares of a pair, one 1-D point in each
// sixteenth, and two 3-D points in each octant; the scrambles differ between pixels and
// between averages.
TEST(LowDiscrepancy, ScrambledPointsKeepTheirStrata)
{
    for (std::uint32_t pixel : {0u, 1u, 77u, 4095u})
        for (std::uint32_t start : {0u, 16u, 1000u}) {
            bool column[16] = {}, row[16] = {}, square[16] = {}, depth[16] = {}, lens[16] = {};
            int octant[8] = {};
            for (std::uint32_t i = 0; i < 16; ++i) {
                lowdiscrepancy::PixelSequence s = lowdiscrepancy::pixelSequence(pixel, start, i);
                float u, v, w, lu, lv;
                s.next3D(u, v, w);
                s.next2D(lu, lv);
                const float t = s.next1D();
                for (float value : {u, v, w, lu, lv, t})
                    ASSERT_TRUE(value >= 0.0f && value < 1.0f);
                column[int(u * 16)] = row[int(v * 16)] = square[int(u * 4) * 4 + int(v * 4)] = true;
                depth[int(t * 16)] = lens[int(lu * 4) * 4 + int(lv * 4)] = true;
                ++octant[int(u * 2) * 4 + int(v * 2) * 2 + int(w * 2)];
            }
            for (int k = 0; k < 16; ++k)
                ASSERT_TRUE(column[k] && row[k] && square[k] && depth[k] && lens[k])
                    << "pixel " << pixel << ", average from " << start << ", stratum " << k;
            for (int k = 0; k < 8; ++k)
                ASSERT_EQ(octant[k], 2) << "pixel " << pixel << ", average from " << start << ", octant " << k;
        }
    float a, b, c, d;
    lowdiscrepancy::pixelSequence(5, 0, 3).next2D(a, b);
    EXPECT_EQ(lowdiscrepancy::sobol2(5), 0xE0000000u);  // the third dimension: 0, 1/2, 3/4, 1/4, 3/8, 7/8, ...
    lowdiscrepancy::pixelSequence(6, 0, 3).next2D(c, d);
    EXPECT_NE(a, c);
    lowdiscrepancy::pixelSequence(5, 16, 3).next2D(c, d);
    EXPECT_NE(a, c);
}

// A ball of one value: lit from a side, that side is bright and the far side keeps
// only the ambient share; lit from the camera the disc's centre is bright and its
// rim dark; without lights, the key light lights the upper left.
TEST_F(RayCastShading, BallIsLitFromTheLightsSide)
{
    const auto disc = [](const std::vector<Spectrum4>& image, unsigned w, unsigned h,
                         const std::function<bool(float, float)>& where) {
        double sum = 0.0;
        int count = 0;
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
                const Spectrum4& c = image[std::size_t(y) * w + x];
                if (!(c.a > 0.5f))
                    continue;
                const float u = (x + 0.5f) / w - 0.5f, v = (y + 0.5f) / h - 0.5f;
                if (where(u, v)) {
                    sum += luminance(c);
                    ++count;
                }
            }
        EXPECT_GT(count, 0);
        return count ? sum / count : 0.0;
    };
    // The ball's outline has a radius of about 0.17 of the image.
    const auto left = [](float u, float v) { return u < -0.08f && std::abs(v) < 0.06f; };
    const auto right = [](float u, float v) { return u > 0.08f && std::abs(v) < 0.06f; };
    const auto centre = [](float u, float v) { return u * u + v * v < 0.035f * 0.035f; };
    const auto rim = [](float u, float v) {
        const float r2 = u * u + v * v;
        return r2 > 0.13f * 0.13f && r2 < 0.155f * 0.155f;
    };
    const unsigned w = 48, h = 48;

    double litLeft[2], litRight[2];
    const Light sides[2] = {kFromMinusX, kFromPlusX};
    for (int i = 0; i < 2; ++i) {
        ShadedScene s(folder, sphere(), "GPU", sides[i], w, h);
        ASSERT_TRUE(s.ready);
        const std::vector<Spectrum4> flat = s.render(8, false);
        const std::vector<Spectrum4> lit = s.render(8, true);
        litLeft[i] = disc(lit, w, h, left) / disc(flat, w, h, left);
        litRight[i] = disc(lit, w, h, right) / disc(flat, w, h, right);
        // The side facing away keeps little more than the ambient share.
        EXPECT_LT(std::min(litLeft[i], litRight[i]), 0.45) << "light " << i;
        EXPECT_GT(std::max(litLeft[i], litRight[i]), 2.0 * std::min(litLeft[i], litRight[i])) << "light " << i;
    }
    // The two lights light opposite sides.
    EXPECT_NE(litLeft[0] > litRight[0], litLeft[1] > litRight[1]);

    ShadedScene s(folder, sphere(), "GPU", kFromCamera, w, h);
    ASSERT_TRUE(s.ready);
    const std::vector<Spectrum4> flat = s.render(8, false);
    const std::vector<Spectrum4> lit = s.render(8, true);
    const double c = disc(lit, w, h, centre) / disc(flat, w, h, centre);
    const double r = disc(lit, w, h, rim) / disc(flat, w, h, rim);
    EXPECT_GT(c, 0.9);
    EXPECT_LT(r, 0.75 * c);

    // Without lights, the key light from the viewer's upper left lights that side of the disc.
    ShadedScene keyLit(folder, sphere(), "GPU", kNoLights, w, h);
    ASSERT_TRUE(keyLit.ready);
    const std::vector<Spectrum4> keyFlat = keyLit.render(8, false);
    const std::vector<Spectrum4> key = keyLit.render(8, true);
    const auto quarter = [&](float su, float sv) {
        const auto where = [=](float u, float v) { return su * u > 0.06f && sv * v > 0.06f && u * u + v * v < 0.02f; };
        return disc(key, w, h, where) / disc(keyFlat, w, h, where);
    };
    EXPECT_GT(quarter(-1.0f, -1.0f), 1.5 * quarter(1.0f, 1.0f)) << "upper left against lower right";
}

// Shading touches only samples at edges: through a bar of one value, whose faces along
// the ray are the box's own, the interior pixels are bit for bit the unshaded ones; its
// sides are lit.
TEST_F(RayCastShading, HomogeneousInteriorStaysUnshaded)
{
    const unsigned w = 48, h = 40;
    ShadedScene s(folder, slab(), "GPU", kFromMinusX, w, h);
    ASSERT_TRUE(s.ready);
    const std::vector<Spectrum4> flat = s.render(4, false);
    const std::vector<Spectrum4> lit = s.render(4, true);
    int interior = 0, changed = 0;
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            if (!(flat[i].a > 0.0f))
                continue;
            // The bar spans x in [8, 24) of 32 voxels, about 0.1 of the image either side of
            // its middle; rays within 0.04 of it stay two voxels off its sides.
            const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
            const bool middle = std::abs(u - 0.5f) < 0.04f && std::abs(v - 0.5f) < 0.2f;
            if (middle) {
                ++interior;
                ASSERT_EQ(std::memcmp(&flat[i], &lit[i], sizeof(Spectrum4)), 0) << "pixel " << x << ", " << y;
            }
            changed += std::abs(luminance(flat[i]) - luminance(lit[i])) > 0.02f;
        }
    EXPECT_GT(interior, 20);
    EXPECT_GT(changed, 20);  // the sides
}

// The host path ("CPU") is the unlit reference: shading leaves every byte of it as it was.
TEST_F(RayCastShading, HostPathIsUnlit)
{
    ShadedScene s(folder, sphere(), "CPU", kFromMinusX, 40, 32);
    ASSERT_TRUE(s.ready);
    s.render(1, false);
    const std::vector<unsigned char> flat = s.output();
    s.render(1, true);
    EXPECT_EQ(s.output(), flat);
    int seen = 0;
    for (std::size_t i = 0; i < flat.size(); i += 4)
        seen += flat[i] > 0;
    EXPECT_GT(seen, 100);
}

namespace {

// The pixel jitter and ray start the kernels drew before: independent numbers from the
// pixel's counter-based stream, one stream per pass.
Ray independentJitter(const SceneRecord& scene, unsigned x, unsigned y, CounterRng& rng)
{
    const float dx = rng.next() - 0.5f;
    const float dy = rng.next() - 0.5f;
    const float lensU = rng.next();
    const float lensV = rng.next();
    return cameraRay(scene.camera, static_cast<float>(x) + dx, static_cast<float>(y) + dy, lensU, lensV);
}

struct Convergence {
    double independent = 0.0;
    double lowDiscrepancy = 0.0;
};

// Relative MSE after `passes` passes against a `referencePasses` reference, averaged over
// `repeats` averages: with independent jitter (sample(record, x, y, rng)) and with the
// renderer's own passes.
Convergence measureConvergence(ShadedScene& s, int passes, int referencePasses, int repeats,
                               const std::function<Spectrum4(const SceneRecord&, unsigned, unsigned, CounterRng&)>& sample)
{
    const std::vector<Spectrum4> reference = s.render(referencePasses, true, 1u << 20);
    const SceneRecord& record = s.scene->record();
    const unsigned w = record.film.width, h = record.film.height;
    Convergence c;
    for (int r = 0; r < repeats; ++r) {
        c.lowDiscrepancy += relativeMse(s.render(passes, true, std::uint64_t(r) * 1000), reference) / repeats;
        std::vector<Spectrum4> mean(std::size_t(w) * h);
        for (int p = 0; p < passes; ++p)
            for (unsigned y = 0; y < h; ++y)
                for (unsigned x = 0; x < w; ++x) {
                    CounterRng rng(y * w + x, std::uint32_t(r * 1000 + p), 0x1234u);
                    mean[std::size_t(y) * w + x] += sample(record, x, y, rng) * (1.0f / passes);
                }
        c.independent += relativeMse(mean, reference) / repeats;
    }
    return c;
}

}  // namespace

// The ball's transfer function of the convergence tests: a faint shell, an opaque core.
const std::vector<TfNode> kConvergenceNodes = {
    {0.0f, 0.0f, {0, 0, 0}, {0, 0, 0}}, {0.4f, 0.05f, {0.9f, 0.5f, 0.3f}, {0.9f, 0.5f, 0.3f}}, {1.0f, 0.6f, {1, 1, 1}, {1, 1, 1}}};

// The ray caster converges at least four times faster (in relative MSE after 16 passes)
// than with independent jitter, on the ball phantom, shaded.
TEST_F(RayCastShading, LowDiscrepancyJitterConvergesFaster)
{
    ShadedScene s(folder, fixtures::ballVoxels(), "GPU", kFromCamera, 48, 36, RendererType::RayCasting,
                  kConvergenceNodes);
    ASSERT_TRUE(s.ready);
    const Convergence c = measureConvergence(s, 16, 1024, 3, [](const SceneRecord& record, unsigned x, unsigned y,
                                                                CounterRng& rng) {
        const Ray ray = independentJitter(record, x, y, rng);
        const raycasting::KernelClassifier classify{medium::Sampler(record), raycasting::SampleLighting(record)};
        return raycasting::march<raycasting::IndexedSteps>(record, ray, rng.next(), classify);
    });
    std::cout << "ray casting, 16 passes: relative MSE " << c.independent << " independent, " << c.lowDiscrepancy
              << " low-discrepancy (" << c.lowDiscrepancy / c.independent << ")\n";
    EXPECT_LT(c.lowDiscrepancy, 0.25 * c.independent);
}

// The realistic renderer takes the same stratified pixel jitter; its paths' own numbers
// stay independent and dominate its noise, so the gain is small: the average must stay
// unbiased and no noisier (within the estimate's own scatter), on the ball phantom.
TEST_F(RayCastShading, RealisticJitterConvergesFaster)
{
    ShadedScene s(folder, fixtures::ballVoxels(), "GPU", kFromCamera, 32, 24, RendererType::NullScattering,
                  kConvergenceNodes);
    ASSERT_TRUE(s.ready);
    const Convergence c = measureConvergence(s, 16, 1024, 3, [](const SceneRecord& record, unsigned x, unsigned y,
                                                                CounterRng& rng) {
        const Ray ray = independentJitter(record, x, y, rng);
        const std::uint32_t seed = static_cast<std::uint32_t>(rng.next() * 16777216.0f);
        const pathtracing::PathResult r = pathtracing::tracePath(record, record.visLights, ray, y * record.film.width + x, 0u, seed);
        return Spectrum4{r.radiance.r, r.radiance.g, r.radiance.b, r.alpha};
    });
    std::cout << "realistic, 16 passes: relative MSE " << c.independent << " independent, " << c.lowDiscrepancy
              << " low-discrepancy (" << c.lowDiscrepancy / c.independent << ")\n";
    EXPECT_LT(c.lowDiscrepancy, 1.25 * c.independent);
}
