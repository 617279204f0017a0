/*
 * Host fallback for mesh path tracing. Each pixel casts one camera ray, moved into volume
 * coordinates, against every aggregate's tree and returns the nearest hit's normal as a colour.
 * accumulateHostSamples feeds these samples into the film.
 */
#include "Visualizer/MeshPathTracing.h"

#include "Visualizer/OfflineRenderer.h"
#include "Visualizer/RendererSupport.h"
#include "Visualizer/PixelSample.h"

namespace ZendralAlgorithm {

namespace meshpath {

Spectrum4 hostSample(const SceneRecord& scene, unsigned int x, unsigned int y)
{
    const Ray camera = hostCameraRay(scene.camera, x, y);
    const VolumeInfoView& volume = scene.volume.volumeInfo;
    Ray ray;
    ray.origin = volume.worldToVolume.transformPoint(camera.origin);
    ray.direction = normalize(volume.worldToVolume.transformVector(camera.direction));
    ray.tMin = 0.001f;
    ray.tMax = kRayFar;
    SurfaceHit hit;
    const SurfaceDataManagerView& surfaces = scene.surfaces;
    bool any = false;
    // The loop is bounded by both the stated count and the array limit, and tree indices outside
    // [0, kMaxTrees) are skipped. Putting intersect before "|| any" means every tree is still
    // tested after a hit, with one shared hit carried from tree to tree.
    for (int a = 0; a < surfaces.aggregateCount && a < SurfaceDataManagerView::kMaxAggregates; ++a) {
        const std::int32_t tree = surfaces.aggregates[a].treeIndex;
        if (tree >= 0 && tree < SurfaceDataManagerView::kMaxTrees)
            any = surfaces.trees[tree].intersect(ray, hit, scene.materials, false) || any;
    }
    if (!any)
        return {0.0f, 0.0f, 0.0f, 0.0f};
    const Vector3f n = normalize(hit.normal);
    // Maps each normal component from [-1, 1] to [0, 1], computed in double: -1 becomes 0, 0
    // becomes 0.5 and 1 becomes 1.
    const auto half = [](float c) { return static_cast<float>(0.5 * static_cast<double>(c) + 0.5); };
    return {half(n.x), half(n.y), half(n.z), 1.0f};
}

}  // namespace meshpath

namespace {

void hostPath(const SceneRecord& scene)
{
    accumulateHostSamples(scene, &meshpath::hostSample);
}

}  // namespace

ZDL_DEFINE_OFFLINE_RENDERER(meshPathTracingRenderer, Rendering_MeshPathTracing_DEVICE, false, &hostPath, false)

}  // namespace ZendralAlgorithm
