/*
 * These tests cover the shape code: preset reset and validation, BVH construction and nearest-hit
 * traversal, sphere and triangle intersection with surface filters, and random sphere generation.
 * They also cover mesh file loading through several formats and an external importer whose binary
 * replies are decoded, and the manager that turns presets into trees in volume coordinates. Log
 * output is captured through the LogCapture helpers, so most checks compare exact log lines.
 * Random fixtures use fixed-seed generators so that any failure repeats. Mesh tests build a fresh
 * temporary directory of model files per test, and it is removed when the fixture is destroyed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Device/Kernel.h"
#include "Shape/BVHTree.h"
#include "Shape/MedicalMeshDataPresetGroup.h"
#include "Shape/MeshFile.h"
#include "Shape/MeshReply.h"
#include "Shape/RandomSpheres.h"
#include "Shape/SphereSetPreset.h"
#include "Shape/SurfaceDataManager.h"

#include "LogCapture.h"
#include "Utility/Sanitizers.h"

using namespace ZendralAlgorithm;
using namespace testlog;

namespace {

using Lines = std::vector<std::string>;

using Vec3 = std::array<float, 3>;

}  // namespace

// Every field is first moved off its default, so the expectations prove that reset() acts. Two of
// the defaults are not zero: the edge mode resets to "OnlyMesh" and the colour to white.
TEST(MedicalMeshDataPresetGroup, DefaultsAfterReset)
{
    MedicalMeshDataPresetGroup group;
    group.instances.resize(2);
    group.meshes.resize(3);
    group.aggregateIndex = 4;
    group.groupFlag = true;
    group.renderingMeshEdgeMode = "OnlyEdge";
    // Black differs from the white default, so the reset of the colour is observable.
    group.groupColor = {0.0f, 0.0f, 0.0f};
    group.reset();
    EXPECT_TRUE(group.instances.empty());
    EXPECT_TRUE(group.meshes.empty());
    EXPECT_EQ(group.aggregateIndex, 0);
    EXPECT_FALSE(group.groupFlag);
    EXPECT_EQ(group.renderingMeshEdgeMode, "OnlyMesh");
    EXPECT_EQ(group.groupColor, (Spectrum3{1.0f, 1.0f, 1.0f}));

    // A fresh mesh preset starts with an Absolute path type, unit scale and zero translation;
    // reset() empties filePath and restores the unit scale.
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

// Each case starts from a default group, applies its setter and expects both check()'s result and
// the exact error lines. The mode name is matched without regard to case, but only as a whole
// name. Instance values are never examined.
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
             // None is the only path type that check() rejects.
             g.meshes = {meshWith(PathType::Relative), meshWith(PathType::Absolute), meshWith(PathType::Resources)};
         },
         true, {}},
        {"two meshes without path type, one line",
         [&](auto& g) {
             // Two meshes without a path type still give a single line, so the path-type problem
             // is reported once per group, not once per mesh.
             g.meshes = {meshWith(PathType::Absolute), meshWith(PathType::None), meshWith(PathType::None)};
         },
         false, {noneType}},
        {"both problems reported",
         [&](auto& g) {
             // With both problems present, the path-type line comes before the mode line.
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
        // ok starts as the opposite of the expected result, so the case fails if check() is never
        // called or its result never reaches ok.
        bool ok = !c.ok;
        // The error lines captured while check() runs must equal the case's list exactly, in
        // order.
        EXPECT_EQ(errorsOf([&] { ok = group.check(); }), c.lines) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;
    }
}

// Names map to 0, 1 and 2 without regard to case. A trailing space, a partial name or an empty
// string does not match and yields 0, the same value as OnlyMesh.
TEST(MedicalMeshDataPresetGroup, EdgeModeValue)
{
    struct Case {
        const char* mode;
        int value;
    } cases[] = {{"OnlyMesh", 0}, {"onlyedge", 1}, {"MESHANDEDGE", 2}, {"MeshAndEdge ", 0}, {"Mesh", 0}, {"", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(edgeModeValue(c.mode), c.value) << c.mode;
}

// The set is moved off every default before reset(), including both rotation angles and the sphere
// lists.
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

    // A default random preset has count 0, both radii 0 and equal centre bounds, and these pass
    // every rule of check().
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

// Only the first broken rule is reported: the radius range, then the centre box, then the count.
// Each case starts from a baseline that passes.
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
             // The centre box is inverted and the count is too high as well, yet only the radius
             // line is expected, which shows that radius is checked first.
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
        // The baseline is radius 0..1 and a unit centre box; the case's setter then damages one
        // part of it.
        random.radiusMax = 1.0f;
        random.centerBoundMax = {1.0f, 1.0f, 1.0f};
        c.set(random);
        // ok starts opposite to the expected result, so an unassigned result cannot pass.
        bool ok = !c.ok;
        EXPECT_EQ(errorsOf([&] { ok = random.check(); }), c.lines) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;

        // A set answers as its random presets do.
        SphereSetPreset set;
        // A valid default preset comes first, so the set has to reach the second one; identical
        // lines show that the set adds no line of its own.
        set.randomSpheres = {RandomSpherePreset{}, random};
        EXPECT_EQ(errorsOf([&] { ok = set.check(); }), c.lines) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;
    }
}

// Explicit spheres are not validated, even with a negative radius. Among the random presets, the
// first failing one ends the check.
TEST(SphereSetPreset, CheckStopsAtTheFirstBadPresetAndIgnoresExplicitSpheres)
{
    SphereSetPreset set;
    set.spheres.resize(2);
    set.spheres[0].radius = -5.0f;  // explicit spheres are not checked
    EXPECT_EQ(errorsOf([&] { EXPECT_TRUE(set.check()); }), Lines{});

    set.randomSpheres.resize(3);
    set.randomSpheres[1].count = 10001;
    // This preset's radius error would add a second line if checking went on past preset 1.
    set.randomSpheres[2].radiusMin = -1.0f;
    bool ok = true;
    EXPECT_EQ(errorsOf([&] { ok = set.check(); }), Lines{"The count can not exceed 10000"});
    EXPECT_FALSE(ok);
}

// ---- Primitives, trees and model files ----


namespace {

// Every primitive's material index is its place in the input: it names the primitive after
// the tree has reordered them.
std::vector<Triangle> triangleSoup(std::mt19937& rng, int count, float spread, float size)
{
    // Each triangle gets a centre in the cube [-spread, spread]³, and each corner is offset from
    // it by up to size on every axis.
    std::uniform_real_distribution<float> position(-spread, spread), offset(-size, size);
    std::vector<Triangle> soup(count);
    for (int i = 0; i < count; ++i) {
        Triangle& t = soup[i];
        t.materialIndex = i;
        const Vector3f c{position(rng), position(rng), position(rng)};
        t.p0 = c + Vector3f{offset(rng), offset(rng), offset(rng)};
        t.p1 = c + Vector3f{offset(rng), offset(rng), offset(rng)};
        t.p2 = c + Vector3f{offset(rng), offset(rng), offset(rng)};
        // The three vertex normals differ, so the normal reported for a hit depends on where the
        // triangle is struck, and the normal comparison also checks the hit position inside the
        // face.
        t.normal0 = {1, 0, 0};
        t.normal1 = {0, 1, 0};
        t.normal2 = {0, 0, 1};
    }
    return soup;
}

// Sphere i gets material index i, a centre in [-spread, spread]³ and a radius between 0.05 and
// 0.6.
std::vector<Sphere> sphereCloud(std::mt19937& rng, int count, float spread)
{
    std::uniform_real_distribution<float> position(-spread, spread), radius(0.05f, 0.6f);
    std::vector<Sphere> cloud(count);
    for (int i = 0; i < count; ++i)
        cloud[i] = {i, {position(rng), position(rng), position(rng)}, radius(rng)};
    return cloud;
}

Ray randomRay(std::mt19937& rng, float spread)
{
    // Origins reach 1.5 times the spread, so some rays start outside the cloud and some inside it.
    std::uniform_real_distribution<float> position(-1.5f * spread, 1.5f * spread), unit(-1.0f, 1.0f);
    Ray ray;
    ray.origin = {position(rng), position(rng), position(rng)};
    // Some rays run along an axis: the slab test's infinite reciprocals.
    const int kind = static_cast<int>(rng() % 8);
    ray.direction = kind == 0 ? Vector3f{0.0f, 0.0f, unit(rng) < 0 ? -1.0f : 1.0f}
                              : normalize(Vector3f{unit(rng), unit(rng), unit(rng)});
    // tMin excludes hits at the origin itself. tMax starts far away and is narrowed by each
    // accepted hit, as the inside-sphere test shows.
    ray.tMin = 0.001f;
    ray.tMax = kRayFar;
    return ray;
}

// Holds the result of one nearest-hit search. t is the narrowed tMax, and primitive is the
// material index, which names the input primitive even after the tree has reordered them.
struct Nearest {
    bool hit = false;
    float t = 0.0f;
    int primitive = -1;
    Vector3f normal;
};

// Each intersect call narrows the ray's tMax and overwrites hit only when it finds something
// closer. After the loop, hit and tMax therefore describe the nearest primitive, whatever the
// input order. The ray is a copy, so the caller's ray is unchanged.
template <class P>
Nearest bruteForce(const std::vector<P>& primitives, Ray ray)
{
    Nearest n;
    SurfaceHit hit;
    for (const P& p : primitives) {
        bool found;
        if constexpr (std::is_same_v<P, Triangle>)
            found = intersectTriangle(p, ray, hit, OpaqueSurfaces{}, false);
        else
            found = intersectSphere(p, ray, hit, OpaqueSurfaces{}, false);
        // found only reports a closer hit for this primitive, so the flags are OR-ed together
        // across the loop.
        n.hit = n.hit || found;
    }
    if (n.hit)
        n = {true, ray.tMax, hit.materialIndex, hit.normal};
    return n;
}

// Reports the tree's answer in the same shape as bruteForce, so the two can be compared field by
// field.
Nearest throughTree(const BVHTree& tree, Ray ray)
{
    SurfaceHit hit;
    Nearest n;
    if (tree.intersect(ray, hit, OpaqueSurfaces{}, false))
        n = {true, ray.tMax, hit.materialIndex, hit.normal};
    return n;
}

// Builds a host-only tree and checks random rays against the brute-force loop with exact equality,
// not a tolerance. ASSERT stops at the first differing ray and names it.
template <class P>
void expectSameNearestHits(const std::vector<P>& primitives, int rays, std::mt19937& rng, float spread)
{
    BVHTree tree;
    // quietly hands back build's result, so a failed build ends the helper before any ray is
    // traced.
    ASSERT_TRUE(quietly([&] { return tree.build(primitives, false); }));
    int hits = 0;
    for (int i = 0; i < rays; ++i) {
        const Ray ray = randomRay(rng, spread);
        const Nearest expected = bruteForce(primitives, ray);
        const Nearest got = throughTree(tree, ray);
        ASSERT_EQ(got.hit, expected.hit) << "ray " << i;
        if (!expected.hit)
            continue;
        ++hits;
        ASSERT_EQ(got.t, expected.t) << "ray " << i;
        ASSERT_EQ(got.primitive, expected.primitive) << "ray " << i;
        ASSERT_EQ(got.normal, expected.normal) << "ray " << i;
    }
    // The fixture is only a test if many rays meet something and many miss.
    EXPECT_GT(hits, rays / 10);
    EXPECT_GT(rays - hits, rays / 10);
}

}  // namespace

TEST(BVHTree, NearestHitMatchesBruteForce)
{
    // The seed is fixed, and one generator is shared by all three fixtures, so each fixture's rays
    // depend on the draws made before it.
    std::mt19937 rng(7);
    // Small, long and overlapping triangles; spheres of mixed sizes.
    expectSameNearestHits(triangleSoup(rng, 2000, 10.0f, 0.8f), 40000, rng, 10.0f);
    // Triangles up to 6 units across in a 5-unit cloud give large, heavily overlapping boxes.
    expectSameNearestHits(triangleSoup(rng, 300, 5.0f, 6.0f), 20000, rng, 5.0f);
    expectSameNearestHits(sphereCloud(rng, 1500, 10.0f), 40000, rng, 10.0f);
}

// The same rays are traced with 1, 2 and 4 host threads, and every distance must match exactly.
// Each pixel writes only its own slot, so any difference would come from traversal.
TEST(BVHTree, TraversalDoesNotDependOnThreadCount)
{
    std::mt19937 rng(11);
    BVHTree tree;
    ASSERT_TRUE(quietly([&] { return tree.build(triangleSoup(rng, 3000, 10.0f, 0.8f), false); }));
    std::vector<Ray> rays(64 * 64);
    for (Ray& r : rays)
        r = randomRay(rng, 10.0f);
    const auto trace = [&](unsigned threads) {
        zdl::setHostThreadCount(threads);
        // Slots start at -1, so a pixel the block loop never visits stands out.
        std::vector<float> t(rays.size(), -1.0f);
        zdl::forEachPixelInBlocks({64, 64}, [&](unsigned x, unsigned y) {
            t[y * 64 + x] = throughTree(tree, rays[y * 64 + x]).t;
        });
        return t;
    };
    const std::vector<float> one = trace(1);
    EXPECT_EQ(trace(2), one);
    EXPECT_EQ(trace(4), one);
    // The count is set back to 0 here, so later tests do not run with the 4 threads left from the
    // last trace.
    zdl::setHostThreadCount(0);
}

TEST(BVHTree, BuildShapesAndLines)
{
    // One primitive: one leaf.
    {
        BVHTree tree;
        Lines lines;
        bool ok = false;
        // messagesOf keeps every log line, so the exact build log of a single-leaf tree can be
        // compared.
        lines = messagesOf([&] { ok = tree.build(std::vector<Sphere>{Sphere{}}, false); });
        ASSERT_TRUE(ok);
        EXPECT_EQ(tree.nodeCount, 1);
        EXPECT_EQ(lines, (Lines{"Create 1 BVHNodes", "totalNodes=[1]", "Node has primitives count:[1]",
                                "Now, 0 BVHNodes lefts", "Error bounds count:[0]", "Successfully constructed BVH tree!"}));
        EXPECT_EQ(tree.primitiveKind, PrimitiveKind_Sphere);
        // Building with false leaves the nodes and spheres without device copies.
        EXPECT_EQ(tree.nodes.device, nullptr);
        EXPECT_EQ(tree.spheres.device, nullptr);
    }
    // Three centroids along x: the root splits on x at mid = 1.
    {
        BVHTree tree;
        // Centres lie at x 0, 4 and 2. The linear layout is depth-first: the root, its first child
        // leaf, then an interior node with two leaves, 5 nodes in all.
        std::vector<Sphere> s{{0, {0, 0, 0}, 0.1f}, {1, {4, 0, 0}, 0.1f}, {2, {2, 0, 0}, 0.1f}};
        ASSERT_TRUE(quietly([&] { return tree.build(s, false); }));
        ASSERT_EQ(tree.nodeCount, 5);
        const LinearBVHNode* n = tree.nodes.host;
        EXPECT_EQ(n[0].axis, 0);
        EXPECT_EQ(n[0].primitiveCount, 0);
        EXPECT_EQ(n[1].primitiveCount, 1);  // first child: the lowest centroid
        EXPECT_EQ(tree.spheres.host[n[1].offset].materialIndex, 0);
        // An interior node's offset is the index of its second child; here that is node 2, because
        // the first child is the single leaf at node 1.
        EXPECT_EQ(n[0].offset, 2);  // second child: two primitives below it
        EXPECT_EQ(n[2].primitiveCount, 0);
        // A sphere tree leaves the triangle array empty.
        EXPECT_EQ(tree.triangles.host, nullptr);
    }
    // Coinciding centroids: one leaf, whose box differs from its first primitive's.
    {
        BVHTree tree;
        // Equal centroids cannot be separated, so both spheres share one leaf. Its box covers the
        // 2.0 radius, and the log is expected to count one bound.
        std::vector<Sphere> s{{0, {1, 1, 1}, 0.5f}, {1, {1, 1, 1}, 2.0f}};
        Lines lines = messagesOf([&] { EXPECT_TRUE(tree.build(s, false)); });
        EXPECT_EQ(tree.nodeCount, 1);
        EXPECT_EQ(tree.nodes.host[0].primitiveCount, 2);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Error bounds count:[1]"), lines.end());
    }
    // Equal x and y extents above the z extent: axis 1.
    {
        // Ties go to the later axis: equal x and y give axis 1, and a cube gives axis 2.
        Bounds3 b{{0, 0, 0}, {2, 2, 1}};
        EXPECT_EQ(longestAxis(b), 1);
        EXPECT_EQ(longestAxis(Bounds3{{0, 0, 0}, {3, 2, 1}}), 0);
        EXPECT_EQ(longestAxis(Bounds3{{0, 0, 0}, {1, 1, 1}}), 2);
    }
    // Nothing to build.
    {
        BVHTree tree;
        // An empty input is refused with a single error line.
        EXPECT_EQ(errorsOf([&] { EXPECT_FALSE(tree.build(std::vector<Triangle>{}, false)); }),
                  Lines{"Primitive array is an empty array"});
    }
    // On the device path the nodes and primitives get device copies.
    {
        BVHTree tree;
        // Passing true builds device copies of both the nodes and the spheres.
        ASSERT_TRUE(quietly([&] { return tree.build(std::vector<Sphere>{Sphere{}, Sphere{0, {3, 0, 0}, 1}}, true); }));
        EXPECT_NE(tree.nodes.device, nullptr);
        EXPECT_NE(tree.spheres.device, nullptr);
    }
}

TEST(ShapeIntersection, SpheresAndTriangles)
{
    SurfaceHit hit;
    const Sphere sphere{3, {0, 0, 0}, 1.0f};
    // From inside: the far side.
    Ray inside{{0, 0, 0}, {0, 0, 1}, 0.001f, kRayFar};
    ASSERT_TRUE(intersectSphere(sphere, inside, hit, OpaqueSurfaces{}, false));
    // A successful intersection narrows tMax to the hit distance.
    EXPECT_FLOAT_EQ(inside.tMax, 1.0f);
    EXPECT_EQ(hit.materialIndex, 3);
    // Behind the origin: missed.
    Ray behind{{0, 0, 5}, {0, 0, 1}, 0.001f, kRayFar};
    EXPECT_FALSE(intersectSphere(sphere, behind, hit, OpaqueSurfaces{}, false));

    Triangle tri;
    tri.p0 = {0, 0, 0};
    tri.p1 = {1, 0, 0};
    tri.p2 = {0, 1, 0};
    tri.normal0 = {0, 0, 1};
    tri.normal1 = {1, 0, 0};
    tri.normal2 = {0, 1, 0};
    // Only uv0 is set, so at p0 the reported uv is exactly uv0 and the normal is exactly normal0.
    tri.uv0 = {0.25f, 0.75f};
    // At p0: its normal and uv; on an edge: still a hit.
    Ray atVertex{{0, 0, 1}, {0, 0, -1}, 0.001f, kRayFar};
    ASSERT_TRUE(intersectTriangle(tri, atVertex, hit, OpaqueSurfaces{}, false));
    EXPECT_EQ(hit.normal, (Vector3f{0, 0, 1}));
    EXPECT_EQ(hit.u, 0.25f);
    EXPECT_EQ(hit.v, 0.75f);
    // The point (0.5, 0) lies on the edge from p0 to p1, and edge points count as inside.
    Ray onEdge{{0.5f, 0, 1}, {0, 0, -1}, 0.001f, kRayFar};
    EXPECT_TRUE(intersectTriangle(tri, onEdge, hit, OpaqueSurfaces{}, false));
    // Here x + y = 1.2 exceeds the hypotenuse x + y = 1, so the ray passes beside the triangle.
    Ray outside{{0.6f, 0.6f, 1}, {0, 0, -1}, 0.001f, kRayFar};
    EXPECT_FALSE(intersectTriangle(tri, outside, hit, OpaqueSurfaces{}, false));

    // An alpha of 0 cuts the surface away; shadowless surfaces are skipped by shadow rays only.
    struct Cut {
        bool castsNoShadow(int) const { return true; }
        float alpha(int, float, float) const { return 0.0f; }
    };
    struct Shadowless {
        bool castsNoShadow(int) const { return true; }
        float alpha(int, float, float) const { return 1.0f; }
    };
    Ray r1{{0, 0, -5}, {0, 0, 1}, 0.001f, kRayFar};
    // An alpha of 0 removes the surface even for an ordinary ray.
    EXPECT_FALSE(intersectSphere(sphere, r1, hit, Cut{}, false));
    // A copy of r1, so each Shadowless call below starts from the same untouched ray.
    Ray r2 = r1;
    EXPECT_FALSE(intersectSphere(sphere, r2, hit, Shadowless{}, true));
    // The shadowless surface is skipped only when the ray is a shadow ray; an ordinary ray still
    // hits it.
    EXPECT_TRUE(intersectSphere(sphere, r2, hit, Shadowless{}, false));
}

TEST(RandomSpheres, DrawsInTheBoxAndRange)
{
    RandomSpherePreset preset;
    preset.count = 500;
    preset.radiusMin = 0.5f;
    preset.radiusMax = 1.5f;
    // The centre box x range -1..1, moved by the translation of 10, must land in 9..11; the equal
    // z bounds fix every z at 3.
    preset.centerBoundMin = {-1, 2, 3};
    preset.centerBoundMax = {1, 4, 3};
    preset.translation = {10, 0, 0};
    std::vector<Sphere> spheres;
    LibcRandom random;
    // The 2 passed here becomes every sphere's material index.
    generateRandomSpheres(preset, 2, random, spheres);
    ASSERT_EQ(spheres.size(), 500u);
    for (const Sphere& s : spheres) {
        EXPECT_EQ(s.materialIndex, 2);
        EXPECT_GE(s.center.x, 9.0f);
        EXPECT_LE(s.center.x, 11.0f);
        EXPECT_GE(s.center.y, 2.0f);
        EXPECT_LE(s.center.y, 4.0f);
        EXPECT_EQ(s.center.z, 3.0f);  // equal bounds: one value
        EXPECT_GE(s.radius, 0.5f);
        EXPECT_LE(s.radius, 1.5f);
    }
}

namespace {

// One square (two triangles, or a quad face where the format has them) in the formats
// segmentation tools export.
struct MeshFiles {
    std::filesystem::path dir;

    MeshFiles()
    {
        dir = std::filesystem::temp_directory_path() / ("zendral_meshes_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // OBJ indices count from one; the single quad face has to be split into two triangles.
        write("square.obj", "v 0 0 0\nv 2 0 0\nv 2 3 0\nv 0 3 0\nf 1 2 3 4\n");
        // The PLY face is the same quad, given as a list of four vertex indices.
        write("square.ply",
              "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
              "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n2 0 0\n2 3 0\n0 3 0\n"
              "4 0 1 2 3\n");
        // STL stores the square as two triangles already; both facets begin at (0, 0, 0).
        write("square.stl",
              "solid square\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 2 0 0\nvertex 2 3 0\nendloop\n"
              "endfacet\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 2 3 0\nvertex 0 3 0\nendloop\n"
              "endfacet\nendsolid square\n");
        // glTF with its buffer inline: four positions and six indices.
        const float positions[12] = {0, 0, 0, 2, 0, 0, 2, 3, 0, 0, 3, 0};
        const unsigned short indices[6] = {0, 1, 2, 0, 2, 3};
        std::string bytes(reinterpret_cast<const char*>(positions), sizeof(positions));
        bytes.append(reinterpret_cast<const char*>(indices), sizeof(indices));
        const std::string gltf =
            R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],)"
            R"("nodes":[{"mesh":0,"translation":[100,0,0]}],)"
            R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
            R"("buffers":[{"byteLength":60,"uri":"data:application/octet-stream;base64,)" +
            base64(bytes) +
            R"("}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},)"
            R"({"buffer":0,"byteOffset":48,"byteLength":12}],)"
            R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3",)"
            R"("min":[0,0,0],"max":[2,3,0]},{"bufferView":1,"componentType":5123,"count":6,"type":"SCALAR"}]})";
        write("square.gltf", gltf);
        // The face uses vertices 2 and 3, which were never defined, and a line of plain text
        // follows.
        write("broken.obj", "v 0 0 0\nf 1 2 3\nthis is not a model\n");
        // The header declares a vast vertex count but gives no vertex data.
        write("broken.ply", "ply\nformat ascii 1.0\nelement vertex 99999999999\n");
    }
    ~MeshFiles() { std::filesystem::remove_all(dir); }

    void write(const std::string& name, const std::string& text) const
    {
        // Binary mode writes the text byte for byte, with no newline translation on any platform.
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Encodes the input as standard base64. Bytes are pushed into value, and a character is
    // emitted for each complete 6-bit group, taken from the top of the pending bits. Only the low
    // bits of value are read, so the high bits lost to shifting do not matter. For the 60-byte
    // glTF buffer: 480 bits give 80 characters, and since 80 is a multiple of 4 no '=' is added.
    static std::string base64(const std::string& in)
    {
        static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        unsigned value = 0;
        int bits = -6;
        for (unsigned char c : in) {
            value = (value << 8) + c;
            bits += 8;
            while (bits >= 0) {
                out.push_back(table[(value >> bits) & 0x3F]);
                bits -= 6;
            }
        }
        // When 2 or 4 bits are left over, they are shifted up and zero-filled to make one last
        // character.
        if (bits > -6)
            out.push_back(table[((value << 8) >> (bits + 8)) & 0x3F]);
        while (out.size() % 4)
            out.push_back('=');
        return out;
    }
};

// A triangle's corners as a sorted list, so that formats may start a face anywhere.
std::vector<std::array<float, 3>> cornersOf(const std::vector<Triangle>& triangles)
{
    std::vector<std::array<float, 3>> corners;
    for (const Triangle& t : triangles)
        for (const Vector3f& p : {t.p0, t.p1, t.p2})
            corners.push_back({p.x, p.y, p.z});
    std::sort(corners.begin(), corners.end());
    return corners;
}

}  // namespace

// All four files must yield two triangles with material index 5, zero texture coordinates and a
// normal along ±z. The log line reads the same for every format.
TEST(MeshFile, EveryFormatGivesTheSameTriangles)
{
    const MeshFiles files;
    std::vector<std::array<float, 3>> reference;
    for (const char* name : {"square.obj", "square.ply", "square.stl", "square.gltf"}) {
        std::vector<Triangle> triangles;
        Lines lines;
        bool ok = false;
        lines = messagesOf([&] { ok = loadMeshFile(files.path(name), triangles, Transform(), 5); });
        ASSERT_TRUE(ok) << name;
        EXPECT_EQ(lines, Lines{"faceCount in obj: [2]"}) << name;  // a quad face becomes two triangles
        ASSERT_EQ(triangles.size(), 2u) << name;
        for (const Triangle& t : triangles) {
            EXPECT_EQ(t.materialIndex, 5);
            EXPECT_EQ(t.uv0, (Vector2<float>{0, 0}));  // no texture coordinates
            EXPECT_NEAR(std::fabs(t.normal0.z), 1.0f, 1e-5f) << name;
        }
        // The glTF node's translation is not applied: only the caller's transform is.
        if (reference.empty())
            reference = cornersOf(triangles);
        else
            EXPECT_EQ(cornersOf(triangles), reference) << name;
    }
    // The caller's transform places the vertices.
    std::vector<Triangle> moved;
    // Translate(1, 2, 3) moves the corner (0, 0, 0) to (1, 2, 3); it is still the smallest corner,
    // so it sorts first.
    quietly([&] { return loadMeshFile(files.path("square.obj"), moved, Translate(1, 2, 3), 0); });
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(cornersOf(moved)[0], (std::array<float, 3>{1, 2, 3}));
}

// There are 2002 faces in all: 2000 with the same corners (through vertices 1–3 and 5–7), one
// other triangle and one with reversed winding. Duplicates are matched by coordinates and winding,
// so 3 triangles remain.
TEST(MeshFile, ARepeatedTriangleIsKeptOnce)
{
    const MeshFiles files;
    std::string obj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 0\nv 1 0 0\nv 1 1 0\n";
    for (int i = 0; i < 1000; ++i)
        obj += "f 1 2 3\nf 5 6 7\n";  // the same corners, by other vertices too
    obj += "f 1 3 4\nf 3 2 1\n";          // another triangle, and the first one turned over
    files.write("repeated.obj", obj);
    std::vector<Triangle> triangles;
    ASSERT_TRUE(quietly([&] { return loadMeshFile(files.path("repeated.obj"), triangles, Transform(), 0); }));
    EXPECT_EQ(triangles.size(), 3u);
}

// Each bad or missing file must fail with exactly one non-empty error line.
TEST(MeshFile, BrokenFilesGiveOneErrorLine)
{
    const MeshFiles files;
    for (const char* name : {"broken.obj", "broken.ply", "missing.stl"}) {
        std::vector<Triangle> triangles;
        bool ok = true;
        const auto lines = capture([&] { ok = loadMeshFile(files.path(name), triangles, Transform(), 0); });
        EXPECT_FALSE(ok) << name;
        const Lines errors = messages(lines, 'E');
        ASSERT_EQ(errors.size(), 1u) << name;
        EXPECT_FALSE(errors[0].empty());
    }
    // A FIFO would keep the importer waiting until its time limit: refused before it starts.
    ASSERT_EQ(mkfifo(files.path("waiting.ply").c_str(), 0600), 0);
    std::vector<Triangle> triangles;
    EXPECT_EQ(readMeshFile(files.path("waiting.ply"), triangles, Transform(), 0), "is a FIFO, not a regular file");
    EXPECT_EQ(readMeshFile(files.path("missing.stl"), triangles, Transform(), 0), "does not exist");
}

namespace {

// A reply as the reader writes it, with its counts free to lie.
std::vector<std::uint8_t> rawReply(std::uint32_t kind, std::uint64_t a, std::uint64_t b, const std::string& payload)
{
    std::vector<std::uint8_t> out(kMeshReplyMagic, kMeshReplyMagic + sizeof(kMeshReplyMagic));
    const auto put = [&](const void* p, std::size_t n) {
        out.insert(out.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
    };
    put(&kind, sizeof kind);
    put(&a, sizeof a);
    put(&b, sizeof b);
    put(payload.data(), payload.size());
    return out;
}

// Three vertices and one triangle; edit lets a case damage it.
std::vector<std::uint8_t> triangleReply(const std::function<void(MeshArrays&)>& edit = {})
{
    MeshArrays mesh;
    mesh.vertices = {0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 1, 1, 0, 0, 3, 0, 0, 0, 1, 0, 1};
    mesh.triangles = {0, 1, 2};
    if (edit)
        edit(mesh);
    return encodeMeshReply(mesh);
}

}  // namespace

TEST(MeshReply, DecoderTakesOnlyWhatAddsUp)
{
    const std::vector<std::uint8_t> good = triangleReply();
    const DecodedMeshReply decoded = decodeMeshReply(good.data(), good.size(), kMaxMeshTriangles);
    ASSERT_EQ(decoded.kind, DecodedMeshReply::Mesh);
    EXPECT_EQ(decoded.mesh.vertexCount(), 3u);
    EXPECT_EQ(decoded.mesh.triangles, (std::vector<std::uint32_t>{0, 1, 2}));

    std::vector<std::uint8_t> extra = good;
    extra.push_back(0);
    std::vector<std::uint8_t> badMagic = good;
    // Changing one byte of the magic is reported in the same way as a reply with no bytes at all.
    badMagic[7] = '2';
    const std::uint64_t huge = std::uint64_t(1) << 61;  // times 32 bytes wraps to 0
    const float nan = std::nanf("");
    // For kind 1, the first count is the length of the refusal text: "bad\nthing" is 9 bytes, and
    // its newline comes back as a space. A count of 3 against 9 bytes is a mismatch. Even a
    // consistent 5000 bytes is rejected as too long.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        DecodedMeshReply::Kind kind;
        std::string reason;
    } cases[] = {
        {"empty", {}, DecodedMeshReply::Damaged, "the importer's reply has no header"},
        {"another version", badMagic, DecodedMeshReply::Damaged, "the importer's reply has no header"},
        {"cut short", std::vector<std::uint8_t>(good.begin(), good.end() - 1), DecodedMeshReply::Damaged,
         "the importer's reply does not match its counts"},
        {"a byte more", extra, DecodedMeshReply::Damaged, "the importer's reply does not match its counts"},
        {"counts that wrap", rawReply(0, huge, huge, ""), DecodedMeshReply::Damaged,
         "the importer's reply does not match its counts"},
        {"unknown kind", rawReply(7, 0, 0, ""), DecodedMeshReply::Damaged, "the importer's reply is of an unknown kind"},
        {"index past the vertices", triangleReply([](MeshArrays& m) { m.triangles[2] = 3; }),
         DecodedMeshReply::Damaged, "the importer's reply has a vertex index past its vertex count"},
        {"position not a number", triangleReply([&](MeshArrays& m) { m.vertices[9] = nan; }),
         DecodedMeshReply::Refusal, "holds a vertex position that is not a finite number"},
        {"refusal", rawReply(1, 9, 0, "bad\nthing"), DecodedMeshReply::Refusal, "bad thing"},
        {"refusal longer than said", rawReply(1, 3, 0, "bad thing"), DecodedMeshReply::Damaged,
         "the importer's reply does not match its counts"},
        {"refusal too long", rawReply(1, 5000, 0, std::string(5000, 'x')), DecodedMeshReply::Damaged,
         "the importer's reply does not match its counts"},
    };
    for (const auto& c : cases) {
        const DecodedMeshReply reply = decodeMeshReply(c.bytes.data(), c.bytes.size(), kMaxMeshTriangles);
        EXPECT_EQ(reply.kind, c.kind) << c.name;
        EXPECT_EQ(reply.reason, c.reason) << c.name;
    }
    // The cap is the caller's.
    EXPECT_EQ(decodeMeshReply(good.data(), good.size(), 0).reason, "has more than 0 triangles");
    // A degenerate face's normal may be NaN: it becomes 0, the face stays.
    const std::vector<std::uint8_t> nanNormal = triangleReply([&](MeshArrays& m) { m.vertices[3] = nan; });
    // Only the NaN is set to 0; the reply is still decoded as a mesh.
    const DecodedMeshReply fixed = decodeMeshReply(nanNormal.data(), nanNormal.size(), kMaxMeshTriangles);
    ASSERT_EQ(fixed.kind, DecodedMeshReply::Mesh);
    EXPECT_EQ(fixed.mesh.vertices[3], 0.0f);
}

// Readers that fail the ways Assimp does, as shell scripts.
TEST(MeshFile, AFailingReaderIsOneLine)
{
    const MeshFiles files;
    // The script is made readable, writable and executable for its owner only, so that it can be
    // started as the importer.
    const auto script = [&](const std::string& name, const std::string& body) {
        files.write(name, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(files.path(name), std::filesystem::perms::owner_all);
        return files.path(name);
    };
    const struct {
        const char* name;
        MeshReader reader;
        std::string line;
    } cases[] = {
        {"crash", {script("crash.sh", "kill -SEGV $$"), 30, 4096}, "could not be read: the importer stopped with signal 11"},
        {"hang", {script("hang.sh", "exec sleep 30"), 0.5, 4096}, "could not be read: the importer took longer than 0.5 s"},
        {"flood", {script("flood.sh", "exec cat /dev/zero"), 30, 1}, "could not be read: the importer needed more than 1 MiB"},
        {"out of memory", {script("oom.sh", "exit 3"), 30, 64}, "could not be read: the importer needed more than 64 MiB"},
        {"garbage", {script("garbage.sh", "echo hello"), 30, 4096}, "could not be read: the importer's reply has no header"},
        {"missing", {files.path("nowhere"), 30, 4096},
         "could not be read: the importer " + files.path("nowhere") + " cannot be started: No such file or directory"},
    };
    for (const auto& c : cases) {
        std::vector<Triangle> triangles;
        // Every failure must return its one line and leave the triangle list empty.
        EXPECT_EQ(readMeshFile(files.path("square.obj"), triangles, Transform(), 0, c.reader), c.line) << c.name;
        EXPECT_TRUE(triangles.empty()) << c.name;
    }
    // The real reader under a memory limit it cannot start in (under AddressSanitizer the reader
    // sets no memory limit: the sanitizer's shadow memory would exceed any).
    MeshReader starved = defaultMeshReader();
    starved.mebibytes = 1;
    std::vector<Triangle> triangles;
    const std::string starvedLine = readMeshFile(files.path("square.obj"), triangles, Transform(), 0, starved);
    // The starved reader runs in every build, but its line is compared only when the build does
    // not use AddressSanitizer.
    if (!kBuiltWithAddressSanitizer)
        EXPECT_EQ(starvedLine, "could not be read: the importer needed more than 1 MiB");

    // The log line names the file; the importer's refusals keep their colon.
    EXPECT_EQ(meshFileError("a.ply", "could not be read: the importer stopped with signal 6"),
              "mesh file a.ply could not be read: the importer stopped with signal 6");
    EXPECT_EQ(meshFileError("a.ply", "holds no triangle"), "mesh file a.ply: holds no triangle");
}

TEST(SurfaceDataManager, GroupsBecomeTreesInVolumeCoordinates)
{
    const MeshFiles files;
    std::vector<MedicalMeshDataPresetGroup> groups(1);
    groups[0].meshes.resize(1);
    groups[0].meshes[0].materialName = "skin";
    std::vector<SphereSetPreset> sets(1);
    sets[0].spheres.resize(1);
    sets[0].spheres[0].materialName = "bone";
    SurfaceSources sources;
    sources.meshGroups = &groups;
    sources.sphereSets = &sets;
    // Material indices follow this list, so "skin" becomes index 1 and "bone" index 0.
    sources.materialNames = {"bone", "skin"};
    sources.meshPaths = {{files.path("square.obj")}};
    // Patient millimetres to volume coordinates at Scale 0.1.
    sources.patientToVolume = Scaling(0.1f, 0.1f, 0.1f) * Translate(-10, -20, -30);
    SurfaceDataManager manager;
    ASSERT_TRUE(quietly([&] { return manager.init(sources); }));
    // Each mesh group gives one tree and each sphere set gives one, so there are two trees and two
    // aggregates.
    ASSERT_EQ(manager.treeCount(), 2);
    ASSERT_EQ(manager.aggregateCount(), 2);
    const SurfaceDataManagerView& view = manager.view();
    EXPECT_EQ(view.trees[0].primitiveKind, PrimitiveKind_Triangle);
    EXPECT_EQ(view.trees[0].instanceCount, 0);  // a group without instances
    EXPECT_EQ(view.trees[0].triangles.host[0].materialIndex, 1);
    EXPECT_EQ(view.trees[1].primitiveKind, PrimitiveKind_Sphere);
    EXPECT_EQ(view.trees[1].instanceCount, 1);  // the sphere set's own placement
    EXPECT_EQ(view.aggregates[1].treeIndex, 1);
    // The square (0..2, 0..3 mm at z 0) lands at ((0..2) - 10, (0..3) - 20, -30) / 10.
    const Bounds3 b = view.aggregates[0].bounds;
    EXPECT_NEAR(b.min.x, -1.0f, 1e-6f);
    EXPECT_NEAR(b.max.y, -1.7f, 1e-6f);
    EXPECT_NEAR(b.min.z, -3.0f, 1e-6f);

    // RAS files turn x and y around; unknown frames and materials are refused.
    groups[0].meshes[0].frame = "ras";
    ASSERT_TRUE(quietly([&] { return manager.init(sources); }));
    EXPECT_NEAR(manager.view().aggregates[0].bounds.max.x, -1.0f, 1e-6f);
    EXPECT_NEAR(manager.view().aggregates[0].bounds.min.y, -2.3f, 1e-6f);
    // "none" is not in materialNames, so init() fails with one error line.
    groups[0].meshes[0].materialName = "none";
    EXPECT_EQ(messages(capture([&] { EXPECT_FALSE(manager.init(sources)); }), 'E'),
              Lines{"There is no index for the corresponding material name"});
    groups[0].meshes[0].materialName = "skin";
    sources.meshPaths = {{files.path("broken.obj")}};
    const Lines errors = messages(capture([&] { EXPECT_FALSE(manager.init(sources)); }), 'E');
    // The file's own error comes first, and the manager then adds "Load Triangles Error".
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "Load Triangles Error");
}
