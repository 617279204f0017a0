/*
 * Tests the FilterPreset parameter block and the Filter's working planes mainly through the log
 * lines they emit and the memory they hold. Each logging call runs inside capture, so its lines
 * can be counted and read or thrown away. A FilterPreset logs one line on creation and one on
 * destruction; reset restores defaults without logging, and check reports only the first invalid
 * field. A Filter's init sizes six host planes to the scene's film, plus six device planes when
 * the visualizer device is GPU; release frees both sets and may be called again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Device/DeviceApi.h"
#include "Postprocess/Filter.h"
#include "Postprocess/FilterPreset.h"
#include "Scene/ScenePreset.h"

#include "LogCapture.h"

using namespace ZendralAlgorithm;
using namespace testlog;

TEST(FilterPreset, LifecycleAndReset)
{
    std::unique_ptr<FilterPreset> p;
    // capture runs the lambda and returns the log lines written during it; creation must write
    // exactly one info line from FilterPreset.cpp.
    std::vector<LogLine> log = capture([&] { p = std::make_unique<FilterPreset>(); });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].severity, 'I');
    EXPECT_EQ(log[0].message, "Create FilterPreset Object");
    EXPECT_NE(log[0].file.find("FilterPreset.cpp"), std::string::npos) << log[0].file;

    p->FilterMode = 3;
    p->FilterRadius = 9;
    p->Outlier_K = 4;
    p->OutlierMode = 2;
    // Each value set above differs from its default, so every expectation below shows that reset
    // rewrote that field.
    EXPECT_TRUE(capture([&] { p->reset(); }).empty());
    EXPECT_EQ(p->FilterMode, 0);
    EXPECT_EQ(p->FilterRadius, 1);
    EXPECT_EQ(p->Outlier_K, 1.0f);
    EXPECT_EQ(p->OutlierMode, 0);

    // This is the unique_ptr's reset, which destroys the object, unlike p->reset() above.
    log = capture([&] { p.reset(); });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].severity, 'I');
    EXPECT_EQ(log[0].message, "Destroy FilterPreset Object");
}

TEST(FilterPreset, CheckTable)
{
    // Each case resets the preset, applies change, then expects check to produce error.
    struct Case {
        const char* name;
        std::function<void(FilterPreset&)> change;
        std::string error;  // empty: the check passes
    };
    // K 0.1 passes and 0.09 fails, so the lower bound lies between them; NaN is expected to pass.
    const std::vector<Case> cases = {
        {"defaults", [](FilterPreset&) {}, ""},
        {"negative mode", [](FilterPreset& p) { p.FilterMode = -1; }, "invalid FilterMode in FilterPreset"},
        {"zero radius", [](FilterPreset& p) { p.FilterRadius = 0; }, "invalid FilterRadius in FilterPreset"},
        {"K 0.1", [](FilterPreset& p) { p.Outlier_K = 0.1f; }, ""},
        {"K 0.09", [](FilterPreset& p) { p.Outlier_K = 0.09f; }, "invalid Outlier_K in FilterPreset"},
        {"K NaN", [](FilterPreset& p) { p.Outlier_K = std::numeric_limits<float>::quiet_NaN(); }, ""},
        {"negative outlier mode", [](FilterPreset& p) { p.OutlierMode = -5; }, "invalid OutlierMode in FilterPreset"},
        {"first failure only",
         [](FilterPreset& p) {
             // Both fields are invalid, but only FilterRadius is named, so check stops at the
             // first failing field in its own order.
             p.FilterRadius = -1;
             p.OutlierMode = -1;
         },
         "invalid FilterRadius in FilterPreset"},
    };
    std::unique_ptr<FilterPreset> preset;
    // The creation line is captured only to keep it out of the output; it is not asserted here.
    capture([&] { preset = std::make_unique<FilterPreset>(); });
    for (const Case& c : cases) {
        // Without this reset, one case's change would carry into the next.
        preset->reset();
        c.change(*preset);
        expectCheck([&] { return preset->check(); }, c.error, c.name);
    }
    capture([&] { preset.reset(); });
}

// ---- Filter: the working planes of the post-process filter ----

namespace {

// Parallel vectors indexed 0 to 5: two scalar planes, two colour planes, two colour-alpha planes.
struct FilterPlanes {
    std::vector<void*> host, device;
    std::vector<std::size_t> bytesPerPixel;
};

FilterPlanes planesOf(const Filter& f)
{
    // Bytes per pixel per plane; for a 5 x 3 film a colour plane holds 12 * 15 = 180 bytes.
    return {{f.scalarPlane1_host, f.scalarPlane2_host, f.colourPlane1_host, f.colourPlane2_host,
             f.colourAlphaPlane1_host, f.colourAlphaPlane2_host},
            {f.scalarPlane1_device, f.scalarPlane2_device, f.colourPlane1_device, f.colourPlane2_device,
             f.colourAlphaPlane1_device, f.colourAlphaPlane2_device},
            {4, 4, 12, 12, 16, 16}};
}

}  // namespace

TEST(Filter, LifecycleLines)
{
    std::unique_ptr<ScenePreset> preset;
    // The ScenePreset is built inside capture so its own lines do not reach log.
    capture([&] { preset = std::make_unique<ScenePreset>(); });
    std::unique_ptr<Filter> filter;
    std::vector<LogLine> log = capture([&] { filter = std::make_unique<Filter>(); });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].severity, 'I');
    EXPECT_EQ(log[0].message, "Create Filter Object");
    EXPECT_NE(log[0].file.find("Filter.cpp"), std::string::npos) << log[0].file;
    // Before init, the filter has zero width, no GPU use and no host planes.
    EXPECT_EQ(filter->width, 0u);
    EXPECT_FALSE(filter->useGpu);
    for (void* p : planesOf(*filter).host)
        EXPECT_EQ(p, nullptr);

    preset->film.width = 4;
    preset->film.height = 3;
    bool ok = false;
    log = capture([&] { ok = filter->init(*preset); });
    EXPECT_TRUE(ok);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, "Init Filter Object");

    // release writes nothing itself; the single destroy line comes from the static logDestroyed.
    log = capture([&] {
        ok = filter->release();
        Filter::logDestroyed();
    });
    EXPECT_TRUE(ok);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, "Destroy Filter Object");
    capture([&] { preset.reset(); });
}

TEST(Filter, PlanesFollowTheFilmOfTheDescription)
{
    std::unique_ptr<ScenePreset> preset;
    std::unique_ptr<Filter> filter;
    capture([&] {
        preset = std::make_unique<ScenePreset>();
        filter = std::make_unique<Filter>();
    });
    // The same filter is initialised four times without release, so each init must resize to the
    // new film.
    for (const char* device : {"CPU", "GPU"}) {
        for (auto [w, h] : {std::pair<unsigned, unsigned>{5, 3}, {9, 7}}) {
            preset->visualizer.device = device;
            preset->film.width = w;
            preset->film.height = h;
            bool ok = false;
            capture([&] { ok = filter->init(*preset); });
            ASSERT_TRUE(ok);
            EXPECT_EQ(filter->width, w);
            EXPECT_EQ(filter->height, h);
            EXPECT_EQ(filter->useGpu, device[0] == 'G');

            const FilterPlanes planes = planesOf(*filter);
            for (std::size_t k = 0; k < 6; ++k) {
                ASSERT_NE(planes.host[k], nullptr) << k;
                const std::size_t bytes = planes.bytesPerPixel[k] * w * h;
                // Only the colour planes are checked for zeros; scalar plane contents are not
                // checked.
                if (k >= 2) {  // the colour planes start at zero
                    const auto* p = static_cast<const unsigned char*>(planes.host[k]);
                    EXPECT_EQ(std::count(p, p + bytes, 0), std::ptrdiff_t(bytes)) << k;
                }
                if (!filter->useGpu) {
                    EXPECT_EQ(planes.device[k], nullptr) << "no device memory on the CPU, " << k;
                    continue;
                }
                // Each device plane takes exactly its W x H elements.
                ASSERT_NE(planes.device[k], nullptr) << k;
                std::vector<unsigned char> copy(bytes);
                // Exactly W x H elements copy back and one byte more fails; for a 9 x 7
                // colour-alpha plane that is 1008 bytes passing and 1009 failing.
                EXPECT_TRUE(
                    zdl::deviceMemcpy(copy.data(), planes.device[k], bytes, zdl::CopyKind::DeviceToHost).ok());
                EXPECT_FALSE(
                    zdl::deviceMemcpy(copy.data(), planes.device[k], bytes + 1, zdl::CopyKind::DeviceToHost).ok());
            }
        }
    }

    // Release frees everything; the planes of the last device init are no longer device memory.
    const FilterPlanes before = planesOf(*filter);
    bool ok = false;
    // release writes no log line and returns true.
    EXPECT_TRUE(capture([&] { ok = filter->release(); }).empty());
    EXPECT_TRUE(ok);
    const FilterPlanes after = planesOf(*filter);
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(after.host[k], nullptr);
        EXPECT_EQ(after.device[k], nullptr);
        // The last loop init was GPU at 9 x 7, so these device pointers were live; a second free
        // failing shows release freed them.
        EXPECT_FALSE(zdl::deviceFree(before.device[k]).ok()) << "already freed, " << k;
    }
    // Releasing an already released filter still succeeds.
    EXPECT_TRUE(filter->release());

    // A device init followed by a CPU init leaves no device memory behind.
    preset->visualizer.device = "GPU";
    // The film is still 9 x 7 from the loop.
    capture([&] { filter->init(*preset); });
    void* devicePlane = filter->colourAlphaPlane2_device;
    preset->visualizer.device = "CPU";
    capture([&] { filter->init(*preset); });
    EXPECT_EQ(filter->colourAlphaPlane2_device, nullptr);
    // The CPU init freed the device plane left by the GPU init.
    EXPECT_FALSE(zdl::deviceFree(devicePlane).ok());
    capture([&] {
        filter->release();
        preset.reset();
    });
}
