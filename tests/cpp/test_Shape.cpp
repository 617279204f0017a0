#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Shape/MedicalMeshDataPresetGroup.h"
#include "Shape/SphereSetPreset.h"

#include "LogCapture.h"

using namespace ZendralAlgorithm;
using namespace testlog;

namespace {

using Lines = std::vector<std::string>;

using Vec3 = std::array<float, 3>;

}  // namespace

TEST(MedicalMeshDataPresetGroup, DefaultsAfterReset)
{
    MedicalMeshDataPresetGroup group;
    group.instances.resize(2);
    group.meshes.resize(3);
    group.aggregateIndex = 4;
    group.groupFlag = true;
    group.renderingMeshEdgeMode = "OnlyEdge";
    group.groupColor = {0.0f, 0.0f, 0.0f};
    group.reset();
    EXPECT_TRUE(group.instances.empty());
    EXPECT_TRUE(group.meshes.empty());
    EXPECT_EQ(group.aggregateIndex, 0);
    EXPECT_FALSE(group.groupFlag);
    EXPECT_EQ(group.renderingMeshEdgeMode, "OnlyMesh");
    EXPECT_EQ(group.groupColor, (Spectrum3{1.0f, 1.0f, 1.0f}));

    MedicalMeshDataPreset mesh;
    EXPECT_EQ(mesh.pathType, PathType::Absolute);
    EXPECT_EQ(mesh.scale, (Vec3{1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(mesh.translation, (Vec3{0.0f, 0.0f, 0.0f}));
    mesh.filePath = "liver.obj";
    mesh.scale = {2.0f, 2.0f, 2.0f};
    mesh.reset();
    EXPECT_EQ(mesh.filePath, "");
    EXPECT_EQ(mesh.scale, (Vec3{1.0f, 1.0f, 1.0f}));
}

TEST(MedicalMeshDataPresetGroup, CheckTable)
{
    const std::string noneType = "pathType cannot be none";
    const std::string badMode = "Invalid renderingMeshEdgeMode in MedicalMeshDataPresetGroup";
    const auto meshWith = [](PathType type) {
        MedicalMeshDataPreset mesh;
        mesh.pathType = type;
        return mesh;
    };
    struct Case {
        const char* what;
        std::function<void(MedicalMeshDataPresetGroup&)> set;
        bool ok;
        Lines lines;
    } cases[] = {
        {"defaults", [](auto&) {}, true, {}},
        {"lower-case mode", [](auto& g) { g.renderingMeshEdgeMode = "meshandedge"; }, true, {}},
        {"upper-case mode", [](auto& g) { g.renderingMeshEdgeMode = "ONLYEDGE"; }, true, {}},
        {"partial mode name", [](auto& g) { g.renderingMeshEdgeMode = "Mesh"; }, false, {badMode}},
        {"empty mode name", [](auto& g) { g.renderingMeshEdgeMode = ""; }, false, {badMode}},
        {"path types other than none",
         [&](auto& g) {
             g.meshes = {meshWith(PathType::Relative), meshWith(PathType::Absolute), meshWith(PathType::Resources)};
         },
         true, {}},
        {"two meshes without path type, one line",
         [&](auto& g) {
             g.meshes = {meshWith(PathType::Absolute), meshWith(PathType::None), meshWith(PathType::None)};
         },
         false, {noneType}},
        {"both problems reported",
         [&](auto& g) {
             g.meshes = {meshWith(PathType::None)};
             g.renderingMeshEdgeMode = "Edges";
         },
         false, {noneType, badMode}},
        {"instances are not checked", [](auto& g) { g.instances.resize(3, MeshInstancePreset{{1e9f, 0, 0}, -720.0f}); },
         true, {}},
    };
    for (const Case& c : cases) {
        MedicalMeshDataPresetGroup group;
        c.set(group);
        bool ok = !c.ok;
        EXPECT_EQ(errorsOf([&] { ok = group.check(); }), c.lines) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;
    }
}

TEST(MedicalMeshDataPresetGroup, EdgeModeValue)
{
    struct Case {
        const char* mode;
        int value;
    } cases[] = {{"OnlyMesh", 0}, {"onlyedge", 1}, {"MESHANDEDGE", 2}, {"MeshAndEdge ", 0}, {"Mesh", 0}, {"", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(edgeModeValue(c.mode), c.value) << c.mode;
}

TEST(SphereSetPreset, DefaultsAfterReset)
{
    SphereSetPreset set;
    set.translation = {1.0f, 2.0f, 3.0f};
    set.rotationX = 30.0f;
    set.spheres.resize(2);
    set.randomSpheres.resize(1);
    set.aggregateIndex = 7;
    set.setFlag = true;
    set.reset();
    EXPECT_EQ(set.translation, (Vec3{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(set.rotationX, 0.0f);
    EXPECT_EQ(set.rotationY, 0.0f);
    EXPECT_TRUE(set.spheres.empty());
    EXPECT_TRUE(set.randomSpheres.empty());
    EXPECT_EQ(set.aggregateIndex, 0u);
    EXPECT_FALSE(set.setFlag);

    SpherePreset sphere;
    EXPECT_EQ(sphere.center, (Vec3{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(sphere.radius, 1.0f);

    RandomSpherePreset random;
    random.count = 5;
    random.radiusMax = 3.0f;
    random.materialName = "m";
    random.reset();
    EXPECT_EQ(random.count, 0u);
    EXPECT_EQ(random.radiusMin, 0.0f);
    EXPECT_EQ(random.radiusMax, 0.0f);
    EXPECT_EQ(random.materialName, "");
    EXPECT_TRUE(random.check());  // a default preset is valid
}

TEST(SphereSetPreset, RandomSphereCheckTable)
{
    const std::string radius = "The range definition of radius is incorrect";
    const std::string bound = "The range definition of centerBound is incorrect";
    const std::string count = "The count can not exceed 10000";
    struct Case {
        const char* what;
        std::function<void(RandomSpherePreset&)> set;
        bool ok;
        Lines lines;
    } cases[] = {
        {"equal radii, full count", [](auto& r) { r.radiusMin = r.radiusMax = 0.5f; r.count = 10000; }, true, {}},
        {"flat centre box", [](auto& r) { r.centerBoundMin = r.centerBoundMax = {1.0f, 2.0f, 3.0f}; }, true, {}},
        {"count 10001", [](auto& r) { r.count = 10001; }, false, {count}},
        {"negative minimum radius first",
         [](auto& r) {
             r.radiusMin = -0.1f;
             r.centerBoundMin = {1.0f, 0.0f, 0.0f};
             r.count = 20000;
         },
         false, {radius}},
        {"inverted radius range", [](auto& r) { r.radiusMin = 2.0f; r.radiusMax = 1.0f; }, false, {radius}},
        {"negative maximum radius", [](auto& r) { r.radiusMax = -1.0f; }, false, {radius}},
        {"inverted x", [](auto& r) { r.centerBoundMin[0] = 1.5f; r.count = 20000; }, false, {bound}},
        {"inverted z", [](auto& r) { r.centerBoundMax[2] = -0.5f; }, false, {bound}},
    };
    for (const Case& c : cases) {
        RandomSpherePreset random;
        random.radiusMax = 1.0f;
        random.centerBoundMax = {1.0f, 1.0f, 1.0f};
        c.set(random);
        bool ok = !c.ok;
        EXPECT_EQ(errorsOf([&] { ok = random.check(); }), c.lines) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;

        // A set answers as its random presets do.
        SphereSetPreset set;
        set.randomSpheres = {RandomSpherePreset{}, random};
        EXPECT_EQ(errorsOf([&] { ok = set.check(); }), c.lines) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;
    }
}

TEST(SphereSetPreset, CheckStopsAtTheFirstBadPresetAndIgnoresExplicitSpheres)
{
    SphereSetPreset set;
    set.spheres.resize(2);
    set.spheres[0].radius = -5.0f;  // explicit spheres are not checked
    EXPECT_EQ(errorsOf([&] { EXPECT_TRUE(set.check()); }), Lines{});

    set.randomSpheres.resize(3);
    set.randomSpheres[1].count = 10001;
    set.randomSpheres[2].radiusMin = -1.0f;
    bool ok = true;
    EXPECT_EQ(errorsOf([&] { ok = set.check(); }), Lines{"The count can not exceed 10000"});
    EXPECT_FALSE(ok);
}
