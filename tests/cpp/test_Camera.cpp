/*
 * Tests the camera and film presets and the Camera built from them, reading their console output
 * through the testlog capture helpers. The preset tests check the single create and destroy log
 * lines and what reset restores. They also run table-driven check() cases, where the order of
 * checks decides which error appears. The Camera tests build a ScenePreset quietly, init a Camera
 * from it and compare generated rays with worked geometry: perspective field of view and aspect,
 * parallel orthographic rays, the untyped fallback, concentric disk sampling for thin lenses, and
 * placement by rotation then translation. Rays are often taken back into camera space through
 * worldToCamera so that placement drops out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Camera/Camera.h"
#include "Camera/CameraPreset.h"
#include "Camera/FilmPreset.h"
#include "Scene/ScenePreset.h"

#include "LogCapture.h"

using namespace ZendralAlgorithm;
using namespace testlog;

namespace {

// Construction and destruction each write exactly one Info line from the class's own source.
template <class Preset>
void expectLifecycleLines(const std::string& className)
{
    // Held outside the lambdas so the created object outlives its capture and can be reset and
    // destroyed under separate captures.
    std::unique_ptr<Preset> preset;
    const std::vector<LogLine> created = capture([&] { preset = std::make_unique<Preset>(); });
    ASSERT_EQ(created.size(), 1u) << className;
    EXPECT_EQ(created[0].severity, 'I');
    EXPECT_EQ(created[0].message, "Create " + className + " Object");
    // Only the ending of the named source file is compared, so any build directory passes.
    EXPECT_TRUE(created[0].file.ends_with(className + ".cpp")) << created[0].file;
    // reset() must stay silent, unlike construction and destruction.
    EXPECT_TRUE(capture([&] { preset->reset(); }).empty()) << className;
    const std::vector<LogLine> destroyed = capture([&] { preset.reset(); });
    ASSERT_EQ(destroyed.size(), 1u) << className;
    EXPECT_EQ(destroyed[0].severity, 'I');
    EXPECT_EQ(destroyed[0].message, "Destroy " + className + " Object");
}

// One row of a check table: a label shown on failure, a change applied to a fresh preset, and the
// exact error expected.
template <class Preset>
struct CheckCase {
    const char* name;
    std::function<void(Preset&)> change;
    std::string error;  // empty: the check passes
};

// Each case starts from a fresh preset; a failing one writes exactly its own error line.
template <class Preset>
void runCheckTable(const std::vector<CheckCase<Preset>>& cases)
{
    for (const CheckCase<Preset>& c : cases) {
        // A fresh preset per case keeps one change from leaking into the next; the lifecycle lines
        // are swallowed so only check()'s output is compared.
        auto preset = makeQuietly<Preset>();
        c.change(*preset);
        expectCheck([&] { return preset->check(); }, c.error, c.name);
        destroyQuietly(preset);
    }
}

// Used by the fov NaN case, which the table expects to pass without an error line.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

TEST(CameraPreset, LifecycleLines)
{
    expectLifecycleLines<CameraPreset>("CameraPreset");
}

TEST(CameraPreset, ResetRestoresDefaults)
{
    auto p = makeQuietly<CameraPreset>();
    p->cameraType = 1;
    p->rotationX = p->rotationY = 10;
    p->position = {1, 2, 3};
    p->exposure = 0.2f;
    p->fov = 90;
    p->orthoScale = 3;
    p->lensRadius = p->focalDistance = p->backgroundLensRadius = 1;
    p->cameraFlag = false;
    // Every field set above differs from its default, so each expectation below shows that reset
    // restored it.
    p->reset();
    EXPECT_EQ(p->cameraType, 0);
    EXPECT_EQ(p->rotationX, 0.0f);
    EXPECT_EQ(p->rotationY, 0.0f);
    EXPECT_EQ(p->position, (std::array<float, 3>{0, 0, -120}));
    EXPECT_EQ(p->exposure, 0.75f);
    EXPECT_EQ(p->fov, 29.0f);
    EXPECT_EQ(p->orthoScale, 1.0f);
    EXPECT_EQ(p->lensRadius, 0.0f);
    EXPECT_EQ(p->focalDistance, 0.0f);
    EXPECT_EQ(p->backgroundLensRadius, 0.0f);
    EXPECT_TRUE(p->cameraFlag);
    destroyQuietly(p);
}

TEST(CameraPreset, CheckTable)
{
    runCheckTable<CameraPreset>({
        {"defaults", [](CameraPreset&) {}, ""},
        {"fov 5", [](CameraPreset& p) { p.fov = 5; }, ""},
        {"fov 170", [](CameraPreset& p) { p.fov = 170; }, ""},
        {"fov 4.99", [](CameraPreset& p) { p.fov = 4.99f; }, "invalid fov in CameraPreset"},
        {"fov 170.01", [](CameraPreset& p) { p.fov = 170.01f; }, "invalid fov in CameraPreset"},
        {"fov NaN", [](CameraPreset& p) { p.fov = kNaN; }, ""},
        {"fov checked for orthographic too",
         [](CameraPreset& p) {
             // Type Orthographic still fails on fov 1, so the fov range of 5 to 170 inclusive is
             // checked whatever the projection.
             p.cameraType = CameraPreset::Orthographic;
             p.fov = 1;
         },
         "invalid fov in CameraPreset"},
        {"fov before exposure",
         [](CameraPreset& p) {
             // Both fields are invalid here, but expectCheck wants exactly one line naming fov, so
             // fov is checked before exposure and only one error is written.
             p.fov = 200;
             p.exposure = 0;
         },
         "invalid fov in CameraPreset"},
        {"exposure 1", [](CameraPreset& p) { p.exposure = 1; }, ""},
        {"exposure 0", [](CameraPreset& p) { p.exposure = 0; }, "invalid exposure in CameraPreset"},
        {"exposure above 1", [](CameraPreset& p) { p.exposure = 1.01f; }, "invalid exposure in CameraPreset"},
        {"negative lens", [](CameraPreset& p) { p.lensRadius = -1; }, "invalid lensRadius in CameraPreset"},
        {"lens without focus", [](CameraPreset& p) { p.lensRadius = 1; }, "invalid focalDistance in CameraPreset"},
        {"lens with focus",
         [](CameraPreset& p) {
             // A positive lens radius needs a focal distance; with the default focalDistance 0 the
             // lens case above fails, with 100 it passes.
             p.lensRadius = 1;
             p.focalDistance = 100;
         },
         ""},
        {"orthographic ignores the lens",
         [](CameraPreset& p) {
             p.cameraType = CameraPreset::Orthographic;
             p.lensRadius = -1;
         },
         ""},
        {"unknown type ignores the lens",
         [](CameraPreset& p) {
             // Type 7 is neither perspective nor orthographic, so its radius-2 lens without a
             // focal distance is not checked.
             p.cameraType = 7;
             p.lensRadius = 2;
         },
         ""},
        {"negative background lens", [](CameraPreset& p) { p.backgroundLensRadius = -0.1f; },
         "invalid backgroundLensRadius in CameraPreset"},
        {"lens before background lens",
         [](CameraPreset& p) {
             // With both radii negative only the lensRadius error appears, so it is checked first.
             p.lensRadius = -1;
             p.backgroundLensRadius = -1;
         },
         "invalid lensRadius in CameraPreset"},
        {"zero ortho scale on a perspective camera", [](CameraPreset& p) { p.orthoScale = 0; },
         "invalid orthoScale in CameraPreset"},
    });
}

TEST(FilmPreset, LifecycleLines)
{
    expectLifecycleLines<FilmPreset>("FilmPreset");
}

TEST(FilmPreset, ResetRestoresDefaults)
{
    auto p = makeQuietly<FilmPreset>();
    p->width = p->height = 7;
    p->alphaOutput = true;
    p->filmFlag = false;
    p->type = "GBuffers";
    p->passLimitEnabled = false;
    p->maxPasses = 3;
    p->kernelValue = 1;
    p->imageKind = 2;
    p->reset();
    EXPECT_EQ(p->width, 1024u);
    EXPECT_EQ(p->height, 768u);
    EXPECT_FALSE(p->alphaOutput);
    EXPECT_TRUE(p->filmFlag);
    EXPECT_EQ(p->type, "RGB");
    EXPECT_TRUE(p->passLimitEnabled);
    EXPECT_EQ(p->maxPasses, 2052);
    EXPECT_EQ(p->kernelValue, 5.0f);
    EXPECT_EQ(p->imageKind, 0);
    destroyQuietly(p);
}

TEST(FilmPreset, CheckTable)
{
    runCheckTable<FilmPreset>({
        {"defaults", [](FilmPreset&) {}, ""},
        {"4096 square", [](FilmPreset& p) { p.width = p.height = 4096; }, ""},
        {"width 4097", [](FilmPreset& p) { p.width = 4097; }, "invalid width or height in FilmPreset"},
        {"height 4097", [](FilmPreset& p) { p.height = 4097; }, "invalid width or height in FilmPreset"},
        {"width 0", [](FilmPreset& p) { p.width = 0; }, ""},
        {"gbuffers in lower case", [](FilmPreset& p) { p.type = "gbuffers"; }, ""},
        {"rgb in lower case", [](FilmPreset& p) { p.type = "rgb"; }, ""},
        {"RGBA", [](FilmPreset& p) { p.type = "RGBA"; }, "invalid type in FilmPreset"},
        {"empty type", [](FilmPreset& p) { p.type = ""; }, "invalid type in FilmPreset"},
        {"size before type",
         [](FilmPreset& p) {
             // Height 5000 fails before the unknown type is looked at. Width 0 passed above, so
             // only the upper bound of 4096 is enforced, and type is compared without regard to
             // case.
             p.height = 5000;
             p.type = "x";
         },
         "invalid width or height in FilmPreset"},
    });
}

// ---------------------------------------------------------------------------
// Camera: projection, placement and primary rays.

namespace {

// A scene description with the given film size, built and destroyed without log output.
struct QuietScene {
    std::unique_ptr<ScenePreset> preset;
    QuietScene(uint64_t width = 1024, uint64_t height = 768)
    {
        preset = makeQuietly<ScenePreset>();
        preset->film.width = width;
        preset->film.height = height;
    }
    ~QuietScene() { destroyQuietly(preset); }
    CameraPreset& camera() { return preset->camera; }
};

// Construction and init lines are swallowed, init must report success, and the Camera is returned
// by value.
Camera initQuietly(const ScenePreset& preset)
{
    Camera camera = quietly([] { return Camera(); });
    EXPECT_TRUE(quietly([&] { return camera.init(preset); }));
    return camera;
}

// The ray in camera space (the camera's own placement undone).
CameraRay cameraSpaceRay(const Camera& camera, float x, float y, float u = 0, float v = 0)
{
    // generateRay gives a world-space ray; worldToCamera undoes rotation and position so
    // directions can be compared with the bare projection.
    return camera.worldToCamera.transformRay(camera.generateRay(x, y, u, v));
}

void expectNear3(const Vector3f& actual, const Vector3f& expected, float tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << actual << " vs " << expected;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << actual << " vs " << expected;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << actual << " vs " << expected;
}

double degrees(double radians)
{
    return radians * 180.0 / 3.14159265358979323846;
}

}  // namespace

TEST(Camera, LifecycleAndInitLines)
{
    std::unique_ptr<Camera> camera;
    std::vector<LogLine> log = capture([&] { camera = std::make_unique<Camera>(); });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].severity, 'I');
    EXPECT_EQ(log[0].message, "Create Camera Object");
    EXPECT_TRUE(log[0].file.ends_with("Camera.cpp")) << log[0].file;
    EXPECT_EQ(camera->cameraType, 0);
    EXPECT_EQ(camera->cameraToWorld, Transform{});
    EXPECT_EQ(camera->cameraToScreen, Transform{});
    EXPECT_EQ(camera->rasterToCamera, Transform{});

    QuietScene scene;
    bool ok = false;
    // init writes its own Init line, separate from the Create line of construction.
    log = capture([&] { ok = camera->init(*scene.preset); });
    EXPECT_TRUE(ok);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, "Init Camera Object");

    // logDestroyed is static and writes the destroy line on its own, without any Camera being
    // destroyed.
    log = capture([] { Camera::logDestroyed(); });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].severity, 'I');
    EXPECT_EQ(log[0].message, "Destroy Camera Object");
    EXPECT_TRUE(log[0].file.ends_with("Camera.cpp")) << log[0].file;
    // Destroying the record itself is silent: the scene writes the line through logDestroyed.
    EXPECT_TRUE(capture([&] { camera.reset(); }).empty());
}

TEST(Camera, InitCopiesThePresetByProjection)
{
    QuietScene scene;
    CameraPreset& p = scene.camera();
    p.exposure = 0.5f;
    p.fov = 40;
    p.orthoScale = 3;
    p.lensRadius = 0.25f;
    p.focalDistance = 80;
    p.backgroundLensRadius = 0.125f;
    p.cameraFlag = false;
    Camera perspective = initQuietly(*scene.preset);
    EXPECT_EQ(perspective.cameraType, 0);
    EXPECT_EQ(perspective.exposure, 0.5f);
    EXPECT_EQ(perspective.fov, 40.0f);
    EXPECT_EQ(perspective.orthoScale, 0.0f);  // only the orthographic camera takes it
    EXPECT_EQ(perspective.lensRadius, 0.25f);
    EXPECT_EQ(perspective.focalDistance, 80.0f);
    EXPECT_EQ(perspective.backgroundLensRadius, 0.125f);
    EXPECT_FALSE(perspective.cameraFlag);

    // Same preset with only the type changed: the orthographic camera takes orthoScale and leaves
    // fov at 0, while both projections copy the lens radius.
    p.cameraType = CameraPreset::Orthographic;
    Camera orthographic = initQuietly(*scene.preset);
    EXPECT_EQ(orthographic.cameraType, 1);
    EXPECT_EQ(orthographic.fov, 0.0f);  // only the perspective camera takes it
    EXPECT_EQ(orthographic.orthoScale, 3.0f);
    EXPECT_EQ(orthographic.lensRadius, 0.25f);
}

TEST(Camera, DefaultPerspectiveRays)
{
    QuietScene scene;
    const Camera camera = initQuietly(*scene.preset);

    // The centre of a 1024 x 768 film looks straight down +z from (0, 0, -120).
    const CameraRay centre = camera.generateRay(512, 384, 0, 0);
    expectNear3(centre.origin, {0, 0, -120}, 0);
    expectNear3(centre.direction, {0, 0, 1}, 1e-5f);
    // Generated rays have tMin 0.0005 and an infinite tMax.
    EXPECT_EQ(centre.tMin, 0.0005f);
    EXPECT_EQ(centre.tMax, std::numeric_limits<float>::infinity());

    // Raster (0, 0) is the upper right of the view, raster (W, H) the lower left.
    const CameraRay corner = camera.generateRay(0, 0, 0, 0);
    // Raster (0, 0) gives positive camera x and y, so raster axes run against camera axes.
    EXPECT_GT(corner.direction.x, 0.0f);
    EXPECT_GT(corner.direction.y, 0.0f);
    const CameraRay opposite = camera.generateRay(1024, 768, 0, 0);
    EXPECT_LT(opposite.direction.x, 0.0f);
    EXPECT_LT(opposite.direction.y, 0.0f);
    // Directions are unit length at the centre and at both corners.
    for (const CameraRay& ray : {centre, corner, opposite})
        EXPECT_NEAR(length(ray.direction), 1.0f, 1e-6f);
}

TEST(Camera, FieldOfViewAndAspect)
{
    struct Case {
        float fov;
        uint64_t width, height;
    };
    for (const Case c : {Case{29, 1024, 768}, Case{5, 1024, 768}, Case{170, 1024, 768}, Case{60, 768, 1024},
                         Case{90, 500, 500}, Case{45, 2048, 128}}) {
        QuietScene scene(c.width, c.height);
        scene.camera().fov = c.fov;
        const Camera camera = initQuietly(*scene.preset);
        const float w = static_cast<float>(c.width), h = static_cast<float>(c.height);
        // The vertical field of view is fov whatever the aspect; the horizontal one grows with it.
        const Vector3f top = cameraSpaceRay(camera, w / 2, 0).direction;
        const Vector3f right = cameraSpaceRay(camera, 0, h / 2).direction;
        const double halfFov = c.fov / 2.0;
        // For fov 29 on 1024 x 768: tan 14.5° ≈ 0.2586, times 4/3 ≈ 0.3448, so the horizontal
        // half-angle is about 19.03°.
        const double halfHorizontal = degrees(std::atan(w / h * std::tan(halfFov * 3.14159265358979323846 / 180)));
        EXPECT_NEAR(degrees(std::atan2(top.y, top.z)), halfFov, 1e-3) << c.fov << " " << c.width << "x" << c.height;
        EXPECT_NEAR(top.x, 0.0f, 1e-6f);
        EXPECT_NEAR(degrees(std::atan2(right.x, right.z)), halfHorizontal, 1e-3)
            << c.fov << " " << c.width << "x" << c.height;
        EXPECT_NEAR(right.y, 0.0f, 1e-6f);
    }
}

TEST(Camera, OrthographicRaysAreParallel)
{
    QuietScene scene(1024, 768);
    scene.camera().cameraType = CameraPreset::Orthographic;
    scene.camera().orthoScale = 2;
    scene.camera().position = {1, 2, 3};
    const Camera camera = initQuietly(*scene.preset);
    const float a = 1024.0f / 768.0f;
    struct Case {
        float x, y;
        Vector3f origin;
    };
    // The window spans [-s a, s a] x [-s, s], raster (0, 0) at its upper right.
    for (const Case c : {Case{512, 384, {0, 0, 0}}, Case{0, 0, {2 * a, 2, 0}}, Case{1024, 768, {-2 * a, -2, 0}},
                         Case{256, 576, {a, -1, 0}}}) {
        // The lens sample (0.3, 0.7) has no effect because lensRadius stays 0. Case (256, 576)
        // lies a quarter width from the right and three quarters down; with s = 2 it gives
        // (s·a·0.5, s·(1 − 2·0.75)) = (a, −1).
        const CameraRay ray = camera.generateRay(c.x, c.y, 0.3f, 0.7f);
        // Origins shift by the position unrotated, and every direction is exactly +z.
        expectNear3(ray.origin, c.origin + Vector3f{1, 2, 3}, 1e-5f);
        EXPECT_EQ(ray.direction, (Vector3f{0, 0, 1}));
        EXPECT_EQ(ray.tMin, 0.0005f);
    }
}

TEST(Camera, UnknownTypeTracesParallelRaysWithoutProjection)
{
    QuietScene scene(200, 100);
    scene.camera().cameraType = 7;
    const Camera camera = initQuietly(*scene.preset);
    // No projection is set for type 7, so cameraToScreen stays the identity.
    EXPECT_EQ(camera.cameraToScreen, Transform{});
    const CameraRay ray = camera.generateRay(0, 0, 0, 0);
    // Raster (0, 0) of a 200 x 100 film lands on the window corner (aspect 2, 1), moved to the
    // default position z −120, and the ray runs along +z as an orthographic one does.
    expectNear3(ray.origin, {2, 1, -120}, 1e-5f);
    EXPECT_EQ(ray.direction, (Vector3f{0, 0, 1}));
}

TEST(Camera, ConcentricDiskMapping)
{
    // Square corners land on the unit circle on the diagonals, where each coordinate is sqrt(0.5).
    const float h = std::sqrt(0.5f);
    struct Case {
        float u, v, x, y;
    };
    for (const Case c : {Case{0.5f, 0.5f, 0, 0}, Case{0, 0, -h, -h}, Case{1, 0.5f, 1, 0}, Case{0, 0.5f, -1, 0},
                         Case{0.5f, 1, 0, 1}, Case{0.5f, 0, 0, -1}, Case{1, 1, h, h}, Case{0.75f, 0.5f, 0.5f, 0}}) {
        // For example, (0.75, 0.5) gives 2u − 1 = 0.5 and 2v − 1 = 0, so the point is (0.5, 0).
        const Vector2<float> p = concentricSampleDisk(c.u, c.v);
        EXPECT_NEAR(p.x, c.x, 1e-6f) << c.u << ", " << c.v;
        EXPECT_NEAR(p.y, c.y, 1e-6f) << c.u << ", " << c.v;
    }
    // The square's rings land on circles of the same radius.
    for (float u = 0; u < 1; u += 0.0625f)
        for (float v = 0; v < 1; v += 0.0625f) {
            const Vector2<float> p = concentricSampleDisk(u, v);
            // The ring is the larger of the two offsets after mapping [0, 1]² onto [−1, 1]²; the
            // mapped point keeps it as its distance from the centre.
            const float ring = std::max(std::fabs(2 * u - 1), std::fabs(2 * v - 1));
            EXPECT_NEAR(std::hypot(p.x, p.y), ring, 1e-6f) << u << ", " << v;
        }
}

TEST(Camera, ThinLensRaysStartOnTheLensAndMeetOnTheFocalPlane)
{
    // Both projections share the thin-lens model: in camera space, origins lie on a lens of radius
    // 2 at z = 0.
    for (int type : {CameraPreset::Perspective, CameraPreset::Orthographic}) {
        QuietScene scene(640, 480);
        scene.camera().cameraType = type;
        const Camera pinhole = initQuietly(*scene.preset);
        scene.camera().lensRadius = 2;
        scene.camera().focalDistance = 50;
        // Same preset with only the lens added, so the pinhole and lens cameras differ in nothing
        // else.
        const Camera lens = initQuietly(*scene.preset);
        for (const Vector2<float> pixel : {Vector2<float>{320, 240}, Vector2<float>{0, 0}, Vector2<float>{600, 17}}) {
            // The pinhole ray's point on the focal plane z = 50.
            const CameraRay reference = cameraSpaceRay(pinhole, pixel.x, pixel.y);
            // Solves origin.z + t·direction.z = 50 for t to find where the pinhole ray crosses the
            // focal plane.
            const Vector3f focus = reference.at((50 - reference.origin.z) / reference.direction.z);
            // The host paths' lens sample (0, 0) is the lens point (-r/sqrt2, -r/sqrt2).
            for (const Vector2<float> sample : {Vector2<float>{0, 0}, Vector2<float>{0.9f, 0.2f}}) {
                const CameraRay ray = cameraSpaceRay(lens, pixel.x, pixel.y, sample.x, sample.y);
                const Vector2<float> disk = concentricSampleDisk(sample.x, sample.y);
                expectNear3(ray.origin, {2 * disk.x, 2 * disk.y, 0}, 1e-4f);
                EXPECT_NEAR(length(ray.direction), 1.0f, 1e-5f);
                // Each lens ray, wherever it starts on the lens, crosses the focal plane at the
                // pinhole ray's point.
                expectNear3(ray.at((50 - ray.origin.z) / ray.direction.z), focus, 1e-3f);
            }
        }
        // cameraSpaceRay's default sample (0, 0) maps to the disk point (−√½, −√½); times radius 2
        // that is (−√2, −√2).
        const CameraRay hostRay = cameraSpaceRay(lens, 10, 10);
        expectNear3(hostRay.origin, {-std::sqrt(2.0f), -std::sqrt(2.0f), 0}, 1e-4f);
        // The lens centre gives the pinhole ray (seen from the lens centre).
        const CameraRay centre = cameraSpaceRay(lens, 320, 240, 0.5f, 0.5f);
        expectNear3(centre.origin, {0, 0, 0}, 1e-4f);
        expectNear3(centre.direction, {0, 0, 1}, 1e-5f);
    }
}

TEST(Camera, PlacementTurnsAboutXThenYThenMoves)
{
    struct Case {
        float rotationX, rotationY;
        Vector3f direction;
    };
    // In case (45, 90), turning 45° about x gives (0, −√½, √½), and 90° about y then turns +z into
    // +x, giving (√½, −√½, 0). In case (90, 90) the ray already points along −y, which the y turn
    // leaves alone.
    for (const Case c : {Case{0, 90, {1, 0, 0}}, Case{90, 0, {0, -1, 0}}, Case{90, 90, {0, -1, 0}},
                         Case{0, -90, {-1, 0, 0}}, Case{45, 90, {std::sqrt(0.5f), -std::sqrt(0.5f), 0}}}) {
        QuietScene scene;
        scene.camera().rotationX = c.rotationX;
        scene.camera().rotationY = c.rotationY;
        scene.camera().position = {5, -6, 7};
        const Camera camera = initQuietly(*scene.preset);
        const CameraRay centre = camera.generateRay(512, 384, 0, 0);
        expectNear3(centre.origin, {5, -6, 7}, 1e-5f);
        expectNear3(centre.direction, c.direction, 1e-5f);
        // The camera position maps back to the camera-space origin.
        expectNear3(camera.worldToCamera.transformPoint({5, -6, 7}), {0, 0, 0}, 1e-5f);
        EXPECT_EQ(camera.worldToCamera.m, camera.cameraToWorld.mInv);
        // Matrices apply right to left, so rotateX acts first, then rotateY, then translate.
        EXPECT_EQ(camera.cameraToWorld.m, multiply(camera.translate.m, multiply(camera.rotateY.m, camera.rotateX.m)));
    }
}
