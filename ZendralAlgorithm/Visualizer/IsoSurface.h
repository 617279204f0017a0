#pragma once

#include <math.h>

#include <cstdint>

#include "Device/Kernel.h"
#include "Scene/SceneRecord.h"
#include "Utility/CounterRng.h"
#include "Utility/Sampling.h"
#include "Visualizer/PixelSample.h"
#include "Visualizer/VolumeMedium.h"

// First-hit iso-surface rendering (renderer type 2). The surface is where the
// normalised intensity first reaches the iso value: the first position of the
// intensity transfer function whose opacity reaches 0.5 (so the surface is what
// the transfer function shows as half opaque), or, without one, the data clamp
// centre mapped to the intensity channel (MajorantGrid::isoValue). Rays march
// only through the cells whose value range holds the iso value, refine the hit
// by bisection and shade it with the gradient normal: the transfer function's
// Diffuse (and Specular / Roughness for a Blinn highlight) under the
// visualisation lights with shadow rays, plus the constant environment with one
// occlusion-tested direction per pass, so the passes converge to ambient occlusion;
// an environment image is sampled by importance and by the lobe, combined by multiple
// importance sampling, and is seen where a ray misses the surface.
namespace ZendralAlgorithm {

struct OfflineRenderer;

const OfflineRenderer& isoSurfaceRenderer();

namespace isosurface {

constexpr int RefineSteps = 8;

struct SurfaceHit {
    bool hit = false;
    float t = 0.0f;
};

// The first position along o + t·d in [t0, t1] where the intensity reaches iso.
ZDL_HOST_DEVICE inline SurfaceHit findSurface(const medium::Sampler& m, const Vector3f& o, const Vector3f& d, float t0,
                                              float t1, float iso, float step)
{
    SurfaceHit result;
    if (!m.hasIntensity() || !(t1 > t0) || !(step > 0.0f))
        return result;
    const MajorantGridView& g = m.grid();
    const float* ranges = g.intensityRanges.get();
    bool havePrevious = false;
    float previousT = t0;
    const auto refine = [&](float below, float above) {
        for (int i = 0; i < RefineSteps; ++i) {
            const float mid = 0.5f * (below + above);
            if (m.intensity(o + d * mid) >= iso)
                above = mid;
            else
                below = mid;
        }
        result.hit = true;
        result.t = above;
    };
    medium::CellWalk walk;
    bool walking = ranges != nullptr;
    if (walking)
        walk.begin(g, o, d, t0);
    float t = t0;
    RaySampleBudget budget;
    for (int guard = walking ? medium::walkLimit(g) : 1; guard > 0; --guard) {
        const float tEnd = walking ? fmaxf(t, fminf(walk.exit(), t1)) : t1;
        const float lo = walking ? ranges[2 * walk.index] : 0.0f;
        const float hi = walking ? ranges[2 * walk.index + 1] : 1.0f;
        if (lo >= iso) {  // all of the cell is inside the surface
            if (havePrevious)
                refine(previousT, t);
            else {
                result.hit = true;
                result.t = t;
            }
            return result;
        }
        if (hi >= iso) {
            for (float ts = t;;) {
                if (!budget.take())  // a step lost against ts, or a crossing too long to walk
                    return result;
                if (m.intensity(o + d * ts) >= iso) {
                    if (havePrevious)
                        refine(previousT, ts);
                    else {
                        result.hit = true;
                        result.t = ts;
                    }
                    return result;
                }
                havePrevious = true;
                previousT = ts;
                if (!(ts < tEnd))
                    break;
                ts = fminf(ts + step, tEnd);
            }
        } else {
            havePrevious = false;  // a cell below the iso value holds no crossing
        }
        t = tEnd;
        if (!walking || !(t < t1))
            break;
        walk.advance(g);
    }
    return result;
}

ZDL_HOST_DEVICE inline bool occluded(const medium::Sampler& m, const Vector3f& p, const Vector3f& wi, float tMax,
                                     float iso, float step)
{
    const float exit = fminf(tMax, medium::boxExit(m.volume(), p, wi));
    return findSurface(m, p, wi, 0.0f, exit, iso, step).hit;
}

// Radiance of one camera ray (alpha 1 on the surface, background otherwise).
ZDL_HOST_DEVICE inline Spectrum4 shade(const SceneRecord& scene, const Ray& worldRay, CounterRng& rng)
{
    const medium::Sampler m(scene);
    const VolumeInfoView& v = scene.volume.volumeInfo;
    const Vector3f o = v.worldToVolume.transformPoint(worldRay.origin);
    const Vector3f d = normalize(v.worldToVolume.transformVector(worldRay.direction));
    const Vector3f h = v.voxelSpacing;
    const float minSpacing = fminf(h.x, fminf(h.y, h.z));
    const float step = 0.5f * minSpacing;
    const float iso = scene.majorantGrid.isoValue;
    float t0, t1;
    SurfaceHit hit;
    if (medium::volumeInterval(v, o, d, 0.001f, t0, t1))
        hit = findSurface(m, o, d, t0, t1, iso, step);
    if (!hit.hit) {
        const Spectrum3 seen = scene.environmentLight.background(normalize(worldRay.direction));
        return {seen.r, seen.g, seen.b, 0.0f};
    }

    const Vector3f p = o + d * hit.t;
    const Vector3f grad = m.gradient(p);
    Vector3f n = lengthSquared(grad) > 0.0f ? normalize(grad) * -1.0f : d * -1.0f;
    if (dot(n, d) > 0.0f)
        n = -n;
    const medium::Material mat = m.material(m.sample(p));
    const Vector3f wo = d * -1.0f;
    const sampling::SurfaceLobe lobe = sampling::SurfaceLobe::make(n, wo, mat.diffuse, mat.specular, mat.roughness,
                                                                   mat.metallic, sampling::SurfaceLobe::Blinn);
    const float offset = fmaxf(h.x, fmaxf(h.y, h.z));
    const Vector3f start = p + n * offset;  // one voxel off the surface, so it does not shadow itself
    const VisLightManagerView& lights = scene.visLights;
    Spectrum3 L;
    for (int i = 0; i < lights.directionalLightCount && i < VisLightManagerView::maxVisDirectionalLights; ++i) {
        const Vis_DirectionalLight& light = lights.directionalLights[i];
        const Vector3f wi = normalize(light.transformedDirection) * -1.0f;
        const Spectrum3 f = lobe.evaluate(wo, wi);
        if (f.r + f.g + f.b > 0.0f && !occluded(m, start, wi, kNoBoundary, iso, step))
            L += f * light.radiance;
    }
    for (int i = 0; i < lights.pointLightCount && i < VisLightManagerView::maxVisPointLights; ++i) {
        const Vis_PointLight& light = lights.pointLights[i];
        PointLightSample s;
        if (!samplePointLight(light, p, s))
            continue;
        const Spectrum3 f = lobe.evaluate(wo, s.wi);
        if (f.r + f.g + f.b > 0.0f && !occluded(m, start, s.wi, s.distance, iso, step))
            L += f * light.radiance * (1.0f / s.distance2);
    }
    for (int i = 0; i < lights.quadLightCount && i < VisLightManagerView::maxVisQuadAreaLights; ++i) {
        const Vis_QuadAreaLight& light = lights.quadLights[i];
        const float u = rng.next();
        const float w = rng.next();
        QuadLightSample s;
        if (!sampleQuadLight(light, p, u, w, s))
            continue;
        const Spectrum3 f = lobe.evaluate(wo, s.wi);
        if (s.cosLight > 0.0f && f.r + f.g + f.b > 0.0f && !occluded(m, start, s.wi, s.distance, iso, step))
            L += f * light.radiance * (s.cosLight * s.area / s.distance2);
    }
    const HdrEnvironmentLightView& env = scene.environmentLight;
    const Spectrum3 environment = env.illuminationRadiance();
    if (env.importanceSampled()) {
        // One direction from the image and one from the lobe, combined by the power heuristic.
        Vector3f w, wi;
        float lightPdf;
        const float u0 = rng.next(), u1 = rng.next();
        if (env.sampleIllumination(u0, u1, w, lightPdf)) {
            wi = normalize(v.worldToVolume.transformVector(w));
            const Spectrum3 f = lobe.evaluate(wo, wi);
            if (f.r + f.g + f.b > 0.0f && !occluded(m, start, wi, kNoBoundary, iso, step))
                L += f * env.illumination(w) * (sampling::powerHeuristic(lightPdf, lobe.density(wo, wi)) / lightPdf);
        }
        const float u2 = rng.next(), u3 = rng.next(), u4 = rng.next();
        const Spectrum3 weight = lobe.sample(wo, u2, u3, u4, wi);
        if (weight.r + weight.g + weight.b > 0.0f && !occluded(m, start, wi, kNoBoundary, iso, step)) {
            w = normalize(v.volumeToWorld.transformVector(wi));
            L += weight * env.illumination(w) * sampling::powerHeuristic(lobe.density(wo, wi), env.illuminationPdf(w));
        }
    } else if (environment.r + environment.g + environment.b > 0.0f) {
        Vector3f wi;
        const float u0 = rng.next(), u1 = rng.next(), u2 = rng.next();
        const Spectrum3 w = lobe.sample(wo, u0, u1, u2, wi);
        if (w.r + w.g + w.b > 0.0f && !occluded(m, start, wi, kNoBoundary, iso, step))
            L += w * environment;
    }
    if (!isFinite(L))
        L = {};
    return {L.r, L.g, L.b, 1.0f};
}

}  // namespace isosurface

ZDL_KERNEL(IsoSurface_DEVICE, const SceneRecord*)
{
    const SceneRecord& scene = *params;
    const FilmView& film = scene.film;
    CounterRng rng = pixelSeed(film, x, y).rng();
    const Ray ray = jitteredCameraRay(scene, x, y);
    film.accumulatePixel(film.accumulation_device, x, y, isosurface::shade(scene, ray, rng));
}

}  // namespace ZendralAlgorithm
