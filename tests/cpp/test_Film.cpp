/*
 * Tests the Film that averages per-pixel samples over passes and converts them to RGBA bytes, both
 * on the host path and through device buffers that kernels reach through view(). Each test builds
 * a ScenePreset in a fresh working folder that holds the Save/ tree. It then chooses the device,
 * size and film type with configure and calls init before any pass. A pass here is advancePass
 * followed by accumulation, using accumulate, accumulateImage or a kernel launched with
 * zdl::launchKernel. convertOutput or copyOutputToHost then fills output_host. After release the
 * host buffers checked here are null, and copies report a null pointer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "Camera/Film.h"
#include "Device/DeviceApi.h"
#include "Device/Kernel.h"
#include "Scene/ScenePreset.h"
#include "Utility/LibcRandom.h"

#include "LogCapture.h"

using namespace ZendralAlgorithm;
using namespace testlog;
namespace fs = std::filesystem;

namespace {

// A film that is released at scope end, as the scene does.
struct TestFilm {
    // Construction and the destructor's release run inside quietly, so these steps add nothing to
    // the captures a test checks. The destructor also calls Film::logDestroyed, whose line
    // LifecycleLines checks on its own.
    TestFilm() { quietly([&] { film = std::make_unique<Film>(); }); }
    ~TestFilm()
    {
        quietly([&] {
            film->release();
            Film::logDestroyed();
        });
    }
    Film* operator->() { return film.get(); }
    Film& operator*() { return *film; }
    std::unique_ptr<Film> film;
};

// Every test runs in its own folder with the Save/ tree the module creates.
class FilmTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The working directory is saved so TearDown can return to it. The root folder is named
        // after the running test, so each test of this fixture gets a folder of its own.
        previous = fs::current_path();
        root = fs::temp_directory_path() /
               ("zendral_film_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A folder left from an earlier run is removed before the tree is made again, so only
        // files written by this test can be found.
        fs::remove_all(root);
        fs::create_directories(root / "Save" / "TestInfo");
        fs::create_directories(root / "Save" / "RenderedImages");
        // Film writes to relative paths under Save/, so the working directory moves into the root
        // before the preset is built.
        fs::current_path(root);
        quietly([&] { preset = std::make_unique<ScenePreset>(); });
    }
    void TearDown() override
    {
        quietly([&] { preset.reset(); });
        // The old working directory is restored before remove_all, so the folder being removed is
        // no longer the current one.
        fs::current_path(previous);
        fs::remove_all(root);
    }

    // Only the four fields the tests vary are set, and the rest keep the ScenePreset defaults.
    // preset lives for the whole test, so a second configure overwrites the first, as in
    // FeaturePlanes and GBuffersOnRequest.
    void configure(const char* device, std::uint64_t width, std::uint64_t height, const char* type = "RGB")
    {
        preset->visualizer.device = device;
        preset->film.width = width;
        preset->film.height = height;
        preset->film.type = type;
    }
    // Returns init's result with its log lines kept out of captures. init takes the fixture's
    // LibcRandom, which RandomBufferOrder seeds beforehand.
    bool initQuietly(Film& film)
    {
        bool ok = false;
        quietly([&] { ok = film.init(*preset, random); });
        return ok;
    }

    fs::path previous, root;
    std::unique_ptr<ScenePreset> preset;
    LibcRandom random;
};

// One pass of a device-side renderer stand-in: a sample into the device
// accumulation, then the output conversion, as the device kernels do.
struct FilmPassParams {
    FilmView film;
    unsigned int pass;
};

// The host loop in HostAndDevicePathsAgree and the device kernel both call this function, so their
// samples match bit for bit. For pass 1 at (0, 0) it gives {0.23, 0.215, 2.0, 0.1}.
ZDL_HOST_DEVICE inline Spectrum4 testSample(unsigned int x, unsigned int y, unsigned int pass)
{
    // The colour channels change with x, y and pass, and the fourth channel, read as opacity,
    // grows with pass and y. A slip in indexing or averaging therefore changes the output bytes.
    const float base = 0.01f * float(x) + 0.37f * float(y) + 0.23f * float(pass);
    return {base, base * 0.5f + 0.1f, 2.0f - 0.03f * float(x), 0.1f * float(pass) + 0.01f * float(y)};
}

ZDL_KERNEL(FilmTestPass_DEVICE, FilmPassParams)
{
    // The pixel is converted right after it is accumulated, so output_device after the pass holds
    // what convertOutput gives on the host for the same pass.
    params.film.accumulatePixel(params.film.accumulation_device, x, y, testSample(x, y, params.pass));
    params.film.convertPixel(params.film.accumulation_device, params.film.output_device, x, y);
}

// One pass of a path tracer's features: pixel (x, y) gets value + x + 10 y.
struct FeaturePassParams {
    FilmView film;
    float value;
};

ZDL_KERNEL(FilmFeaturePass_DEVICE, FeaturePassParams)
{
    // Each pixel gets its own value; (3, 2), for example, gets value + 23, so a misplaced pixel
    // shows in the copied planes. Albedo is {v, 2v, 0.5}, the normal is (0, 0, -1) and depth is v.
    const float v = params.value + float(x) + 10.0f * float(y);
    params.film.accumulateFeatures(x, y, {{v, 2.0f * v, 0.5f}, {0.0f, 0.0f, -1.0f}, v});
}

}  // namespace

// Only the host backend runs in tests; the kernels are not in the registry.
zdl::Status FilmTestPass_DEVICE::launchOnGpu(const Params&, Resolution)
{
    // launchOnGpu only reports NoDevice, yet the tests require launchKernel to return ok for both
    // kernels.
    return zdl::hostStatus(zdl::ErrorCode::NoDevice);
}

zdl::Status FilmFeaturePass_DEVICE::launchOnGpu(const Params&, Resolution)
{
    return zdl::hostStatus(zdl::ErrorCode::NoDevice);
}

TEST_F(FilmTest, FeaturePlanes)
{
    constexpr unsigned W = 19, H = 17;  // not a multiple of the 16 x 16 blocks
    constexpr std::size_t N = std::size_t(W) * H;
    // Every destination is filled with 7s, so the copy must overwrite each element, including the
    // radiance that the feature kernel never writes.
    std::vector<Spectrum4> radiance(N, Spectrum4{7, 7, 7, 7});
    std::vector<Spectrum3> albedo(N, Spectrum3{7, 7, 7});
    std::vector<Vector3f> normal(N, Vector3f{7, 7, 7});
    std::vector<float> depth(N, 7.0f);
    const auto copy = [&](Film& film) {
        return film.copyPlanes(radiance.data(), albedo.data(), normal.data(), depth.data());
    };

    configure("GPU", W, H);
    TestFilm device;
    ASSERT_TRUE(initQuietly(*device));
    ASSERT_NE(device->albedo_device, nullptr);
    ASSERT_NE(device->normal_device, nullptr);
    ASSERT_NE(device->depth_device, nullptr);
    // Passes of 1 and 3 average to 2, with the radiance's rule; a new average replaces the old.
    for (float value : {9.0f, 1.0f, 3.0f}) {
        // The pass with 9 comes before restartAverage, so it is dropped. Then 1 and 3 average to
        // 2, and pixel (x, y) expects 2 + x + 10y.
        if (value == 1.0f)
            device->restartAverage();
        device->advancePass();
        ASSERT_TRUE(zdl::launchKernel<FilmFeaturePass_DEVICE>({W, H}, FeaturePassParams{device->view(), value}).ok());
    }
    ASSERT_TRUE(copy(*device));
    for (unsigned y = 0; y < H; ++y)
        for (unsigned x = 0; x < W; ++x) {
            const std::size_t i = std::size_t(y) * W + x;
            const float v = 2.0f + float(x) + 10.0f * float(y);
            EXPECT_EQ(albedo[i], (Spectrum3{v, 2 * v, 0.5f})) << x << ", " << y;
            EXPECT_EQ(normal[i], (Vector3f{0, 0, -1})) << x << ", " << y;
            EXPECT_EQ(depth[i], v) << x << ", " << y;
            EXPECT_EQ(radiance[i], Spectrum4{}) << "nothing accumulated";
        }
    // After clearFeaturePlanes, elements from the end, start and middle of three different planes
    // all read zero.
    ASSERT_TRUE(device->clearFeaturePlanes());
    ASSERT_TRUE(copy(*device));
    EXPECT_EQ(albedo[N - 1], Spectrum3{});
    EXPECT_EQ(normal[0], Vector3f{});
    EXPECT_EQ(depth[N / 2], 0.0f);

    // The host path has no feature planes: zeros beside its accumulation.
    configure("CPU", W, H);
    TestFilm host;
    ASSERT_TRUE(initQuietly(*host));
    EXPECT_EQ(host->albedo_device, nullptr);
    // The host film keeps only the radiance average, so one pass with one accumulated pixel leaves
    // exactly that sample at index 2W + 1 = 39.
    host->advancePass();
    host->accumulate(1, 2, {1, 2, 3, 4});
    // Depth is filled with 7 again, so the zeros seen afterwards must come from the host copy.
    std::fill(depth.begin(), depth.end(), 7.0f);
    ASSERT_TRUE(copy(*host));
    EXPECT_EQ(radiance[2 * W + 1], (Spectrum4{1, 2, 3, 4}));
    EXPECT_EQ(albedo[2 * W + 1], Spectrum3{});
    EXPECT_EQ(depth[N - 1], 0.0f);

    // A released film reports instead of copying.
    quietly([&] { host->release(); });
    // ok starts true, so the test sees copyPlanes return false rather than a value left over from
    // an earlier call.
    bool ok = true;
    expectError(capture([&] { ok = copy(*host); }), "There is a null pointer present");
    EXPECT_FALSE(ok);
}

TEST_F(FilmTest, LifecycleLines)
{
    std::unique_ptr<Film> film;
    // Only the constructor runs inside capture, so exactly one info line from Film.cpp is
    // expected. The fields checked below are the constructor's defaults before any init.
    std::vector<LogLine> log = capture([&] { film = std::make_unique<Film>(); });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].severity, 'I');
    EXPECT_EQ(log[0].message, "Create Film Object");
    EXPECT_NE(log[0].file.find("Film.cpp"), std::string::npos);
    EXPECT_EQ(film->kernelConstant, 9999.0f);
    EXPECT_EQ(film->kernelValue, 5.0f);
    EXPECT_FALSE(film->passLimitEnabled);
    EXPECT_EQ(film->maxPasses, 30);

    configure("CPU", 4, 3);
    bool ok = false;
    log = capture([&] { ok = film->init(*preset, random); });
    EXPECT_TRUE(ok);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, "Init Film Object");
    // init replaces the constructor's maxPasses of 30 and its disabled limit with values taken
    // from the default ScenePreset, and sets exposure to 0.75.
    EXPECT_EQ(film->maxPasses, 2052);
    EXPECT_TRUE(film->passLimitEnabled);
    EXPECT_EQ(film->exposure, 0.75f);

    // The watermark picture is diagnostic only: without the folder the module's init() makes
    // (a scene of the object API), init succeeds quietly and writes nothing.
    fs::remove_all(root / "Save" / "TestInfo");
    // A second init on the same film must still log only its one line and must not create the
    // removed TestInfo folder again.
    log = capture([&] { ok = film->init(*preset, random); });
    EXPECT_TRUE(ok);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, "Init Film Object");
    EXPECT_FALSE(fs::exists(root / "Save" / "TestInfo"));

    quietly([&] { film->release(); });
    // logDestroyed is static and logs the destroy line apart from release, which is why TestFilm
    // calls both.
    log = capture([] { Film::logDestroyed(); });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, "Destroy Film Object");
}

TEST_F(FilmTest, RunningAverage)
{
    configure("CPU", 3, 2);
    TestFilm film;
    ASSERT_TRUE(initQuietly(*film));

    // Samples 1, 2, 3 average to 2 (per-pixel calls); the restart below goes
    // through the whole-image call.
    for (float value : {1.0f, 2.0f, 3.0f}) {
        // advancePass comes before each pass's samples, so after three passes both counters read 3
        // and inversePassCount is 1/3.
        film->advancePass();
        for (unsigned y = 0; y < 2; ++y)
            for (unsigned x = 0; x < 3; ++x)
                film->accumulate(x, y, x == 0 && y == 1 ? Spectrum4{value, 2 * value, 0.5f * value, 0.25f * value}
                                                        : Spectrum4{value, value, value, value});
    }
    EXPECT_EQ(film->passCounter, 3u);
    EXPECT_EQ(film->totalPasses, 3u);
    EXPECT_EQ(film->inversePassCount, 1.0f / 3.0f);
    EXPECT_EQ(film->accumulation_host[0], (Spectrum4{2, 2, 2, 2}));
    // Index 3 is pixel (0, 1) in row-major order with width 3. The average of {v, 2v, 0.5v, 0.25v}
    // over v = 1, 2, 3 is {2, 4, 1, 0.5}.
    EXPECT_EQ(film->accumulation_host[3], (Spectrum4{2, 4, 1, 0.5f}));
    EXPECT_EQ(film->accumulation_host[5], (Spectrum4{2, 2, 2, 2}));

    // A reset counter restarts the average: the next sample replaces the old
    // content, even a NaN a broken sample left behind.
    film->advancePass();
    // This fourth pass puts a NaN into pixel (1, 0). Setting passCounter to 0 makes the next
    // advancePass start a new average at count 1.
    film->accumulate(1, 0, {std::numeric_limits<float>::quiet_NaN(), 1, 1, 1});
    film->passCounter = 0;
    film->advancePass();
    const std::vector<Spectrum4> samples(6, Spectrum4{5, 5, 5, 5});
    film->accumulateImage(samples.data());
    EXPECT_EQ(film->passCounter, 1u);
    // totalPasses keeps counting across the restart: three passes, the NaN pass and this one make
    // 5, while passCounter is back at 1.
    EXPECT_EQ(film->totalPasses, 5u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(film->accumulation_host[i], (Spectrum4{5, 5, 5, 5})) << i;

    // Out-of-range pixels are ignored on the host path.
    film->accumulate(3, 0, {9, 9, 9, 9});
    // (3, 0) would land on flat index 3, pixel (0, 1), if only the flat index were bounded. Index
    // 3 still holding 5 shows the x check dropped it.
    film->accumulate(0, 2, {9, 9, 9, 9});
    EXPECT_EQ(film->accumulation_host[3], (Spectrum4{5, 5, 5, 5}));
}

TEST(FilmConversion, ExposureCurveAndBytes)
{
    struct Case {
        float radiance, opacity, exposure;
        bool alphaOutput;
        unsigned char colour, alpha;
    };
    // Each case passes 1 / (1 - exposure) as the factor, so 0.75 gives 4 and 0 gives 1. Alpha is
    // 255 unless alphaOutput is set. When it is set, alpha is opacity * 255.99 truncated, so 0.5
    // gives 127.
    const std::vector<Case> cases = {
        {0.0f, 0.0f, 0.75f, false, 0, 255},
        {1.0f, 0.0f, 0.75f, false, 251, 255},  // (1 - e^-4) * 255.99
        {1000.0f, 0.0f, 0.75f, false, 255, 255},
        {1.0f, 0.0f, 0.0f, false, 161, 255},  // (1 - e^-1) * 255.99
        {0.0f, 0.0f, 1.0f, false, 0, 255},    // infinite factor: 0 stays 0 ...
        {1e-3f, 0.0f, 1.0f, false, 255, 255},  // ... anything positive is 255
        {1.0f, 0.5f, 0.75f, true, 251, 127},
        {1.0f, 1.0f, 0.75f, true, 251, 255},
        {1.0f, 0.0f, 0.75f, true, 251, 0},
    };
    for (const Case& c : cases) {
        // The destination starts at 1s, so every byte checked must have been written by
        // convertSample.
        unsigned char rgba[4] = {1, 1, 1, 1};
        Film::convertSample({c.radiance, c.radiance, c.radiance, c.opacity}, 1.0f / (1.0f - c.exposure), c.alphaOutput,
                            rgba);
        EXPECT_EQ(rgba[0], c.colour) << c.radiance << " at " << c.exposure;
        EXPECT_EQ(rgba[2], c.colour);
        EXPECT_EQ(rgba[3], c.alpha) << c.opacity;
    }
}

TEST_F(FilmTest, ConvertOutputIsRowMajor)
{
    configure("CPU", 3, 2);
    // alphaOutput is set so the fourth channel's 0.1 * y reaches the alpha byte instead of a fixed
    // 255.
    preset->film.alphaOutput = true;
    TestFilm film;
    ASSERT_TRUE(initQuietly(*film));
    film->advancePass();
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 3; ++x)
            film->accumulate(x, y, {0.1f * float(x + 3 * y), 0.0f, 1.0f, 0.1f * float(y)});
    film->convertOutput();
    for (unsigned y = 0; y < 2; ++y) {
        for (unsigned x = 0; x < 3; ++x) {
            unsigned char expected[4];
            Film::convertSample({0.1f * float(x + 3 * y), 0.0f, 1.0f, 0.1f * float(y)}, 4.0f, true, expected);
            EXPECT_EQ(0, std::memcmp(film->output_host + 4 * (y * 3 + x), expected, 4)) << x << "," << y;
        }
    }
    // Byte 22 is the blue of pixel 5, which is (2, 1). Its blue of 1.0 gives 251 at factor 4, and
    // its opacity of 0.1 gives alpha 25.
    EXPECT_EQ(film->output_host[4 * 5 + 2], 251);
    EXPECT_EQ(film->output_host[4 * 5 + 3], 25);  // 0.1 * 255.99
}

TEST_F(FilmTest, HostAndDevicePathsAgree)
{
    constexpr unsigned W = 37, H = 21;  // not a multiple of the 16 x 16 blocks
    configure("CPU", W, H);
    TestFilm host;
    ASSERT_TRUE(initQuietly(*host));
    // A CPU film allocates no device buffers at all, including the watermark.
    EXPECT_EQ(host->output_device, nullptr);
    EXPECT_EQ(host->accumulation_device, nullptr);
    EXPECT_EQ(host->watermark_device, nullptr);

    configure("GPU", W, H);
    TestFilm device;
    ASSERT_TRUE(initQuietly(*device));
    ASSERT_NE(device->output_device, nullptr);
    ASSERT_NE(device->accumulation_device, nullptr);

    for (unsigned pass = 1; pass <= 3; ++pass) {
        host->advancePass();
        for (unsigned y = 0; y < H; ++y)
            for (unsigned x = 0; x < W; ++x)
                host->accumulate(x, y, testSample(x, y, pass));
        host->convertOutput();

        device->advancePass();
        // The device film runs the same samples through the kernel and copies its bytes back.
        // These must equal the host's after every pass, so both averages agree at counts 1, 2 and
        // 3.
        ASSERT_TRUE(zdl::launchKernel<FilmTestPass_DEVICE>({W, H}, FilmPassParams{device->view(), pass}).ok());
        ASSERT_TRUE(device->copyOutputToHost());
        EXPECT_EQ(0, std::memcmp(host->output_host, device->output_host, W * H * 4)) << "pass " << pass;
    }
    EXPECT_EQ(host->output_host[0], device->output_host[0]);
}

TEST_F(FilmTest, RandomBufferOrder)
{
    for (const char* deviceName : {"CPU", "GPU"}) {
        configure(deviceName, 5, 3);
        // A seeded film seeds the generator it is given: its first plane starts the seed's sequence.
        preset->film.seeded = true;
        // random.seed(7) would give a different sequence, so matching a replay seeded with 42
        // shows that init reseeded the generator from the preset.
        preset->film.seed = 42;
        random.seed(7);
        TestFilm film;
        ASSERT_TRUE(initQuietly(*film));
        ASSERT_TRUE(film->fillRandomBuffer(random));

        // Column by column: x outer, y inner.
        LibcRandom replay(42);
        std::vector<float> expected(15);
        // The replay draws in the film's order, x outer and y inner, but stores at the row-major
        // index y * 5 + x, so element 1, pixel (1, 0), holds the fourth draw. Keeping 15 bits and
        // dividing by 32768 gives values from 0 to 32767/32768.
        for (unsigned x = 0; x < 5; ++x)
            for (unsigned y = 0; y < 3; ++y)
                expected[y * 5 + x] = float(replay.next() & 0x7FFF) / 32768.0f;
        for (std::size_t i = 0; i < 15; ++i) {
            EXPECT_EQ(film->randomBuffer_host[i], expected[i]) << deviceName << " " << i;
            EXPECT_GE(film->randomBuffer_host[i], 0.0f);
            EXPECT_LT(film->randomBuffer_host[i], 1.0f);
        }
        // Only a GPU film has a device copy of the buffer, and it must hold the same 15 floats.
        if (film->useGpu) {
            std::vector<float> copied(15);
            ASSERT_TRUE(zdl::deviceMemcpy(copied.data(), film->randomBuffer_device, 15 * sizeof(float),
                                          zdl::CopyKind::DeviceToHost)
                            .ok());
            EXPECT_EQ(copied, expected);
        }
    }

    // A film that was constructed but never initialised has no host buffer, so fillRandomBuffer
    // must log that and return false.
    Film* unbuilt = nullptr;
    quietly([&] { unbuilt = new Film(); });
    bool ok = true;
    expectError(capture([&] { ok = unbuilt->fillRandomBuffer(random); }), "randomBuffer_host is nullptr");
    EXPECT_FALSE(ok);
    delete unbuilt;
}

TEST_F(FilmTest, GBuffersOnRequest)
{
    // A 6 x 4 film gives 24 floats per G-buffer plane, and each plane is checked to be zero on
    // both host and device.
    configure("GPU", 6, 4, "gbuffers");
    TestFilm film;
    ASSERT_TRUE(initQuietly(*film));
    EXPECT_EQ(film->filmType, 1);
    EXPECT_TRUE(film->gBuffersEnabled);
    for (int k = 0; k < Film::GBufferPlaneCount; ++k) {
        ASSERT_NE(film->gBuffers_host[k], nullptr) << k;
        ASSERT_NE(film->gBuffers_device[k], nullptr) << k;
        for (int i = 0; i < 24; ++i)
            EXPECT_EQ(film->gBuffers_host[k][i], 0.0f);
        // Each device plane holds W x H floats.
        std::vector<float> copied(24, 1.0f);
        // The destination starts at 1.0, so an all-zero result shows that each device plane was
        // zeroed across its full W x H floats.
        EXPECT_TRUE(zdl::deviceMemcpy(copied.data(), film->gBuffers_device[k], 24 * sizeof(float),
                                      zdl::CopyKind::DeviceToHost)
                        .ok());
        EXPECT_EQ(copied, std::vector<float>(24, 0.0f));
    }
    EXPECT_NE(film->gBufferSpectrum_host, nullptr);
    EXPECT_NE(film->gBufferSpectrum_device, nullptr);

    // Re-initialising the same film as RGB must drop every G-buffer plane and the spectrum buffer
    // made for them.
    configure("GPU", 6, 4, "RGB");
    ASSERT_TRUE(initQuietly(*film));
    EXPECT_EQ(film->filmType, 0);
    EXPECT_FALSE(film->gBuffersEnabled);
    for (int k = 0; k < Film::GBufferPlaneCount; ++k) {
        EXPECT_EQ(film->gBuffers_host[k], nullptr);
        EXPECT_EQ(film->gBuffers_device[k], nullptr);
    }
    EXPECT_EQ(film->gBufferSpectrum_host, nullptr);
}

TEST_F(FilmTest, LargeFilmOutputFitsTheFilm)
{
    // More than 3000 x 3000 pixels, still within the film check.
    constexpr unsigned W = 4096, H = 2200;
    configure("CPU", W, H);
    TestFilm film;
    ASSERT_TRUE(initQuietly(*film));
    // 4096 x 2200 x 4 is 36044800 bytes. Only the last pixel receives a sample.
    EXPECT_EQ(film->outputBytes(), std::size_t(W) * H * 4);
    film->advancePass();
    film->accumulate(W - 1, H - 1, {1, 1, 1, 1});
    film->convertOutput();
    std::vector<unsigned char> copied(film->outputBytes());
    ASSERT_TRUE(film->copyOutput(copied.data()));
    // The last four bytes are pixel (4095, 2199): red 251 from radiance 1 at factor 4, and alpha
    // 255. Eight bytes from the end is the untouched previous pixel's red, which is 0.
    EXPECT_EQ(copied[copied.size() - 4], 251);
    EXPECT_EQ(copied[copied.size() - 1], 255);
    EXPECT_EQ(copied[copied.size() - 8], 0);
}

TEST_F(FilmTest, SaveAndReadBack)
{
    configure("CPU", 7, 5);
    TestFilm film;
    ASSERT_TRUE(initQuietly(*film));
    film->advancePass();
    for (unsigned y = 0; y < 5; ++y)
        for (unsigned x = 0; x < 7; ++x)
            film->accumulate(x, y, {0.05f * float(x), 0.2f * float(y), 0.5f, 1.0f});
    film->convertOutput();

    bool ok = false;
    EXPECT_TRUE(capture([&] { ok = film->saveImage("shot"); }).empty());
    ASSERT_TRUE(ok);
    int w = 0, h = 0, channels = 0;
    // stb_image decodes the PNG separately from the writer, and its bytes must equal output_host,
    // so rows are stored in the film's order with four channels.
    unsigned char* decoded = stbi_load("Save/RenderedImages/shot.png", &w, &h, &channels, 4);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);
    EXPECT_EQ(0, std::memcmp(decoded, film->output_host, 7 * 5 * 4));
    stbi_image_free(decoded);

    std::vector<unsigned char> copied(7 * 5 * 4);
    ASSERT_TRUE(film->copyOutput(copied.data()));
    EXPECT_EQ(0, std::memcmp(copied.data(), film->output_host, copied.size()));

    // A name with a folder that does not exist fails and writes nothing.
    expectError(capture([&] { ok = film->saveImage("sub/shot"); }), "Failed to save png file");
    EXPECT_FALSE(ok);
    // The failed save creates no folder, and the only entry in RenderedImages is shot.png from the
    // first save.
    EXPECT_FALSE(fs::exists("Save/RenderedImages/sub"));
    EXPECT_EQ(std::distance(fs::directory_iterator("Save/RenderedImages"), fs::directory_iterator()), 1);

    expectError(capture([&] { ok = film->copyOutput(nullptr); }), "There is a null pointer present");
    EXPECT_FALSE(ok);
}

TEST_F(FilmTest, Watermark)
{
    configure("GPU", 4, 4);
    TestFilm film;
    ASSERT_TRUE(initQuietly(*film));
    // The watermark has a fixed 250 x 103 size no matter how large the film is; here the film is 4
    // x 4.
    ASSERT_EQ(film->watermarkWidth, 250);
    ASSERT_EQ(film->watermarkHeight, 103);
    ASSERT_NE(film->watermark_host, nullptr);
    ASSERT_NE(film->watermark_device, nullptr);
    EXPECT_TRUE(film->watermarkUseGpu);

    // The mark lies 25 columns and 15 rows in; the margins stay empty.
    float inside = 0.0f, margin = 0.0f;
    // Every value must lie in [0, 1]. The sum inside columns 25 to 224 and rows 15 to 87 must
    // exceed 1000, while the margins sum to exactly zero.
    for (int y = 0; y < 103; ++y) {
        for (int x = 0; x < 250; ++x) {
            const float v = film->watermark_host[y * 250 + x];
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
            (x >= 25 && x < 225 && y >= 15 && y < 88 ? inside : margin) += v;
        }
    }
    EXPECT_GT(inside, 1000.0f);
    EXPECT_EQ(margin, 0.0f);

    std::vector<float> copied(250 * 103);
    ASSERT_TRUE(zdl::deviceMemcpy(copied.data(), film->watermark_device, copied.size() * sizeof(float),
                                  zdl::CopyKind::DeviceToHost)
                    .ok());
    EXPECT_EQ(0, std::memcmp(copied.data(), film->watermark_host, copied.size() * sizeof(float)));

    // Saved through the exposure curve (e = 0.75) as a grey image whose alpha is its grey.
    int w = 0, h = 0, channels = 0;
    unsigned char* png = stbi_load("Save/TestInfo/watermark.png", &w, &h, &channels, 4);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(w, 250);
    EXPECT_EQ(h, 103);
    int full = 0;
    for (int i = 0; i < w * h; ++i) {
        const float v = film->watermark_host[i];
        // The expected byte follows the exposure curve with factor 4 and scale 255.9, so v = 1
        // gives 251. Grey and alpha must both match, and at least one pixel at 251 shows the mark
        // reaches full value.
        const unsigned char expected = static_cast<unsigned char>((1.0 - double(std::exp(-v * 4.0f))) * 255.9);
        ASSERT_EQ(png[4 * i], expected) << i;
        ASSERT_EQ(png[4 * i + 3], expected) << i;
        full += expected == 251;
    }
    EXPECT_GT(full, 0);
    stbi_image_free(png);
}

TEST_F(FilmTest, ReleaseAndReinit)
{
    configure("GPU", 8, 8, "GBuffers");
    TestFilm film;
    ASSERT_TRUE(initQuietly(*film));
    // The old device pointers are kept so that, after the CPU re-init, deviceFree on them fails,
    // showing that init had already freed them.
    void* oldAccumulation = film->accumulation_device;
    void* oldWatermark = film->watermark_device;

    // Switching to the CPU frees the device memory of the earlier init.
    configure("CPU", 8, 8, "GBuffers");
    ASSERT_TRUE(initQuietly(*film));
    EXPECT_EQ(film->accumulation_device, nullptr);
    EXPECT_EQ(film->gBuffers_device[0], nullptr);
    EXPECT_EQ(film->watermark_device, nullptr);
    EXPECT_FALSE(zdl::deviceFree(oldAccumulation).ok()) << "already freed";
    EXPECT_FALSE(zdl::deviceFree(oldWatermark).ok()) << "already freed";

    bool ok = false;
    // release on an initialised film succeeds without a log line and nulls the host buffers. A
    // second release also returns true.
    EXPECT_TRUE(capture([&] { ok = film->release(); }).empty());
    EXPECT_TRUE(ok);
    EXPECT_EQ(film->output_host, nullptr);
    EXPECT_EQ(film->accumulation_host, nullptr);
    EXPECT_EQ(film->randomBuffer_host, nullptr);
    EXPECT_EQ(film->gBuffers_host[24], nullptr);
    EXPECT_EQ(film->watermark_host, nullptr);
    EXPECT_TRUE(film->release());

    // A released film reports instead of copying.
    std::vector<unsigned char> destination(4);
    expectError(capture([&] { ok = film->copyOutput(destination.data()); }), "There is a null pointer present");
    EXPECT_FALSE(ok);
}
