// Rays per second of our host BVH traversal against Embree's single-ray query on the same
// triangles, one thread each, in one run. Meshes: a random triangle soup and closed surfaces
// (a sphere of many triangles, and any model files given on the command line).
//
//     bvh_bench [--rays N] [--json FILE] [MODEL ...]
#include <embree3/rtcore.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Shape/BVHTree.h"
#include "Shape/MeshFile.h"

using namespace ZendralAlgorithm;

namespace {

struct Scene {
    std::string name;
    std::vector<Triangle> triangles;
};

// Same seed 3 on every run, so the soup is identical and runs can be compared: each triangle has
// its three corners within ±0.6 per axis of a centre drawn in the cube from −10 to 10.
Scene soup(int count)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> p(-10.0f, 10.0f), o(-0.6f, 0.6f);
    Scene s{"soup-" + std::to_string(count), {}};
    for (int i = 0; i < count; ++i) {
        Triangle t;
        const Vector3f c{p(rng), p(rng), p(rng)};
        t.p0 = c + Vector3f{o(rng), o(rng), o(rng)};
        t.p1 = c + Vector3f{o(rng), o(rng), o(rng)};
        t.p2 = c + Vector3f{o(rng), o(rng), o(rng)};
        s.triangles.push_back(t);
    }
    return s;
}

// A latitude-longitude sphere of radius 8.
Scene tessellatedSphere(int rings)
{
    // The loops below make rings latitude bands of 2·rings quads with two triangles each, so the
    // name counts 2·rings·2·rings; 256 rings give 262,144 triangles.
    Scene s{"sphere-" + std::to_string(2 * rings * 2 * rings) + "-tris", {}};
    const auto at = [&](int i, int j) {
        // theta runs from the north pole (i = 0) to the south pole (i = rings), and phi makes one
        // full turn over 2·rings steps, so j + 1 = 2·rings lands on phi = 2π, the seam at j = 0.
        const float theta = 3.14159265f * i / rings, phi = 2.0f * 3.14159265f * j / (2 * rings);
        return Vector3f{8.0f * sinf(theta) * cosf(phi), 8.0f * cosf(theta), 8.0f * sinf(theta) * sinf(phi)};
    };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < 2 * rings; ++j) {
            Triangle a, b;
            a.p0 = at(i, j), a.p1 = at(i + 1, j), a.p2 = at(i + 1, j + 1);
            b.p0 = at(i, j), b.p1 = at(i + 1, j + 1), b.p2 = at(i, j + 1);
            s.triangles.push_back(a);
            s.triangles.push_back(b);
        }
    return s;
}

