/*
 * Tests the volume-processing functions, the host sampler, MedicalVolume loading and the texture
 * storage with GoogleTest cases. Small helpers build channel arrays with known values, either
 * coded x + 10·y + 100·z volumes or seeded random ones, so each expected voxel can be worked out
 * by hand. The MedicalVolume cases go through a ScenePreset: makeScene builds it, raw files are
 * written to the test temp directory, the preset is checked, and then init loads it. LoadedVolume
 * releases the volume and logs its Destroy line quietly at scope end. Captured log lines are
 * compared as text, so message wording is part of what is tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DataMapper/DataMapperCheck.h"
#include "DataMapper/DataMapperManager.h"
#include "Device/DeviceApi.h"
#include "Device/Kernel.h"
#include "Device/TextureFetch.h"
#include "Device/ThreadPool.h"
#include "Scene/ScenePreset.h"
#include "Volume/MedicalVolume.h"
#include "Volume/Volume.h"
#include "Volume/VolumeInfo.h"
#include "Visualizer/Volume_zendral.h"

#include "LogCapture.h"
#include "SceneFixtures.h"

using namespace ZendralAlgorithm;
using namespace testlog;

namespace {

// Joins captured lines as "severity: message", one per line. Tests stream it after an assertion so
// that a failing load shows everything that was logged.
std::string dump(const std::vector<LogLine>& log)
{
    std::string out;
    for (const LogLine& l : log)
        out += std::string(1, l.severity) + ": " + l.message + "\n";
    return out;
}

// Exact whole-string match anywhere in the list, so other lines logged before or after the one
// checked do not matter.
bool contains(const std::vector<std::string>& list, const std::string& s)
{
    return std::find(list.begin(), list.end(), s) != list.end();
}

// A channel array as the processing functions own it.
struct Channel {
    // Copies the values into the HostArray type that permuteVolume and resampleVolume take whole,
    // not as a raw pointer. Their output is then read back through this same member.
    explicit Channel(const std::vector<float>& values) : data(allocateHostArray<float>(values.size()))
    {
        std::copy(values.begin(), values.end(), data.get());
    }
    // The caller gives the count because the array does not carry its size, and after resampling
    // the count differs from the one the constructor copied.
    std::vector<float> values(std::size_t n) const { return std::vector<float>(data.get(), data.get() + n); }
    HostArray<float> data;
};

// Offset with x fastest, then y, then z. For example, in 4 x 3 x 2 the voxel (3, 2, 1) is at 3 +
// 4·(2 + 3·1) = 23. The size_t casts keep the products out of unsigned int arithmetic.
std::size_t index(const Vector3u& r, unsigned x, unsigned y, unsigned z)
{
    return x + std::size_t(r.x) * (y + std::size_t(r.y) * z);
}

// Voxel (x, y, z) holds x + 10·y + 100·z: every voxel differs and every axis is visible.
std::vector<float> codedVolume(const Vector3u& r)
{
    // For the sizes used here the largest value is small (985 on 16 x 8 x 10), so every value is
    // an exact float and comparisons of moved voxels can be exact.
    std::vector<float> v(voxelCount(r));
    for (unsigned z = 0; z < r.z; ++z)
        for (unsigned y = 0; y < r.y; ++y)
            for (unsigned x = 0; x < r.x; ++x)
                v[index(r, x, y, z)] = float(x + 10 * y + 100 * z);
    return v;
}

std::vector<float> randomVolume(const Vector3u& r, unsigned seed)
{
    // Each voxel takes two draws: an integer part in [-2500, 3499] and a fraction in thousandths.
    // The range straddles the clamp bounds -2000 and 3000 used later, so voxels get clamped on
    // both sides.
    LibcRandom random(seed);
    std::vector<float> v(voxelCount(r));
    for (float& f : v)
        f = float(random.next() % 6000) - 2500.0f + float(random.next() % 1000) / 1000.0f;
    return v;
}

// Compares bit patterns, not values, so 0.0 against -0.0, or two NaNs with different bits, count
// as different.
bool sameBytes(const float* a, const float* b, std::size_t n)
{
    return std::memcmp(a, b, n * sizeof(float)) == 0;
}

}  // namespace

// ---------------------------------------------------------------- clamp and statistics

TEST(VolumeProcessing, ClampCountsAndWarning)
{
    // Two of the five voxels sit exactly on the bounds. With counts of one low and one high, the
    // test shows that values equal to a bound are not counted or changed.
    const Vector3u r{5, 1, 1};
    Channel c({-3000.0f, -2000.0f, 0.0f, 3000.0f, 5000.0f});
    ClampCounts counts;
    // capture runs the lambda and returns the log lines it produced, in order.
    const auto log = capture([&] { counts = clampVolume(c.data.get(), r, -2000.0f, 3000.0f); });
    EXPECT_EQ(counts.low, 1u);
    EXPECT_EQ(counts.high, 1u);
    EXPECT_EQ(c.values(5), (std::vector<float>{-2000.0f, -2000.0f, 0.0f, 3000.0f, 3000.0f}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].severity, 'W');
    EXPECT_EQ(log[0].message, "1 voxel value lower the bound, and 1 voxel value higher the bound.");

    // Nothing outside the bounds: no line at all.
    EXPECT_TRUE(capture([&] { clampVolume(c.data.get(), r, -2000.0f, 3000.0f); }).empty());
}

TEST(VolumeProcessing, StatisticsTable)
{
    // min and max are checked in every case, including the failing one, where both hold the
    // constant value. error is compared only when ok is false.
    struct Case {
        std::vector<float> values;
        bool ok;
        float min, max;
        std::string error;
    };
    const Case cases[] = {
        {{-2000.0f, 0.0f, 3000.0f}, true, -2000.0f, 3000.0f, ""},
        // Max starts at the smallest positive normal float, so all-zero and all-negative
        // channels report it as their maximum.
        {{0.0f, 0.0f}, true, 0.0f, 1.1754944e-38f, ""},
        {{-3.0f, -1.0f}, true, -3.0f, 1.1754944e-38f, ""},
        {{5.0f, 5.0f, 5.0f},
         false,
         5.0f,
         5.0f,
         "Cannot calculate min value and max value correctly! dataMin:5.000000 dataMax:5.000000"},
        {{NAN, 2.0f, 4.0f}, true, 2.0f, 4.0f, ""},  // NaN voxels are ignored
    };
    for (const Case& c : cases) {
        Channel channel(c.values);
        ChannelStatistics s;
        bool ok = false;
        const auto log =
            capture([&] { ok = computeStatistics(channel.data.get(), {unsigned(c.values.size()), 1, 1}, s); });
        // The cases have no names, so the expected minimum is streamed to tell them apart in a
        // failure.
        EXPECT_EQ(ok, c.ok) << c.min;
        EXPECT_EQ(s.Min, c.min);
        EXPECT_EQ(s.Max, c.max);
        if (c.ok) {
            // For the first case, Range is 3000 - (-2000) = 5000 and RangeInv is 0.0002.
            EXPECT_EQ(s.Range, c.max - c.min);
            EXPECT_EQ(s.RangeInv, 1.0f / (c.max - c.min));
            EXPECT_TRUE(log.empty());
        } else {
            // A failed computation logs exactly one line, and its text includes both values in %f
            // form.
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].message, c.error);
        }
    }
}

TEST(VolumeProcessing, HistogramPutsMaxIntoLastBin)
{
    // Range 10: bin width 10/256, so 5 is bin 128 and the maximum 10 would be bin 256.
    Channel c({0.0f, 10.0f, 5.0f, 10.0f, 0.01f});
    const Vector3u r{5, 1, 1};
    ChannelStatistics s;
    ASSERT_TRUE(computeStatistics(c.data.get(), r, s));
    std::vector<float> bins(257, -1.0f);  // one guard entry past the 256 bins
    // Each bin holds log2(count + 1). One voxel gives 1, and two voxels give log2(3). The return
    // value is the largest bin, and the loop below recovers counts with exp2(b) - 1.
    const float largest = computeLogHistogram(c.data.get(), r, s, 256, bins.data());
    // The untouched guard shows that the maximum 10 goes into bin 255 and never writes index 256.
    EXPECT_EQ(bins[256], -1.0f);
    EXPECT_FLOAT_EQ(bins[0], std::log2(3.0f));  // 0 and 0.01 (at 0.256 bins) share the first bin
    EXPECT_FLOAT_EQ(bins[128], 1.0f);
    // Both 10s land here, so the last bin counts two voxels.
    EXPECT_FLOAT_EQ(bins[255], std::log2(3.0f));
    EXPECT_FLOAT_EQ(largest, std::log2(3.0f));
    // The recovered counts add back to the 5 voxels. Empty bins give exp2(0) - 1 = 0, so no voxel
    // is lost or counted twice.
    double voxels = 0;
    for (int b = 0; b < 256; ++b)
        voxels += std::exp2(double(bins[b])) - 1.0;
    EXPECT_NEAR(voxels, 5.0, 1e-4);
}

// ---------------------------------------------------------------- permute and flips

TEST(VolumeProcessing, PermuteMovesEveryVoxelToItsNewAxes)
{
    const Vector3u r{4, 3, 2};
    const std::vector<float> original = codedVolume(r);
    // All six orderings of the three axes.
    const Vector3i permutations[] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const Vector3i& p : permutations) {
        Channel c(original);
        ASSERT_TRUE(permuteVolume(c.data, r, p));
        // Component a of the new resolution is the input size along axis p[a]. For example, {1, 2,
        // 0} on 4 x 3 x 2 gives 3 x 2 x 4.
        const Vector3u n = permutedResolution(r, p);
        EXPECT_EQ(n, (Vector3u{r[p.x], r[p.y], r[p.z]}));
        for (unsigned k = 0; k < n.z; ++k)
            for (unsigned j = 0; j < n.y; ++j)
                for (unsigned i = 0; i < n.x; ++i) {
                    // Inverse mapping: the new axis a walks the old axis p[a]. Writing i, j and k
                    // into old[p.x], old[p.y] and old[p.z] recovers the source voxel.
                    Vector3u old{};
                    old[p.x] = i;
                    old[p.y] = j;
                    old[p.z] = k;
                    ASSERT_EQ(c.data[index(n, i, j, k)], original[index(r, old.x, old.y, old.z)])
                        << p.x << p.y << p.z << " at " << i << "," << j << "," << k;
                }
    }
    // The worked example: (2, 0, 1) on 4 x 3 x 2 gives 2 x 4 x 3 and new (i, j, k) = old (j, k, i).
    Channel c(original);
    ASSERT_TRUE(permuteVolume(c.data, r, {2, 0, 1}));
    EXPECT_EQ(permutedResolution(r, {2, 0, 1}), (Vector3u{2, 4, 3}));
    // With p = (2, 0, 1), old[2] = 1, old[0] = 3 and old[1] = 2. So the new voxel (1, 3, 2) reads
    // the old (3, 2, 1), which holds 3 + 20 + 100 = 123.
    EXPECT_EQ(c.data[index({2, 4, 3}, 1, 3, 2)], original[index(r, 3, 2, 1)]);
}

TEST(VolumeProcessing, FlipsMirrorTheChosenAxes)
{
    struct Case {
        Vector3u r;
        bool fx, fy, fz;
    };
    // The cases cover each single axis, all three at once, two axes on even sizes, and an x flip
    // on a width-1 axis, which must leave the data unchanged.
    const Case cases[] = {
        {{5, 3, 2}, true, false, false},  {{5, 3, 2}, false, true, false}, {{5, 3, 2}, false, false, true},
        {{5, 3, 2}, true, true, true},    {{4, 4, 3}, true, false, true},  {{1, 3, 2}, true, false, false},
    };
    for (const Case& c : cases) {
        const std::vector<float> original = codedVolume(c.r);
        Channel ch(original);
        ASSERT_TRUE(flipVolume(ch.data.get(), c.r, c.fx, c.fy, c.fz));
        for (unsigned z = 0; z < c.r.z; ++z)
            for (unsigned y = 0; y < c.r.y; ++y)
                for (unsigned x = 0; x < c.r.x; ++x) {
                    // The mirror index is size - 1 - x. For example, width 5 maps 0 to 4 and keeps
                    // the middle voxel 2 in place.
                    const unsigned ox = c.fx ? c.r.x - 1 - x : x;
                    const unsigned oy = c.fy ? c.r.y - 1 - y : y;
                    const unsigned oz = c.fz ? c.r.z - 1 - z : z;
                    ASSERT_EQ(ch.data[index(c.r, x, y, z)], original[index(c.r, ox, oy, oz)]);
                }
    }
    std::vector<LogLine> log;
    bool ok = true;
    // A null array makes the flip return false and log one line. No voxel is touched.
    log = capture([&] { ok = flipVolume(nullptr, {2, 2, 2}, true, false, false); });
    EXPECT_FALSE(ok);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, "Null data pointer, flip failed.");
}

// ---------------------------------------------------------------- gradient magnitude

TEST(VolumeProcessing, GradientMagnitudeByClampedCentralDifferences)
{
    // 10·x along x only: 20 inside, one-sided 10 at both x borders.
    {
        const Vector3u r{4, 3, 2};
        std::vector<float> v(voxelCount(r));
        for (unsigned z = 0; z < r.z; ++z)
            for (unsigned y = 0; y < r.y; ++y)
                for (unsigned x = 0; x < r.x; ++x)
                    v[index(r, x, y, z)] = 10.0f * x;
        // The caller owns the returned array and frees it with delete[] through
        // unique_ptr<float[]>.
        std::unique_ptr<float[]> g(generateGradientMagnitude(v.data(), r));
        for (unsigned z = 0; z < r.z; ++z)
            for (unsigned y = 0; y < r.y; ++y) {
                // At x = 1 the difference v[2] - v[0] is 20 - 0 = 20 and is not halved. At x = 0
                // the lower neighbour clamps to the voxel itself, so v[1] - v[0] = 10. The
                // constant y and z axes add nothing.
                EXPECT_EQ(g[index(r, 0, y, z)], 10.0f);
                EXPECT_EQ(g[index(r, 1, y, z)], 20.0f);
                EXPECT_EQ(g[index(r, 2, y, z)], 20.0f);
                EXPECT_EQ(g[index(r, 3, y, z)], 10.0f);
            }
    }
    // x + 2y + 3z on 3 x 3 x 3: differences over two voxels inside, one at a border.
    const Vector3u r{3, 3, 3};
    std::vector<float> v(voxelCount(r));
    for (unsigned z = 0; z < 3; ++z)
        for (unsigned y = 0; y < 3; ++y)
            for (unsigned x = 0; x < 3; ++x)
                v[index(r, x, y, z)] = float(x + 2 * y + 3 * z);
    std::unique_ptr<float[]> g(generateGradientMagnitude(v.data(), r));
    struct Case {
        unsigned x, y, z;
        float expected;
    };
    // At (1, 1, 1) every axis is interior, giving differences 2, 4 and 6. At (0, 0, 0) every axis
    // is at a border, giving 1, 2 and 3. At (2, 1, 0) x and z are at borders (1 and 3) and y is
    // interior (4).
    const Case cases[] = {
        {1, 1, 1, std::sqrt(4.0f + 16.0f + 36.0f)},
        {0, 0, 0, std::sqrt(1.0f + 4.0f + 9.0f)},
        {2, 1, 0, std::sqrt(1.0f + 16.0f + 9.0f)},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(g[index(r, c.x, c.y, c.z)], c.expected) << c.x << c.y << c.z;
}

// ---------------------------------------------------------------- resampling

TEST(VolumeProcessing, ResamplingSizesAndConstantVolume)
{
    const Vector3u r{8, 6, 4};
    // The targets double every axis, halve every axis, change one axis, and mix upsampling and
    // downsampling.
    const Vector3u targets[] = {{16, 12, 8}, {4, 3, 2}, {8, 6, 7}, {5, 9, 4}};
    for (const Vector3u& t : targets) {
        // A constant input must come out constant for every target size, within 1e-5.
        Channel c(std::vector<float>(voxelCount(r), 7.5f));
        ASSERT_TRUE(resampleVolume(c.data, r, t));
        for (std::size_t i = 0; i < voxelCount(t); ++i)
            ASSERT_NEAR(c.data[i], 7.5f, 1e-5f) << t.x << "x" << t.y << "x" << t.z << " voxel " << i;
    }
    // An axis that keeps its size is reproduced exactly (an interpolating filter).
    const std::vector<float> coded = codedVolume(r);
    Channel same(coded);
    // Resampling to the same size must reproduce the coded values to within 1e-3.
    ASSERT_TRUE(resampleVolume(same.data, r, r));
    for (std::size_t i = 0; i < coded.size(); ++i)
        ASSERT_NEAR(same.data[i], coded[i], 1e-3f) << i;
}

// ---------------------------------------------------------------- noise volumes

TEST(VolumeProcessing, NoiseVolumeIsSeededSmoothedNoise)
{
    const std::uint32_t edge = 6;
    LibcRandom random(1234);
    std::unique_ptr<float[]> first(generateNoiseVolume(edge, random));
    // Reseeding the same generator must give a byte-identical cube, so the noise depends only on
    // the seed.
    random.seed(1234);
    std::unique_ptr<float[]> again(generateNoiseVolume(edge, random));
    ASSERT_TRUE(first && again);
    // edge³ voxels with four float components each.
    EXPECT_TRUE(sameBytes(first.get(), again.get(), edge * edge * edge * 4));

    // The raw draws, voxel after voxel and four per voxel, then the 3x3x3 Gaussian
    // normalised over the neighbours inside the cube.
    LibcRandom replay(1234);
    std::vector<float> raw(edge * edge * edge * 4);
    for (float& v : raw)
        v = (float(replay.next() & 0x7FFF) / 32768.0f - 0.5f) * 2.0f;
    // The weight is exp(-d²/2) for squared offset d². Neighbours outside the cube are skipped and
    // the sum is divided by the weights actually used, so a corner averages only 8 of the 27
    // neighbours.
    const auto expected = [&](int x, int y, int z, int c) {
        double sum = 0, weights = 0;
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = x + dx, yy = y + dy, zz = z + dz;
                    if (xx < 0 || yy < 0 || zz < 0 || xx >= int(edge) || yy >= int(edge) || zz >= int(edge))
                        continue;
                    const double w = std::exp(-(dx * dx + dy * dy + dz * dz) / 2.0);
                    // Components are interleaved: voxel v holds its four values at 4·v to 4·v + 3.
                    sum += w * raw[4 * (xx + edge * (yy + edge * zz)) + c];
                    weights += w;
                }
        return sum / weights;
    };
    // The probes are two opposite corners, an interior voxel, and a voxel on an edge, so several
    // truncated neighbourhoods are covered.
    const int probes[][3] = {{0, 0, 0}, {2, 3, 1}, {5, 5, 5}, {5, 0, 3}};
    for (const auto& p : probes)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(first[4 * (p[0] + edge * (p[1] + edge * p[2])) + c], expected(p[0], p[1], p[2], c), 1e-5)
                << p[0] << p[1] << p[2] << " component " << c;
    // A weighted average of values in [-1, 1) stays inside that range, and every output float is
    // checked against it.
    for (std::size_t i = 0; i < raw.size(); ++i)
        ASSERT_TRUE(first[i] >= -1.0f && first[i] < 1.0f);
}

// ---------------------------------------------------------------- host sampler

TEST(VolumeSampler, TrilinearValuesAndEdges)
{
    VolumeInfo info;
    info.resolution = {4, 5, 3};
    info.voxelSpacing = {0.5f, 0.25f, 2.0f};
    // The inverse spacing is filled in by hand because this VolumeInfo is built directly, without
    // a load.
    info.voxelSpacingInv = {2.0f, 4.0f, 0.5f};
    const std::vector<float> v = codedVolume(info.resolution);  // linear: trilinear reproduces it
    const float sx = 0.5f, sy = 0.25f, sz = 2.0f;
    struct Case {
        Vector3f p;
        float expected;
    };
    // A position is a voxel index times the spacing, so the coded value can be read off. For
    // example, (10·sx, -4·sy, 1.5·sz) clamps x to 3 and y to 0, and z lies halfway between 100 and
    // 200, giving 153.
    const Case cases[] = {
        {{0.5f * sx, 0, 0}, 0.5f},              // mean of voxels 0 and 1
        {{-sx, 0, 0}, 0.0f},                    // before the grid: the first voxel
        {{(4 + 3) * sx, 0, 0}, 3.0f},           // past the grid: the last voxel
        {{2 * sx, 3 * sy, 1 * sz}, 132.0f},     // on a voxel: its value
        {{0.25f * sx, 1.5f * sy, 0.75f * sz}, 0.25f + 15.0f + 75.0f},
        {{10 * sx, -4 * sy, 1.5f * sz}, 3.0f + 0.0f + 150.0f},
        {{3 * sx, 4 * sy, 2 * sz}, 3.0f + 40.0f + 200.0f},  // the last voxel exactly
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(info.sampleVolume(v.data(), c.p), c.expected) << c.p.x << " " << c.p.y << " " << c.p.z;

    // A position that is no number still reads inside the array.
    const float nan = info.sampleVolume(v.data(), {NAN, 0.0f, 0.0f});
    // The NaN position yields NaN, not a voxel value.
    EXPECT_TRUE(std::isnan(nan));

    // The normalised sample vector of the host renderers.
    info.hasIntensity = true;
    info.intensityData = const_cast<float*>(v.data());
    info.intensityMin = 100.0f;
    info.intensityRangeInv = 0.01f;
    info.hasGradientMagnitude = true;
    // Voxel (2, 3, 1) holds 132, and (132 - 100)·0.01 = 0.32. No gradient array is assigned here,
    // yet with hasGradientMagnitude set the gradient is expected to read 1. mask1 reads 0 without
    // mask data.
    const VolumeSample s = info.sampleChannels({2 * sx, 3 * sy, 1 * sz});
    EXPECT_FLOAT_EQ(s.intensity, 0.32f);
    EXPECT_EQ(s.gradient, 1.0f);
    EXPECT_EQ(s.mask1, 0.0f);
    info.intensityData = nullptr;
}

// ---------------------------------------------------------------- the medical volume

namespace {

std::unique_ptr<ScenePreset> makeScene(const char* device = "GPU")
{
    // The device string chooses the visualizer. Later tests show that "CPU" creates no data
    // textures and "GPU" uploads them.
    auto scene = makeQuietly<ScenePreset>();
    scene->visualizer.device = device;
    return scene;
}

std::string writeRaw(const std::string& name, const std::vector<float>& values)
{
    // Writes the floats under GoogleTest's temp directory and returns the path that preset entries
    // refer to.
    return fixtures::writeFloatRaw(testing::TempDir() + name, values);
}

using fixtures::rawIntensity;

// A medical volume that is released and logs its Destroy line at scope end, quietly.
struct LoadedVolume {
    // Created quietly so that the Create line does not show up in the logs the tests compare.
    LoadedVolume() { quietly([&] { volume = std::make_unique<MedicalVolume>(); }); }
    ~LoadedVolume()
    {
        // Release followed by the static logDestroyed, both silenced, so each test sees only what
        // init logged.
        quietly([&] {
            volume->release();
            MedicalVolume::logDestroyed();
        });
    }
    // The scene set-up checks the preset (filling in resolutions) before the load.
    std::vector<LogLine> init(ScenePreset& scene)
    {
        bool checked = false;
        // check() fills in the preset's resolutions and must run before init. Its own log is kept
        // apart and shown only if the check fails.
        const auto checkLog = capture([&] { checked = scene.volume.check(); });
        EXPECT_TRUE(checked) << dump(checkLog);
        // Only init's log is returned. Its result goes to ok, and the random member is passed to
        // init.
        return capture([&] { ok = volume->init(scene, random); });
    }
    std::unique_ptr<MedicalVolume> volume;
    LibcRandom random;
    bool ok = false;
};

}  // namespace

TEST(MedicalVolume, LifecycleLines)
{
    std::unique_ptr<MedicalVolume> volume;
    // Construction logs exactly one line.
    auto log = capture([&] { volume = std::make_unique<MedicalVolume>(); });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, "Create MedicalVolume Object");
    log = capture([&] {
        volume->release();
        MedicalVolume::logDestroyed();
    });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, "Destroy MedicalVolume Object");
}

TEST(MedicalVolume, EmptyPresetGivesDefaultBox)
{
    auto scene = makeScene();
    LoadedVolume v;
    const auto log = v.init(*scene);
    EXPECT_TRUE(v.ok);
    const VolumeInfo& info = v.volume->volumeInfo;
    // The empty preset loads a 20³ box with 0.5 spacing, so the box spans 0 to 10 and its centre
    // is 5 on each axis.
    EXPECT_EQ(info.resolution, (Vector3u{20, 20, 20}));
    EXPECT_EQ(info.voxelSpacing, (Vector3f{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(info.boxMin, (Vector3f{0, 0, 0}));
    EXPECT_EQ(info.boxMax, (Vector3f{10, 10, 10}));
    EXPECT_EQ(info.center, (Vector3f{5, 5, 5}));
    EXPECT_EQ(scene->volume.resolution, (VolumeResolution{20, 20, 20}));
    EXPECT_FALSE(info.hasIntensity);
    EXPECT_EQ(info.noiseTexture[0], 0u);  // no channel pipeline, no noise
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front().message, "Initialize MedicalVolume Object");
    // With no channels, describe() adds nothing after its prefix, and that text is the last line
    // init logs.
    EXPECT_EQ(log.back().message, "VolumeInfo: ");
    destroyQuietly(scene);
}

TEST(MedicalVolume, RawIntensityPipeline)
{
    // 8 x 6 x 4 with values from -3000 to 5000 in steps of about 42: some below -2000, some above 3000.
    const Vector3u r{8, 6, 4};
    std::vector<float> values(voxelCount(r));
    std::size_t low = 0, high = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The 192 voxels form a ramp from -3000 at i = 0 to 5000 at i = 191, in steps of 8000/191.
        // The strict < and > match the rule that values on a bound are not counted.
        values[i] = -3000.0f + 8000.0f * float(i) / float(values.size() - 1);
        low += values[i] < -2000.0f;
        high += values[i] > 3000.0f;
    }
    auto scene = makeScene("CPU");
    scene->volume.volumeFile.push_back(rawIntensity(writeRaw("pipeline.raw", values), {8, 6, 4}));
    std::vector<float> mask(values.size());
    for (std::size_t i = 0; i < mask.size(); ++i)
        mask[i] = 10000.0f + float(i);
    VolumeFile maskFile = rawIntensity(writeRaw("pipeline-mask.raw", mask), {8, 6, 4});
    maskFile.VolumeType = VolumeType::Mask1;
    scene->volume.volumeFile.push_back(maskFile);
    scene->volume.translation = {1.0f, 2.0f, 3.0f};
    scene->volume.Scale = 1.0f;
    LoadedVolume v;
    const auto log = v.init(*scene);
    ASSERT_TRUE(v.ok) << dump(log);
    const VolumeInfo& info = v.volume->volumeInfo;

    EXPECT_TRUE(contains(messages(log, 'W'), std::to_string(low) + " voxel value lower the bound, and " +
                                                  std::to_string(high) + " voxel value higher the bound."));
    // No dataClamp is set in this preset, and the test expects the load to clamp to -2000 and 3000
    // and report those as the minimum and maximum.
    EXPECT_EQ(info.intensityMin, -2000.0f);
    EXPECT_EQ(info.intensityMax, 3000.0f);
    EXPECT_EQ(scene->volume.intensityMinMax, (std::array<float, 2>{-2000.0f, 3000.0f}));
    // The histogram slots used in these tests are 0 for intensity, 1 for gradient and 2 for mask
    // 1.
    ASSERT_EQ(scene->volume.histograms.bins[0].size(), 256u);
    EXPECT_GT(scene->volume.histograms.maxBin[0], 0.0f);
    EXPECT_EQ(scene->volume.resolution, (VolumeResolution{8, 6, 4}));
    EXPECT_EQ(scene->volume.voxelSpacing, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));

    // Masks are measured but never clamped.
    EXPECT_EQ(info.maskData1Min, 10000.0f);
    EXPECT_EQ(info.maskData1Max, 10000.0f + float(mask.size() - 1));
    EXPECT_EQ(scene->volume.maskData1MinMax, (std::array<float, 2>{info.maskData1Min, info.maskData1Max}));
    EXPECT_EQ(scene->volume.histograms.bins[2].size(), 256u);
    EXPECT_EQ(info.maskData1[5], mask[5]);

    // No gradient transfer function: the fixed gradient range.
    EXPECT_FALSE(info.hasGradientMagnitude);
    // The inverse is 1/3000 even though no gradient channel is present.
    EXPECT_EQ(info.gradientMax, 3000.0f);
    EXPECT_EQ(info.gradientRangeInv, 1.0f / 3000.0f);

    // CPU visualizer: no data textures, but the four noise cubes.
    EXPECT_FALSE(info.onDevice);
    EXPECT_EQ(info.intensityTexture, 0u);
    for (int level = 0; level < 4; ++level)
        EXPECT_NE(info.noiseTexture[level], 0u) << level;

    // Placement: the box centre sits at the translation.
    const Vector3f c = info.volumeToWorld.transformPoint(info.center);
    EXPECT_NEAR(c.x, 1.0f, 1e-5f);
    EXPECT_NEAR(c.y, 2.0f, 1e-5f);
    EXPECT_NEAR(c.z, 3.0f, 1e-5f);
    // rfind with position 0 is a starts-with test. 0.000200 is 1/5000, the clamped range.
    EXPECT_EQ(log.back().message, v.volume->describe());
    EXPECT_EQ(log.back().message.rfind("VolumeInfo: intensityMin[-2000.000000] intensityMax[3000.000000] "
                                       "intensityRange[5000.000000] intensityRangeInv[0.000200]",
                                       0),
              0u);
    destroyQuietly(scene);
}

TEST(MedicalVolume, GeneratedChannelsGradientAndDescribe)
{
    const Vector3u r{6, 5, 4};
    std::vector<float> values(voxelCount(r));
    for (unsigned z = 0; z < r.z; ++z)
        for (unsigned y = 0; y < r.y; ++y)
            for (unsigned x = 0; x < r.x; ++x)
                values[index(r, x, y, z)] = 10.0f * x;
    auto scene = makeScene("CPU");
    scene->volume.volumeFile.push_back(rawIntensity(writeRaw("generated.raw", values), {6, 5, 4}));
    // The generator names are given in mixed case ("ZERO", "copyintensity", "zero"), and the loads
    // still make a zero mask 1 and a copied mask 2, so name matching ignores case.
    PreGenVolume zero;
    zero.VolumeType = VolumeType::Mask1;
    zero.generator = "ZERO";
    PreGenVolume copy;
    copy.VolumeType = VolumeType::Mask2;
    copy.generator = "copyintensity";
    PreGenVolume gradient;
    // For the GradientMagnitude entry, the expected range 10 to 20 is the gradient of the 10·x
    // ramp, not zeros, so for this type the generator name does not decide the content.
    gradient.VolumeType = VolumeType::GradientMagnitude;
    gradient.generator = "zero";
    zero.resolution_load = copy.resolution_load = gradient.resolution_load = {6, 5, 4};
    scene->volume.preGenVol = {zero, copy, gradient};
    LoadedVolume v;
    const auto log = v.init(*scene);
    ASSERT_TRUE(v.ok) << dump(log);
    const VolumeInfo& info = v.volume->volumeInfo;
    EXPECT_TRUE(contains(messages(log, 'I'), "Generate gradient..."));
    EXPECT_TRUE(info.hasGradientMagnitude);
    EXPECT_EQ(info.gradientData, nullptr);  // released after its statistics
    // By the clamped differences, the ramp gives 10 at the x borders and 20 inside.
    EXPECT_EQ(info.gradientMin, 10.0f);
    EXPECT_EQ(info.gradientMax, 20.0f);
    EXPECT_EQ(scene->volume.gradientMinMax, (std::array<float, 2>{10.0f, 20.0f}));
    EXPECT_EQ(scene->volume.histograms.bins[1].size(), 256u);
    EXPECT_TRUE(scene->volume.histograms.bins[2].empty());  // generated masks have no histogram
    EXPECT_EQ(info.maskData1[7], 0.0f);
    EXPECT_EQ(info.maskData2[7], values[7]);
    // Mask 2 is a copy of the intensity, so it shares the intensity maximum (10·5 = 50).
    EXPECT_EQ(info.maskData2Max, info.intensityMax);
    const std::string text = v.volume->describe();
    EXPECT_NE(text.find("  gradientMin[10.000000] gradientMax[20.000000] gradientRange[10.000000] "
                        "gradientRangeInv[0.100000]"),
              std::string::npos);
    // The all-zero mask is reported with maximum 1 and range 1, which keeps its inverse range
    // finite at 1.
    EXPECT_NE(text.find("  maskData1Min[0.000000] maskData1Max[1.000000] maskData1Range[1.000000] "
                        "maskData1RangeInv[1.000000]"),
              std::string::npos);
    EXPECT_NE(text.find("  maskData2Min[0.000000] maskData2Max[50.000000]"), std::string::npos);
    destroyQuietly(scene);
}

TEST(MedicalVolume, PermuteFlipAndResizeUpdateResolutionAndSpacing)
{
    const Vector3u r{16, 8, 10};
    const std::vector<float> values = codedVolume(r);
    auto scene = makeScene("CPU");
    scene->volume.volumeFile.push_back(rawIntensity(writeRaw("permuted.raw", values), {16, 8, 10}));
    // A wide clamp leaves all the coded values (0 to 985) as they are.
    scene->volume.dataClamp = {-1.0e6f, 1.0e6f};
    scene->volume.voxelPacing_load = {1.0f, 2.0f, 3.0f};
    scene->volume.Scale = 1.0f;
    // Permute (2, 0, 1) reorders 16 x 8 x 10 into 10 x 16 x 8 and the spacing (1, 2, 3) into (3,
    // 1, 2). The flip then mirrors the new x axis.
    scene->volume.permute = {2, 0, 1};
    scene->volume.flip = {true, false, false};
    scene->volume.ResizeScale = 0.5f;
    LoadedVolume v;
    const auto log = v.init(*scene);
    ASSERT_TRUE(v.ok) << dump(log);
    const VolumeInfo& info = v.volume->volumeInfo;
    const auto info_lines = messages(log, 'I');
    EXPECT_TRUE(contains(info_lines, "Rotate the volume by preset permute value."));
    EXPECT_TRUE(contains(info_lines, "Flip the volume by preset flip value."));
    EXPECT_TRUE(contains(info_lines, "Resize the volume by preset permute value."));
    // Permuted (10, 16, 8), then halved; spacing (3, 1, 2), then doubled.
    EXPECT_EQ(info.resolution, (Vector3u{5, 8, 4}));
    EXPECT_EQ(info.voxelSpacing, (Vector3f{6.0f, 2.0f, 4.0f}));
    EXPECT_EQ(info.resolutionInv, (Vector3f{0.2f, 0.125f, 0.25f}));
    EXPECT_EQ(scene->volume.resolution, (VolumeResolution{5, 8, 4}));
    EXPECT_EQ(scene->volume.voxelSpacing, (std::array<float, 3>{6.0f, 2.0f, 4.0f}));
    // The box is resolution times spacing: 5·6, 8·2 and 4·4.
    EXPECT_EQ(info.boxMax, (Vector3f{30.0f, 16.0f, 16.0f}));
    destroyQuietly(scene);
}

TEST(MedicalVolume, FailuresStopTheLoad)
{
    struct Case {
        std::string name;
        std::function<void(ScenePreset&)> setup;
        std::vector<std::string> errors;
    };
    // 24 voxels fill 2 x 3 x 4 with a single value, so the statistics fail with min equal to max.
    const std::string constant = writeRaw("constant.raw", std::vector<float>(24, 5.0f));
    const Case cases[] = {
        {"unsupported file type",
         [&](ScenePreset& s) {
             VolumeFile f = rawIntensity(constant, {2, 3, 4});
             f.fileType = VolumeFile::NoReader;
             s.volume.volumeFile.push_back(f);
         },
         {"Unsupported volume data file type", "Volume file loading error"}},
        {"constant intensity",
         [&](ScenePreset& s) { s.volume.volumeFile.push_back(rawIntensity(constant, {2, 3, 4})); },
         {"Cannot calculate min value and max value correctly! dataMin:5.000000 dataMax:5.000000",
          "Volume file loading error"}},
        {"copy without intensity",
         [&](ScenePreset& s) {
             PreGenVolume g;
             g.VolumeType = VolumeType::Mask2;
             g.generator = "copyIntensity";
             g.resolution_load = {2, 2, 2};
             // The preset and the generated entry both need a resolution, because there is no file
             // to take one from.
             s.volume.resolution_load = {2, 2, 2};
             s.volume.preGenVol.push_back(g);
         },
         {"No Intensity Volume for copying to Mask2"}},
        {"resize to nothing",
         [&](ScenePreset& s) {
             s.volume.volumeFile.push_back(rawIntensity(writeRaw("ramp.raw", codedVolume({2, 3, 4})), {2, 3, 4}));
             // A scale of 0.4 takes the 2-voxel axis to 0.8 voxels, which the load rejects.
             s.volume.ResizeScale = 0.4f;
         },
         {"invalid resized resolution in MedicalVolumeDataPreset"}},
    };
    for (const Case& c : cases) {
        auto scene = makeScene("CPU");
        c.setup(*scene);
        LoadedVolume v;
        const auto log = v.init(*scene);
        EXPECT_FALSE(v.ok) << c.name;
        // The error lines must match the expected list exactly, in count and order. Warnings and
        // info lines are ignored.
        EXPECT_EQ(messages(log, 'E'), c.errors) << c.name << "\n" << dump(log);
        destroyQuietly(scene);
    }
}

TEST(MedicalVolume, MaskOnlyVolumeWarnsAndSkipsProcessing)
{
    auto scene = makeScene("CPU");
    PreGenVolume g;
    g.VolumeType = VolumeType::Mask1;
    g.generator = "zero";
    g.resolution_load = {3, 3, 3};
    scene->volume.resolution_load = {3, 3, 3};
    scene->volume.preGenVol.push_back(g);
    LoadedVolume v;
    const auto log = v.init(*scene);
    EXPECT_TRUE(v.ok);
    // Without an intensity channel the load still succeeds. It logs one warning, makes no noise
    // cubes and leaves the preset's mask range at zero.
    EXPECT_EQ(messages(log, 'W'), std::vector<std::string>{"No Intensity Volume"});
    EXPECT_EQ(v.volume->volumeInfo.noiseTexture[0], 0u);
    EXPECT_EQ(scene->volume.maskData1MinMax, (std::array<float, 2>{0.0f, 0.0f}));  // nothing written back
    destroyQuietly(scene);
}

TEST(MedicalVolume, StructureAndTraversalNames)
{
    struct Case {
        const char* structure;
        const char* traversal;
        int32_t expectedStructure, expectedTraversal;
    };
    // "TRAVERSAL_OCTREE" matches regardless of case. Both "Traversal_Voxel" and the unknown
    // "diagonal" map to 0.
    const Case cases[] = {
        {"octree", "Traversal_3D_DDA", 1, 1},
        {"Texture3D", "TRAVERSAL_OCTREE", 0, 2},
        {"Texture3D", "Traversal_Voxel", 0, 0},
        {"Texture3D", "diagonal", 0, 0},
    };
    for (const Case& c : cases) {
        auto scene = makeScene("CPU");
        scene->volume.structure = c.structure;
        scene->volume.traversal = c.traversal;
        scene->volume.octree.topLevel = 4;
        scene->volume.deviceSetting = 3;
        scene->volume.deviceValue = 2.5f;
        LoadedVolume v;
        const auto log = v.init(*scene);
        ASSERT_TRUE(v.ok) << dump(log);
        EXPECT_EQ(v.volume->structure, c.expectedStructure) << c.structure;
        EXPECT_EQ(v.volume->traversal, c.expectedTraversal) << c.traversal;
        EXPECT_EQ(v.volume->deviceSetting, 3);
        EXPECT_EQ(v.volume->deviceValue, 2.5f);
        // Only the octree structure builds the tree, over the 20-voxel default box.
        EXPECT_EQ(v.volume->octree.nodeCount, c.expectedStructure == 1 ? 4681u : 0u);
        if (c.expectedStructure == 1)
            EXPECT_EQ(v.volume->octree.nodes[0].boxMax, (Vector3f{10.0f, 10.0f, 10.0f}));
        destroyQuietly(scene);
    }
}

// ---------------------------------------------------------------- placement and rotation

TEST(MedicalVolume, UpdateRotationAngleRule)
{
    struct Case {
        float rx, ry, xAdd, yAdd;
        float expectedX, expectedY;
    };
    // Angles wrap by 360 past ±180: 170 + 20 = 190 becomes -170. While x is beyond ±90 the y
    // increment is subtracted, so in the last case y goes -175 - 10 = -185 and wraps to 175.
    const Case cases[] = {
        {170, 0, 20, 0, -170, 0},    // wraps past 180
        {100, 0, 0, 10, 100, -10},   // beyond the pole the y increment is subtracted
        {-100, 5, 0, 10, -100, -5},  // on both sides
        {90, 0, 0, 10, 90, 10},      // 90 itself is not beyond
        {0, 175, 0, 10, 0, -175},    // y wraps too
        {-170, -175, -20, 10, 170, 175},
    };
    auto scene = makeScene();
    // One scene serves all cases, and each case sets both angles before the update, so no state
    // carries over.
    for (const Case& c : cases) {
        scene->volume.rotationX = c.rx;
        scene->volume.rotationY = c.ry;
        MedicalVolume::updateRotation(scene->volume, c.xAdd, c.yAdd);
        EXPECT_EQ(scene->volume.rotationX, c.expectedX) << c.rx << " " << c.ry;
        EXPECT_EQ(scene->volume.rotationY, c.expectedY) << c.rx << " " << c.ry;
    }
    destroyQuietly(scene);
}

TEST(MedicalVolume, PlacementTransforms)
{
    auto scene = makeScene("CPU");
    scene->volume.bound = {{{0.0f, 0.5f, 0.0f}, {1.0f, 1.0f, 0.5f}}};
    scene->volume.translation = {4.0f, 5.0f, 6.0f};
    scene->volume.rotationX = 90.0f;
    LoadedVolume v;
    const auto log = v.init(*scene);
    ASSERT_TRUE(v.ok) << dump(log);
    VolumeInfo& info = v.volume->volumeInfo;
    // The bound fractions scale the 10-unit box: min (0, 0.5, 0) becomes (0, 5, 0), max (1, 1,
    // 0.5) becomes (10, 10, 5), and the centre is their midpoint.
    EXPECT_EQ(info.boxMin, (Vector3f{0.0f, 5.0f, 0.0f}));
    EXPECT_EQ(info.boxMax, (Vector3f{10.0f, 10.0f, 5.0f}));
    EXPECT_EQ(info.center, (Vector3f{5.0f, 7.5f, 2.5f}));
    // The matrix product applies the centre shift first, then Y, then X. translate is applied last
    // to go to world space.
    EXPECT_EQ(info.volumeToLocal, info.rotateX * info.rotateY * info.centerShift);
    EXPECT_EQ(info.volumeToWorld, info.translate * info.volumeToLocal);
    EXPECT_EQ(info.worldToVolume.m, info.volumeToWorld.mInv);
    EXPECT_EQ(info.localToVolume.m, info.volumeToLocal.mInv);

    // 90 degrees about x: volume +y (from the centre) turns to world +z.
    const Vector3f p = info.volumeToWorld.transformPoint(info.center + Vector3f{0.0f, 1.0f, 0.0f});
    EXPECT_NEAR(p.x, 4.0f, 1e-5f);
    EXPECT_NEAR(p.y, 5.0f, 1e-5f);
    EXPECT_NEAR(p.z, 7.0f, 1e-5f);
    // The round trip maps back to volume space: centre y 7.5 plus 1 gives 8.5.
    const Vector3f back = info.worldToVolume.transformPoint(p);
    EXPECT_NEAR(back.y, 8.5f, 1e-5f);

    // New angles rebuild the rotations only: centre and translation stay.
    scene->volume.rotationX = 0.0f;
    scene->volume.rotationY = 90.0f;
    scene->volume.translation = {0.0f, 0.0f, 0.0f};
    // Only the rotations are rebuilt. The translation stays (4, 5, 6) even though the preset now
    // says zero.
    EXPECT_TRUE(v.volume->updateTransforms(scene->volume));
    EXPECT_EQ(info.rotateX, RotateX(0.0f));
    EXPECT_EQ(info.rotateY, RotateY(90.0f));
    EXPECT_EQ(info.translate, Translate(4.0f, 5.0f, 6.0f));
    const Vector3f q = info.volumeToWorld.transformPoint(info.center + Vector3f{1.0f, 0.0f, 0.0f});
    EXPECT_NEAR(q.x, 4.0f, 1e-5f);
    // A 90-degree turn about y sends +1 in x to -1 in z, so world z is 6 - 1 = 5.
    EXPECT_NEAR(q.z, 5.0f, 1e-5f);  // +x turns to -z about y
    destroyQuietly(scene);
}

// ---------------------------------------------------------------- storage

TEST(VolumeStorage, UploadAndReadBackThroughTextures)
{
    const Vector3u r{4, 3, 2};
    const std::vector<float> values = codedVolume(r);
    auto scene = makeScene("GPU");
    scene->volume.volumeFile.push_back(rawIntensity(writeRaw("upload.raw", values), {4, 3, 2}));
    scene->volume.Scale = 1.0f;
    LoadedVolume v;
    const auto log = v.init(*scene);
    ASSERT_TRUE(v.ok) << dump(log);
    const VolumeInfo& info = v.volume->volumeInfo;
    ASSERT_TRUE(info.onDevice);
    ASSERT_NE(info.intensityTexture, 0u);
    EXPECT_EQ(info.maskData1Texture, 0u);
    for (unsigned z = 0; z < r.z; ++z)
        for (unsigned y = 0; y < r.y; ++y)
            for (unsigned x = 0; x < r.x; ++x) {
                // Voxel index times spacing goes through textureCoordinate, so each fetch lands on
                // a texel and must return the stored value.
                const Vector3f p{x * info.voxelSpacing.x, y * info.voxelSpacing.y, z * info.voxelSpacing.z};
                const Vector3f u = info.textureCoordinate(p);
                EXPECT_NEAR(zdl::fetch3D<float>(info.intensityTexture, u.x, u.y, u.z), values[index(r, x, y, z)],
                            1e-3f);
            }
    // Linear filtering between voxels agrees with the host sampler; outside, both clamp.
    const Vector3f between[] = {{0.25f, 0.75f, 0.2f}, {-3.0f, 0.5f, 0.5f}, {9.0f, 9.0f, 9.0f}};
    for (const Vector3f& p : between) {
        const Vector3f u = info.textureCoordinate(p);
        // Between voxels and outside the grid, the texture fetch and sampleVolume must agree
        // within 1e-3.
        EXPECT_NEAR(zdl::fetch3D<float>(info.intensityTexture, u.x, u.y, u.z), info.sampleVolume(info.intensityData, p),
                    1e-3f);
    }
    // Noise cubes: four floats per texel, wrap addressing.
    const zdl::Float4 a = zdl::fetch3D<zdl::Float4>(info.noiseTexture[3], 0.3f, 0.6f, 0.1f);
    // The two positions differ by whole numbers on each axis (1.3 against 0.3, -0.4 against 0.6,
    // 2.1 against 0.1), so wrap addressing reads the same texel.
    const zdl::Float4 b = zdl::fetch3D<zdl::Float4>(info.noiseTexture[3], 1.3f, -0.4f, 2.1f);
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.w, b.w, 1e-5f);

    // release clears the textures, arrays and host data, and the second call still returns true.
    v.volume->release();
    EXPECT_EQ(info.intensityTexture, 0u);
    EXPECT_EQ(info.intensityArray, nullptr);
    EXPECT_EQ(info.noiseArray[0], nullptr);
    EXPECT_EQ(info.intensityData, nullptr);
    EXPECT_TRUE(v.volume->release());  // a second release does nothing
    destroyQuietly(scene);
}

TEST(VolumeStorage, FilterModeFollowsTheLastDecidingEntry)
{
    const Vector3u r{2, 1, 1};
    const std::string path = writeRaw("filter.raw", {0.0f, 10.0f});
    struct Case {
        std::vector<int32_t> intensityModes;  // one intensity file each
        int32_t maskFileMode;                 // -1: no mask file
        int32_t generatedMaskMode;            // -1: no generated mask
        bool intensityLinear, maskLinear;
    };
    // These cases show that mode 1 gives linear filtering, 0 gives nearest, and 7 and 5 leave the
    // choice unchanged. Entries are taken in order, so a later 0 overrides an earlier 1.
    const Case cases[] = {
        {{1, 7}, -1, -1, true, false},
        {{1, 0}, -1, -1, false, false},
        {{7}, -1, -1, false, false},
        {{0}, 0, 1, false, true},  // the generated mask comes after the file
        {{1}, 1, 5, true, true},
    };
    for (const Case& c : cases) {
        auto scene = makeScene("GPU");
        for (int32_t mode : c.intensityModes)
            scene->volume.volumeFile.push_back(rawIntensity(path, {2, 1, 1}, mode));
        if (c.maskFileMode >= 0) {
            VolumeFile mask = rawIntensity(path, {2, 1, 1}, c.maskFileMode);
            mask.VolumeType = VolumeType::Mask1;
            scene->volume.volumeFile.push_back(mask);
        }
        if (c.generatedMaskMode >= 0) {
            PreGenVolume g;
            g.VolumeType = VolumeType::Mask1;
            g.generator = "copyIntensity";
            g.filterMode = c.generatedMaskMode;
            g.resolution_load = {2, 1, 1};
            scene->volume.preGenVol.push_back(g);
        }
        LoadedVolume v;
        const auto log = v.init(*scene);
        ASSERT_TRUE(v.ok) << dump(log);
        const VolumeInfo& info = v.volume->volumeInfo;
        // Halfway between the two voxels: their mean when linear, one of them when nearest.
        const float mid = zdl::fetch3D<float>(info.intensityTexture, 0.5f, 0.5f, 0.5f);
        EXPECT_EQ(mid == 5.0f, c.intensityLinear) << c.intensityModes.size() << " " << mid;
        if (c.maskFileMode >= 0 || c.generatedMaskMode >= 0) {
            ASSERT_NE(info.maskData1Texture, 0u);
            const float maskMid = zdl::fetch3D<float>(info.maskData1Texture, 0.5f, 0.5f, 0.5f);
            EXPECT_EQ(maskMid == 5.0f, c.maskLinear) << maskMid;
        }
        destroyQuietly(scene);
    }
    (void)r;
}

TEST(VolumeStorage, OpacityKernelReadsTheTextures)
{
    const Vector3u r{5, 4, 3};
    std::vector<float> values(voxelCount(r));
    // The values form a scattered pattern from 0 to 960, so neighbouring voxels differ and the
    // gradients vary.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = float((i * 53) % 97) * 10.0f;
    auto scene = makeScene("GPU");
    scene->volume.volumeFile.push_back(rawIntensity(writeRaw("opacity.raw", values), {5, 4, 3}));
    scene->setDefaultDataMapper(true, false);
    LibcRandom random;
    // The data-mapper preset must pass its check before the volume load. Once it has, the load
    // includes the gradient channel.
    capture([&] { ASSERT_TRUE(checkDataMapperPreset(scene->dataMapper, random)); });
    LoadedVolume v;
    const auto log = v.init(*scene);
    ASSERT_TRUE(v.ok) << dump(log);
    const VolumeInfo& info = v.volume->volumeInfo;
    ASSERT_TRUE(info.hasGradientMagnitude);

    std::unique_ptr<DataMapperManager> dm;
    capture([&] {
        dm = std::make_unique<DataMapperManager>();
        ASSERT_TRUE(dm->init(scene->dataMapper, false));
    });
    dm->channelCombination = 3;  // intensity and gradient opacity multiplied
    std::vector<float> opacity(values.size(), -1.0f);
    const DataMapperManagerView dataMapper = dm->view();
    const VolumeOpacityParams params{&info, &dataMapper, opacity.data()};
    // The grid is r.x by r.y·r.z, one thread per voxel, with each writing its own opacity entry.
    ASSERT_TRUE(zdl::launchKernel<GetVolumeOpacity_DEVICE>({r.x, r.y * r.z}, params).ok());

    // The reference is recomputed on the host. The gradient comes from the loaded intensity and is
    // normalised with the ranges the load stored, then looked up in the same tables.
    std::unique_ptr<float[]> gradient(generateGradientMagnitude(info.intensityData, r));
    for (std::size_t i = 0; i < values.size(); ++i) {
        VolumeSample s;
        s.intensity = (info.intensityData[i] - info.intensityMin) * info.intensityRangeInv;
        s.gradient = (gradient[i] - info.gradientMin) * info.gradientRangeInv;
        ASSERT_NEAR(opacity[i], lookupOpacity(dataMapper, s), 1e-4f) << "voxel " << i;
    }
    // The tables are released while dm and the scene still exist.
    capture([&] { dm->releaseTables(); });
    destroyQuietly(scene);
}

// ---------------------------------------------------------------- thread-count independence

TEST(VolumeProcessing, SameBytesForAnyThreadCount)
{
    const Vector3u r{37, 23, 19};
    const std::vector<float> input = randomVolume(r, 99);
    const std::size_t n = voxelCount(r);
    struct Result {
        std::vector<float> clamped, gradient, permuted, flipped, resampled, noise, bins;
        ChannelStatistics stats{}, gradientStats{};
        float largest = 0;
    };
    // Runs the steps in load order: clamp, statistics, histogram, gradient, permute, flip of all
    // axes at the permuted size, resample to 11 x 30 x 7, and noise from seed 5.
    const auto run = [&](unsigned threads) {
        zdl::setHostThreadCount(threads);
        Result out;
        Channel c(input);
        capture([&] { clampVolume(c.data.get(), r, -2000.0f, 3000.0f); });
        out.clamped = c.values(n);
        EXPECT_TRUE(computeStatistics(c.data.get(), r, out.stats));
        out.bins.resize(256);
        out.largest = computeLogHistogram(c.data.get(), r, out.stats, 256, out.bins.data());
        std::unique_ptr<float[]> g(generateGradientMagnitude(c.data.get(), r));
        out.gradient.assign(g.get(), g.get() + n);
        EXPECT_TRUE(computeStatistics(g.get(), r, out.gradientStats));
        EXPECT_TRUE(permuteVolume(c.data, r, {1, 2, 0}));
        out.permuted = c.values(n);
        const Vector3u pr = permutedResolution(r, {1, 2, 0});
        EXPECT_TRUE(flipVolume(c.data.get(), pr, true, true, true));
        out.flipped = c.values(n);
        const Vector3u small{11, 30, 7};
        EXPECT_TRUE(resampleVolume(c.data, pr, small));
        out.resampled = c.values(voxelCount(small));
        LibcRandom random(5);
        std::unique_ptr<float[]> noise(generateNoiseVolume(9, random));
        out.noise.assign(noise.get(), noise.get() + 9 * 9 * 9 * 4);
        return out;
    };
    const Result one = run(1);
    const Result three = run(3);
    // The host thread count is a setting that outlives this test, so it is set back to the
    // hardware thread count.
    zdl::setHostThreadCount(std::thread::hardware_concurrency());
    const auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
        return a.size() == b.size() && sameBytes(a.data(), b.data(), a.size());
    };
    EXPECT_TRUE(same(one.clamped, three.clamped));
    EXPECT_TRUE(same(one.bins, three.bins));
    EXPECT_TRUE(same(one.gradient, three.gradient));
    EXPECT_TRUE(same(one.permuted, three.permuted));
    EXPECT_TRUE(same(one.flipped, three.flipped));
    EXPECT_TRUE(same(one.resampled, three.resampled));
    EXPECT_TRUE(same(one.noise, three.noise));
    // The statistics are compared byte for byte, including Range and RangeInv.
    EXPECT_EQ(std::memcmp(&one.stats, &three.stats, sizeof(ChannelStatistics)), 0);
    EXPECT_EQ(std::memcmp(&one.gradientStats, &three.gradientStats, sizeof(ChannelStatistics)), 0);
    EXPECT_EQ(one.largest, three.largest);
}
