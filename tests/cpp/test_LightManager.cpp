/*
 * Tests VisLightManager against its log output and the light tables it fills. The fixture builds
 * an empty ScenePreset and a fresh manager with their log lines held back by quietly, and the add
 * helpers append point, quad and directional presets placed by distance and two angles in degrees.
 * Each test then calls init, which copies up to five lights of each kind into fixed tables and
 * sets the mode, flag and device fields. update, called after init, writes only the transformed
 * fields. capture and textsOf record the lines a call writes, so exact log text and order are
 * checked too.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <memory>
#include <string>
#include <vector>

#include "Light/VisLightManager.h"
#include "Scene/ScenePreset.h"
#include "Utility/Transform.h"

#include "LogCapture.h"

using namespace ZendralAlgorithm;
using namespace testlog;

namespace {

using Lines = std::vector<std::string>;

// init writes this line once per call, first of all its lines; kInitPoint follows once per point
// light loaded, while quad and directional lights write no line of their own.
const std::string kInitManager = "Info: Init VisLightManager Object";
const std::string kInitPoint = "Info: Init Vis_PointLight Object";

// Compares each component with its own tolerance, and the streamed axis name shows which one
// failed.
void expectNear(const Vector3f& actual, const Vector3f& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << "x";
    EXPECT_NEAR(actual.y, expected.y, tolerance) << "y";
    EXPECT_NEAR(actual.z, expected.z, tolerance) << "z";
}

// A scene description and a manager, built without echoing their lifecycle lines.
class LightManagerTest : public testing::Test {
protected:
    // visLights.reset() leaves the preset with no lights, which AtMostFiveLightsOfEachKind relies
    // on when it expects the first loaded point to be the first one added.
    void SetUp() override
    {
        quietly([&] {
            preset = std::make_unique<ScenePreset>();
            preset->visLights.reset();
            manager = std::make_unique<VisLightManager>();
        });
    }

    // Destroying inside quietly keeps lifecycle lines from leaking into the test output.
    void TearDown() override
    {
        quietly([&] {
            preset.reset();
            manager.reset();
        });
    }

    // The position follows r·(sinθ cosφ, cosθ, sinθ sinφ) with the angles in degrees, and radiance
    // is color times intensity: distance 3, theta 60, phi 30 puts y at 3·cos 60° = 1.5.
    void addPoint(float distance, float theta, float phi, Spectrum3 color = {1, 1, 1}, float intensity = 1,
                  float parameter = 0)
    {
        quietly([&] {
            Vis_PointLightPreset& p = preset->visLights.pointLights.emplace_back();
            p.color = color;
            p.intensity = intensity;
            p.lightParameter = parameter;
            p.distance = distance;
            p.theta = theta;
            p.phi = phi;
        });
    }

    // Quads use the same spherical placement; the normal is minus the position, so its length is
    // the distance, not one.
    void addQuad(float distance, float theta, float phi, Vector2<float> size = {1, 1}, Spectrum3 color = {1, 1, 1},
                 float intensity = 1)
    {
        quietly([&] {
            Vis_QuadAreaLightPreset& q = preset->visLights.quadAreaLights.emplace_back();
            q.color = color;
            q.intensity = intensity;
            q.size = size;
            q.distance = distance;
            q.theta = theta;
            q.phi = phi;
        });
    }

    // Directional presets have no distance; the direction is the unit vector from the spherical
    // place back to the origin, so theta 0 gives (0, -1, 0).
    void addDirectional(float theta, float phi, Spectrum3 color = {1, 1, 1}, float intensity = 1)
    {
        quietly([&] {
            Vis_DirectionalLightPreset& d = preset->visLights.directionalLights.emplace_back();
            d.color = color;
            d.intensity = intensity;
            d.theta = theta;
            d.phi = phi;
        });
    }

    // Returns the result of init, with the lines it writes held back.
    bool initQuietly()
    {
        return quietly([&] { return manager->init(*preset); });
    }

    // Both objects are owned by the fixture and rebuilt for each test; TearDown drops the preset
    // before the manager.
    std::unique_ptr<ScenePreset> preset;
    std::unique_ptr<VisLightManager> manager;
};

}  // namespace

// Builds a manager by hand to see its single creation line and its zeroed starting state.
TEST(VisLightManager, ConstructionStateAndLifecycleLines)
{
    std::unique_ptr<VisLightManager> m;
    const std::vector<LogLine> created = capture([&] { m = std::make_unique<VisLightManager>(); });
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].text(), "Info: Create VisLightManager Object");
    EXPECT_TRUE(created[0].file.ends_with("VisLightManager.cpp")) << created[0].file;

    EXPECT_EQ(m->pointLightCount, 0);
    EXPECT_EQ(m->directionalLightCount, 0);
    EXPECT_EQ(m->quadLightCount, 0);
    EXPECT_FALSE(m->visLightMode);
    EXPECT_TRUE(m->visLightFlag);
    EXPECT_FALSE(m->onGpu);
    // Each table holds five slots, matching the load limit, and all start at zero.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(m->pointLights[i].position, Vector3f{});
        EXPECT_EQ(m->pointLights[i].transformedPosition, Vector3f{});
        EXPECT_EQ(m->directionalLights[i].radiance, Spectrum3{});
        EXPECT_EQ(m->quadLights[i].transformedAxisV, Vector3f{});
        EXPECT_EQ(m->quadLights[i].distance, 0.0f);
    }

    // The destroy line comes only from this static call.
    EXPECT_EQ(textsOf([] { VisLightManager::logDestroyed(); }), Lines{"Info: Destroy VisLightManager Object"});
    // The record has no destructor of its own: destroying it writes nothing.
    EXPECT_EQ(textsOf([&] { m.reset(); }), Lines{});
}

// The default scene with argument 0 holds one directional light and no point lights, so init
// writes only its own line.
TEST_F(LightManagerTest, DefaultDicomSceneGivesOneDirectionalLight)
{
    ASSERT_TRUE(quietly([&] { return preset->setDefaultScene(0); }));

    bool ok = false;
    const std::vector<LogLine> lines = capture([&] { ok = manager->init(*preset); });
    EXPECT_TRUE(ok);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text(), kInitManager);
    EXPECT_TRUE(lines[0].file.ends_with("VisLightManager.cpp")) << lines[0].file;

    EXPECT_EQ(manager->pointLightCount, 0);
    EXPECT_EQ(manager->quadLightCount, 0);
    ASSERT_EQ(manager->directionalLightCount, 1);
    const Vis_DirectionalLight& d = manager->directionalLights[0];
    // The expected values are exact; the direction is only checked to three decimals and for unit
    // length.
    EXPECT_EQ(d.radiance, (Spectrum3{5, 5, 5}));
    expectNear(d.direction, {-0.156f, -0.070f, 0.985f}, 1e-3f);
    EXPECT_NEAR(length(d.direction), 1.0f, 1e-6f);
    // Transformed fields wait for the first pass.
    EXPECT_EQ(d.transformedDirection, Vector3f{});
    // This scene's device setting leads init to set onGpu.
    EXPECT_TRUE(manager->onGpu);
    EXPECT_FALSE(manager->visLightMode);
    EXPECT_TRUE(manager->visLightFlag);
}

// Each case reruns init on the same manager, showing that init rewrites mode, flag and device on
// every call instead of keeping older values.
TEST_F(LightManagerTest, ModeFlagAndDeviceTable)
{
    struct Case {
        std::int32_t mode, flag;
        const char* device;
        bool expectMode, expectFlag, expectGpu;
    };
    // Mode and flag are true only for the value 1 (0, 2 and -1 give false); the device matches
    // "GPU" without regard to case, but a trailing space is enough to make onGpu false.
    const Case cases[] = {
        {0, 1, "GPU", false, true, true},  {1, 0, "gpu", true, false, true},
        {2, 2, "CPU", false, false, false}, {-1, 1, "cpu", false, true, false},
        {1, 1, "GPU ", true, true, false},
    };
    for (const Case& c : cases) {
        preset->visLights.visLightMode = c.mode;
        preset->visLights.visLightFlag = c.flag;
        preset->visualizer.device = c.device;
        ASSERT_TRUE(initQuietly());
        EXPECT_EQ(manager->visLightMode, c.expectMode) << c.mode;
        EXPECT_EQ(manager->visLightFlag, c.expectFlag) << c.flag;
        EXPECT_EQ(manager->onGpu, c.expectGpu) << c.device;
    }
}

// Seven points, six quads and six directionals overflow every table, so each kind writes one
// warning and loads only its first five.
TEST_F(LightManagerTest, AtMostFiveLightsOfEachKind)
{
    for (int i = 0; i < 7; ++i)
        addPoint(1.0f + i, 90, 0);
    for (int i = 0; i < 6; ++i)
        addQuad(1.0f + i, 90, 0);
    for (int i = 0; i < 6; ++i)
        addDirectional(10.0f * (i + 1), 0);

    bool ok = false;
    const Lines lines = textsOf([&] { ok = manager->init(*preset); });
    EXPECT_TRUE(ok);
    // The order shows loading runs by kind: points with their warning and five init lines, then
    // the quad warning, then the directional warning.
    const Lines expected = {
        kInitManager,
        "Warning: The number of vis point lights in the preset file is greater than the maximum supported number "
        "of vis point lights, so only the first 5 are loaded.",
        kInitPoint, kInitPoint, kInitPoint, kInitPoint, kInitPoint,
        "Warning: The number of vis quad area lights in the preset file is greater than the maximum supported "
        "number of vis quad area lights, so only the first 5 are loaded.",
        "Warning: The number of vis directional lights in the preset file is greater than the maximum supported "
        "number of vis directional lights, so only the first 5 are loaded.",
    };
    EXPECT_EQ(lines, expected);

    EXPECT_EQ(manager->pointLightCount, 5);
    EXPECT_EQ(manager->quadLightCount, 5);
    EXPECT_EQ(manager->directionalLightCount, 5);
    // The first five presets, in order; the rest are dropped.
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(manager->pointLights[i].position.x, 1.0f + i, 1e-5f);
        EXPECT_EQ(manager->quadLights[i].distance, 1.0f + i);
        // Directional i was added at theta 10·(i+1), so y = −cos θ confirms the order is kept.
        EXPECT_NEAR(manager->directionalLights[i].direction.y, -cosf(10.0f * (i + 1) * 3.1415925f / 180.0f), 1e-7f);
    }

    // Exactly five of each loads without a warning; a later, smaller scene shrinks the counts.
    quietly([&] {
        preset->visLights.pointLights.resize(5);
        preset->visLights.quadAreaLights.resize(1);
        preset->visLights.directionalLights.clear();
    });
    const Lines again = textsOf([&] { ok = manager->init(*preset); });
    EXPECT_TRUE(ok);
    // No quad or directional line appears because neither kind is over the limit and neither logs
    // per light.
    EXPECT_EQ(again, (Lines{kInitManager, kInitPoint, kInitPoint, kInitPoint, kInitPoint, kInitPoint}));
    // Counts are replaced, not added to: the quads drop from five to one and the directionals to
    // zero.
    EXPECT_EQ(manager->pointLightCount, 5);
    EXPECT_EQ(manager->quadLightCount, 1);
    EXPECT_EQ(manager->directionalLightCount, 0);
}

TEST_F(LightManagerTest, PointAndDirectionalPlacement)
{
    // Color (1, 0.5, 0.25) at intensity 4 gives radiance (4, 2, 1); lightParameter is copied as
    // is.
    addPoint(2, 90, 0, {1.0f, 0.5f, 0.25f}, 4, 7.5f);
    addPoint(3, 60, 30);
    addPoint(1.5f, 180, 45);
    addDirectional(90, 90, {0.5f, 1, 2}, 2);
    addDirectional(0, 123);
    ASSERT_TRUE(initQuietly());
    ASSERT_EQ(manager->pointLightCount, 3);

    const Vis_PointLight& a = manager->pointLights[0];
    EXPECT_EQ(a.radiance, (Spectrum3{4, 2, 1}));
    EXPECT_EQ(a.lightParameter, 7.5f);
    EXPECT_EQ(a.position.x, 2.0f);
    EXPECT_EQ(a.position.z, 0.0f);
    // 90 degrees in single precision lands just below pi/2, so the light sits a hair above the plane.
    EXPECT_GT(a.position.y, 1.0e-7f);
    EXPECT_LT(a.position.y, 2.0e-7f);

    // Theta 60° and phi 30° in radians, so the expected x and z follow the same spherical formula
    // with distance 3.
    expectNear(manager->pointLights[1].position, {3 * sinf(1.0471976f) * cosf(0.5235988f), 1.5f,
                                                  3 * sinf(1.0471976f) * sinf(0.5235988f)});
    // Theta 180 puts the light straight below the origin; phi no longer matters.
    expectNear(manager->pointLights[2].position, {0, -1.5f, 0});

    ASSERT_EQ(manager->directionalLightCount, 2);
    // Color (0.5, 1, 2) times intensity 2.
    EXPECT_EQ(manager->directionalLights[0].radiance, (Spectrum3{1, 2, 4}));
    // The direction is the way the light travels: from its place towards the origin.
    expectNear(manager->directionalLights[0].direction, {0, 0, -1});
    expectNear(manager->directionalLights[1].direction, {0, -1, 0});
}

TEST_F(LightManagerTest, QuadPlacementAndFrame)
{
    // At theta 90, phi 0 the quad sits on +x facing the origin, with axisU (0, 0, −1) and axisV =
    // normal × axisU = (0, −1, 0).
    addQuad(1, 90, 0, {2, 3}, {1, 1, 1}, 6);
    // Theta 0 puts this quad straight above the origin, where any phi gives the same place.
    addQuad(4, 0, 77);
    addQuad(2.5f, 50, 200);
    ASSERT_TRUE(initQuietly());
    ASSERT_EQ(manager->quadLightCount, 3);

    const Vis_QuadAreaLight& side = manager->quadLights[0];
    expectNear(side.position, {1, 0, 0});
    expectNear(side.normal, {-1, 0, 0});
    expectNear(side.axisU, {0, 0, -1});
    expectNear(side.axisV, {0, -1, 0});
    EXPECT_EQ(side.size, (Vector2<float>{2, 3}));
    EXPECT_EQ(side.distance, 1.0f);
    EXPECT_EQ(side.radiance, (Spectrum3{6, 6, 6}));

    // Straight above the origin there is no horizontal axis: both axes are zero, not NaN.
    const Vis_QuadAreaLight& top = manager->quadLights[1];
    expectNear(top.normal, {0, -4, 0});
    EXPECT_EQ(top.axisU, Vector3f{});
    EXPECT_EQ(top.axisV, Vector3f{});

    // Elsewhere the normal (length r, towards the origin) and the unit axes form a right-handed frame.
    const Vis_QuadAreaLight& q = manager->quadLights[2];
    // Distance 2.5 at theta 50, phi 200 checks the general frame.
    EXPECT_NEAR(length(q.normal), 2.5f, 1e-5f);
    expectNear(q.normal, -q.position);
    EXPECT_NEAR(length(q.axisU), 1.0f, 1e-6f);
    EXPECT_NEAR(length(q.axisV), 1.0f, 1e-6f);
    EXPECT_NEAR(dot(q.axisU, q.normal), 0.0f, 1e-5f);
    EXPECT_NEAR(dot(q.axisV, q.normal), 0.0f, 1e-5f);
    EXPECT_NEAR(dot(q.axisU, q.axisV), 0.0f, 1e-6f);
    // axisU is horizontal, with no y component.
    EXPECT_EQ(q.axisU.y, 0.0f);
    // normal has length 2.5 and axisU is a unit vector at right angles to it, so their cross
    // product has length 2.5; scaling by 1/2.5 must give the unit axisV.
    expectNear(cross(q.normal, q.axisU) * (1.0f / 2.5f), q.axisV);
    // Transformed fields wait for update.
    EXPECT_EQ(q.transformedPosition, Vector3f{});
    EXPECT_EQ(q.transformedNormal, Vector3f{});
}

TEST_F(LightManagerTest, UpdateMovesLoadedLightsIntoTheVolumeFrame)
{
    addPoint(2, 90, 0);
    addPoint(1, 30, 60);
    addQuad(1, 90, 0);
    addDirectional(90, 0);
    ASSERT_TRUE(initQuietly());
    // A copy taken before any update, used at the end to show update left the loaded fields alone.
    const VisLightManager loaded = *manager;

    // Identity: every vector lands unchanged in its transformed field.
    manager->update(Transform{});
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(manager->pointLights[i].transformedPosition, manager->pointLights[i].position);
    EXPECT_EQ(manager->directionalLights[0].transformedDirection, manager->directionalLights[0].direction);
    // q is a reference into the live table, so the later checks read each update's new result.
    const Vis_QuadAreaLight& q = manager->quadLights[0];
    EXPECT_EQ(q.transformedPosition, q.position);
    EXPECT_EQ(q.transformedNormal, q.normal);
    EXPECT_EQ(q.transformedAxisU, q.axisU);
    EXPECT_EQ(q.transformedAxisV, q.axisV);

    // A translation moves positions only.
    const Vector3f shift{1, -2, 3};
    // Normals, axes and directions are transformed as vectors, so a translation leaves them as
    // they were.
    manager->update(Translate(shift));
    expectNear(manager->pointLights[0].transformedPosition, manager->pointLights[0].position + shift);
    expectNear(q.transformedPosition, q.position + shift);
    EXPECT_EQ(q.transformedNormal, q.normal);
    EXPECT_EQ(q.transformedAxisU, q.axisU);
    EXPECT_EQ(q.transformedAxisV, q.axisV);
    EXPECT_EQ(manager->directionalLights[0].transformedDirection, manager->directionalLights[0].direction);
    // Table slots past the counts are not touched.
    EXPECT_EQ(manager->pointLights[2].transformedPosition, Vector3f{});
    EXPECT_EQ(manager->quadLights[1].transformedPosition, Vector3f{});
    EXPECT_EQ(manager->directionalLights[1].transformedDirection, Vector3f{});

    // A volume turned 90 degrees about y: its localToVolume undoes the turn, so a light
    // on +x appears on +z in the volume's frame and turning it back gives the light.
    const Transform turn = RotateY(90);
    manager->update(inverse(turn));
    // Point 0 at (2, 0, 0) lands at (0, 0, 2); the directional (−1, 0, 0) and the quad normal turn
    // the same way to (0, 0, −1).
    expectNear(manager->pointLights[0].transformedPosition, {0, 0, 2});
    expectNear(manager->directionalLights[0].transformedDirection, {0, 0, -1});
    expectNear(q.transformedNormal, {0, 0, -1});
    expectNear(q.transformedAxisU, {1, 0, 0});
    expectNear(turn.transformPoint(manager->pointLights[1].transformedPosition), manager->pointLights[1].position);

    // A homogeneous row other than (0, 0, 0, 1) divides points, never directions.
    Matrix4x4 halving;
    // On an otherwise default matrix this makes w equal 2 for points, so point 0 at (2, 0, 0)
    // comes out at (1, 0, 0).
    halving.m[3][3] = 2.0f;
    manager->update(Transform::fromMatrix(halving));
    expectNear(manager->pointLights[0].transformedPosition, manager->pointLights[0].position * 0.5f);
    EXPECT_EQ(q.transformedNormal, q.normal);

    // update never changes the loaded lights themselves.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(manager->pointLights[i].position, loaded.pointLights[i].position);
    // Only the transformed fields were written; the loaded ones match the copy taken after init.
    EXPECT_EQ(q.normal, loaded.quadLights[0].normal);
    EXPECT_EQ(manager->directionalLights[0].direction, loaded.directionalLights[0].direction);
}