// Rays from a box around the scene towards points inside it: most meet a surface.
std::vector<Ray> raysFor(const Scene& s, int count)
{
    Bounds3 b;
    for (const Triangle& t : s.triangles)
        b = unite(b, t.WorldBound());
    // Origins lie up to ±extent per axis from the centroid and targets within 0.4 of that; seed 5
    // makes both traversals get identical rays.
    const Vector3f c = b.centroid(), e = b.extent();
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<Ray> rays(count);
    for (Ray& r : rays) {
        r.origin = c + Vector3f{u(rng) * e.x, u(rng) * e.y, u(rng) * e.z};
        const Vector3f target = c + Vector3f{u(rng) * e.x, u(rng) * e.y, u(rng) * e.z} * 0.4f;
        r.direction = normalize(target - r.origin);
        // The same range as Embree's tnear and tfar below, so both searches cover the same stretch
        // of each ray.
        r.tMin = 0.0f;
        r.tMax = 1e30f;
    }
    return rays;
}

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    int rayCount = 1'000'000;
    std::string json;
    // The two built-in meshes always come first; each argument that is not an option with a value
    // is loaded as a model and appended.
    std::vector<Scene> scenes = {soup(100'000), tessellatedSphere(256)};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A trailing --rays or --json with no value falls through to the else branch and is loaded
        // as a model path.
        if (a == "--rays" && i + 1 < argc) {
            rayCount = std::stoi(argv[++i]);
        } else if (a == "--json" && i + 1 < argc) {
            json = argv[++i];
        } else {
            Scene s{a, {}};
            // A model that fails to load ends the run with status 1 before anything is timed.
            if (!loadMeshFile(a, s.triangles, Transform(), 0))
                return 1;
            scenes.push_back(std::move(s));
        }
    }
    // One Embree thread, to match the single-threaded host traversal.
    RTCDevice device = rtcNewDevice("threads=1");
    std::string rows;
    std::printf("%-28s %10s %12s %12s %8s\n", "mesh", "triangles", "ours Mray/s", "Embree Mray/s", "ratio");
    for (const Scene& s : scenes) {
        const std::vector<Ray> rays = raysFor(s, rayCount);
        BVHTree tree;
        if (!tree.build(s.triangles, false))  // its information lines go to the console
            return 1;

        RTCScene scene = rtcNewScene(device);
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        // No vertices are shared: each triangle gets its own three, so the buffer holds 9 floats
        // per triangle.
        auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0,
                                                                      RTC_FORMAT_FLOAT3, 3 * sizeof(float),
                                                                      3 * s.triangles.size()));
        auto* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0,
                                                                       RTC_FORMAT_UINT3, 3 * sizeof(unsigned),
                                                                       s.triangles.size()));
        // Triangle i uses vertices 3i to 3i+2; for example, triangle 2 indexes vertices 6, 7 and
        // 8, stored at floats 18 to 26.
        for (std::size_t i = 0; i < s.triangles.size(); ++i) {
            const Triangle& t = s.triangles[i];
            const Vector3f* p[3] = {&t.p0, &t.p1, &t.p2};
            for (int k = 0; k < 3; ++k) {
                vertices[9 * i + 3 * k + 0] = p[k]->x;
                vertices[9 * i + 3 * k + 1] = p[k]->y;
                vertices[9 * i + 3 * k + 2] = p[k]->z;
                indices[3 * i + k] = static_cast<unsigned>(3 * i + k);
            }
        }
        // The geometry is committed before attaching and may be released once the scene holds it;
        // committing the scene builds Embree's hierarchy here, outside both timed loops.
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene, geometry);
        rtcReleaseGeometry(geometry);
        rtcCommitScene(scene);

        // Ours: the host traversal with the opaque policy, one thread.
        std::size_t oursHits = 0;
        auto start = std::chrono::steady_clock::now();
        for (const Ray& r : rays) {
            // Each ray is copied, so whatever intersect changes in it leaves rays untouched for
            // the Embree loop.
            Ray ray = r;
            SurfaceHit hit;
            // The bool result adds 0 or 1, so oursHits counts the rays that hit and can be checked
            // against embreeHits.
            oursHits += tree.intersect(ray, hit, OpaqueSurfaces{}, false);
        }
        const double ours = seconds(start);

        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        std::size_t embreeHits = 0;
        start = std::chrono::steady_clock::now();
        for (const Ray& r : rays) {
            RTCRayHit rh;
            rh.ray.org_x = r.origin.x, rh.ray.org_y = r.origin.y, rh.ray.org_z = r.origin.z;
            rh.ray.dir_x = r.direction.x, rh.ray.dir_y = r.direction.y, rh.ray.dir_z = r.direction.z;
            rh.ray.tnear = 0.0f, rh.ray.tfar = 1e30f, rh.ray.mask = ~0u, rh.ray.flags = 0, rh.ray.time = 0.0f;
            // Reset before each query: a miss leaves the invalid id in place and adds nothing to
            // embreeHits.
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &context, &rh);
            embreeHits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
        }
        const double embree = seconds(start);
        rtcReleaseScene(scene);

        // Millions of rays per second: for example, 1,000,000 rays in 0.5 s give 2.00, and a ratio
        // above 1 means ours was faster.
        const double oursRate = rays.size() / ours / 1e6, embreeRate = rays.size() / embree / 1e6;
        std::printf("%-28s %10zu %12.2f %12.2f %8.2f   (hits %zu / %zu)\n", s.name.c_str(), s.triangles.size(),
                    oursRate, embreeRate, oursRate / embreeRate, oursHits, embreeHits);
        char row[512];
        std::snprintf(row, sizeof row,
                      "%s{\"mesh\": \"%s\", \"triangles\": %zu, \"rays\": %zu, \"ours_mrays_per_s\": %.4f, "
                      "\"embree_mrays_per_s\": %.4f, \"ratio\": %.4f, \"hits_ours\": %zu, \"hits_embree\": %zu}",
                      rows.empty() ? "" : ",\n  ", s.name.c_str(), s.triangles.size(), rays.size(), oursRate,
                      embreeRate, oursRate / embreeRate, oursHits, embreeHits);
        rows += row;
    }
    rtcReleaseDevice(device);
    // The file is written only with --json, after every scene has run.
    if (!json.empty())
        std::ofstream(json) << "[\n  " << rows << "\n]\n";
    return 0;
}
