#pragma once

#include "Scene/SceneRecord.h"
#include "Visualizer/SurfaceScattering.h"
#include "Visualizer/VolumePath.h"

// The path tracers' view of the scene's meshes and spheres (the Surfaces policy of
// Visualizer/VolumePath.h): nearest hits with the materials' alpha textures, shadow rays
// that any shadow-casting surface blocks.
namespace ZendralAlgorithm::pathtracing {

struct SceneSurfaces {
    const SceneRecord& scene;
    bool withMedium;     // false: the surfaces alone, the volume is not drawn
    bool groupColours;   // tint each surface by its group's colour

    ZDL_HOST_DEVICE bool medium() const { return withMedium; }

    // Paths and shadow rays start this far from their surface, relative to the scene's size.
    ZDL_HOST_DEVICE static float offset(const Vector3f& p)
    {
        return 2e-5f * (1.0f + fmaxf(fabsf(p.x), fmaxf(fabsf(p.y), fabsf(p.z))));
    }

    ZDL_HOST_DEVICE bool nearest(const Vector3f& o, const Vector3f& d, SurfaceEvent& event) const
    {
        const SurfaceDataManagerView& s = scene.surfaces;
        if (s.empty())
            return false;
        Ray ray{o, d, offset(o), kNoBoundary};
        SurfaceHit hit;
        Vector3f ng;
        if (!s.intersect(ray, hit, ng, TexturedAlpha{scene.materials}, false))
            return false;
        event.t = ray.tMax;
        event.position = hit.position;
        Spectrum3 tint{1.0f, 1.0f, 1.0f};
        if (groupColours) {
            for (int a = 0; a < s.aggregateCount && a < SurfaceDataManagerView::kMaxAggregates; ++a)
                if (s.aggregates[a].treeIndex == hit.treeIndex)
                    tint = s.aggregates[a].groupColor;
        }
        // Frosted glass draws its tilt from the hit itself: no stream is shared with the path.
        const float u1 = fabsf(sinf(hit.position.x * 12.9898f + hit.position.y * 78.233f + ray.tMax * 437.585f));
        const float u2 = fabsf(sinf(hit.position.z * 39.3468f + hit.position.x * 11.135f + ray.tMax * 271.9f));
        event.scatter = surfaceScatter(scene.materials, hit, ng, d, tint, u1, u2);
        return true;
    }

    ZDL_HOST_DEVICE bool occluded(const Vector3f& p, const Vector3f& wi, float distance) const
    {
        const SurfaceDataManagerView& s = scene.surfaces;
        if (s.empty())
            return false;
        const float eps = offset(p);
        Ray ray{p, wi, eps, distance < kNoBoundary ? distance - eps : kNoBoundary};
        SurfaceHit hit;
        Vector3f ng;
        return s.intersect(ray, hit, ng, TexturedAlpha{scene.materials}, true);
    }
};

}  // namespace ZendralAlgorithm::pathtracing
