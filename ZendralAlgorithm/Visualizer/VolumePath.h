#pragma once

#include <math.h>

#include <cstdint>

#include "Scene/SceneRecord.h"
#include "Utility/CounterRng.h"
#include "Utility/FloatLimits.h"
#include "Utility/Sampling.h"
#include "Visualizer/PixelSample.h"
#include "Visualizer/VolumeMedium.h"

// Null-scattering volume path tracing of the classified volume (renderer type 1,
// "realistic"): unbiased free-flight sampling by delta tracking and light
// transmittance by ratio tracking against the majorant grid, next-event
// estimation from the visualisation lights and the environment (an environment
// image drawn by importance and by the phase function or lobe, combined by
// multiple importance sampling), multiple scattering ended by Russian roulette. One path per pixel and pass,
// jittered within the pixel and over a thin lens, with random numbers from a
// counter-based stream per pixel, pass and bounce seeded by the film's random
// plane; the film averages the passes. A camera ray that meets no medium sees
// the environment's background (and leaves alpha 0).
//
// Shading per collision follows the transfer function's shading model:
// - "None" and "Emission": an emitting, absorbing medium that does not scatter;
//   a collision collects the emission colour, so the image converges to the
//   emission-absorption integral of the emission lookup.
// - "SphereScattering": Henyey-Greenstein phase function (HG_Phase), albedo Diffuse.
// - "Lambertian", "PhongShading", "BlinnMicrofacet": surface-like reflection about
//   the normalised intensity gradient: Lambertian Diffuse, for the last two under a
//   Fresnel-weighted glossy coat (modified Phong or Blinn lobe; Specular tints it,
//   Roughness sets its width, Metallic turns it into a tinted metal); where the
//   gradient vanishes, phase-function scattering.
// - "KroesScattering": per collision surface-like (Blinn) with probability
//   1 - exp(-25 |grad| per voxel), else phase-function scattering.
// The emission property is a light source only under "None" and "Emission": the
// other models take their colour from Diffuse, as transfer functions that give
// Emission for the ray caster's colour would otherwise glow.
namespace ZendralAlgorithm {

namespace pathtracing {

// Roulette ends paths whose throughput has fallen below 1, so the cap ends only paths that
// still carry all their energy: in a medium of albedo 1 a path random-walks for about
// (optical depth)^2 bounces before it escapes. At 512, 2 % of the paths into a cube of
// optical depth 50 were cut off; at 4096 none of 200000 are, and 0.1 % at depth 100. The
// cap costs nothing where paths end sooner.
constexpr int MaxBounces = 4096;
constexpr int RouletteAfter = 3;

struct PathResult {
    Spectrum3 radiance;
    float alpha = 0.0f;  // 1 when the camera ray met the medium
};

// How one collision scatters: through the phase function, like a surface, or (mirrors and
// glass) into one direction only, which no light sample can hit.
struct Scatter {
    enum Delta { NoDelta = 0, Mirror = 1, Dielectric = 2 };

    bool surface = false;
    float g = 0.0f;
    Spectrum3 albedo;  // phase-function scattering; the tint of a delta lobe
    sampling::SurfaceLobe lobe;
    int delta = NoDelta;
    float eta = 1.5f;  // dielectric: inside over outside
    bool entering = true;

    // Scattered radiance fraction from direction wi towards -d (wi points to the light).
    ZDL_HOST_DEVICE Spectrum3 evaluate(const Vector3f& d, const Vector3f& wi) const
    {
        if (delta != NoDelta)
            return {};
        if (surface)
            return lobe.evaluate(-d, wi);
        return albedo * sampling::henyeyGreenstein(dot(d, wi), g);
    }

    // The density with which sample draws wi.
    ZDL_HOST_DEVICE float density(const Vector3f& d, const Vector3f& wi) const
    {
        if (delta != NoDelta)
            return 0.0f;
        if (surface)
            return lobe.density(-d, wi);
        return sampling::henyeyGreenstein(dot(d, wi), g);
    }

    // A new direction and its weight (value / density).
    ZDL_HOST_DEVICE Spectrum3 sample(const Vector3f& d, CounterRng& rng, Vector3f& wi) const
    {
        const float u0 = rng.next(), u1 = rng.next(), u2 = rng.next();
        if (delta != NoDelta)
            return sampleDelta(d, u0, wi);
        if (surface)
            return lobe.sample(-d, u0, u1, u2, wi);
        wi = sampling::sampleHenyeyGreenstein(d, g, u1, u2);
        return albedo;
    }

    // lobe.n faces the side d came from.
    ZDL_HOST_DEVICE Spectrum3 sampleDelta(const Vector3f& d, float u, Vector3f& wi) const
    {
        const Vector3f wo = -d;
        const Vector3f& n = lobe.n;
        if (delta == Mirror) {
            wi = sampling::reflect(wo, n);
            return albedo;
        }
        const float relative = entering ? 1.0f / eta : eta;
        const float cosI = sampling::clampf(dot(n, wo), 0.0f, 1.0f);
        const float sin2T = relative * relative * (1.0f - cosI * cosI);
        float reflectance = 1.0f;
        float cosT = 0.0f;
        if (sin2T < 1.0f) {
            cosT = sqrtf(1.0f - sin2T);
            const float rs = (relative * cosI - cosT) / (relative * cosI + cosT);
            const float rp = (cosI - relative * cosT) / (cosI + relative * cosT);
            reflectance = 0.5f * (rs * rs + rp * rp);
        }
        if (u < reflectance) {
            wi = sampling::reflect(wo, n);
        } else {
            wi = normalize(d * relative + n * (relative * cosI - cosT));
        }
        return albedo;
    }
};

// Where a path meets a surface and how the surface scatters it.
struct SurfaceEvent {
    float t = 0.0f;
    Vector3f position;
    Scatter scatter;
};

// What a path sees besides the medium, as a policy: whether there is a medium, the nearest
// surface along a ray (beyond a small offset, so a path leaves its own surface) and whether
// a surface blocks a shadow ray. The realistic renderer's paths meet the volume alone.
struct NoSurfaces {
    ZDL_HOST_DEVICE bool medium() const { return true; }
    ZDL_HOST_DEVICE bool nearest(const Vector3f&, const Vector3f&, SurfaceEvent&) const { return false; }
    ZDL_HOST_DEVICE bool occluded(const Vector3f&, const Vector3f&, float) const { return false; }
};

// The fraction of light that crosses the distance from p along wi: none past a surface,
// the medium's ratio-tracked transmittance inside the volume box.
template <class Surfaces>
ZDL_HOST_DEVICE inline float transmittance(const medium::Sampler& m, const Surfaces& surfaces, const Vector3f& p,
                                           const Vector3f& wi, float distance, CounterRng& rng)
{
    if (surfaces.occluded(p, wi, distance))
        return 0.0f;
    if (!surfaces.medium())
        return 1.0f;
    const VolumeInfoView& v = m.volume();
    float t0, t1;
    if (!medium::volumeInterval(v, p, wi, 0.0f, t0, t1))
        return 1.0f;
    return medium::ratioTrack(m, p, wi, t0, fminf(t1, distance), rng);
}

// The normalised negative gradient (the gradient points into denser material), turned to face
// the side d came from.
ZDL_HOST_DEVICE inline Vector3f facingNormal(const Vector3f& grad, const Vector3f& d)
{
    Vector3f n = normalize(grad) * -1.0f;
    if (dot(n, d) > 0.0f)
        n = -n;
    return n;
}

ZDL_HOST_DEVICE inline Scatter chooseScatter(const medium::Sampler& m, std::int32_t model, const Vector3f& p,
                                             const VolumeSample& s, const Vector3f& d, CounterRng& rng)
{
    medium::Material mat = m.material(s, false);
    Scatter scatter;
    scatter.g = mat.g;
    scatter.albedo = {sampling::clampf(mat.diffuse.r, 0.0f, 1.0f), sampling::clampf(mat.diffuse.g, 0.0f, 1.0f),
                      sampling::clampf(mat.diffuse.b, 0.0f, 1.0f)};
    int glossy = -1;
    switch (model) {
    case SDF_Lambertian: glossy = sampling::SurfaceLobe::None; break;
    case SDF_PhongShading: glossy = sampling::SurfaceLobe::Phong; break;
    case SDF_BlinnMicrofacet:
    case SDF_KroesScattering: glossy = sampling::SurfaceLobe::Blinn; break;
    default: return scatter;
    }
    const Vector3f grad = m.surfaceGradient(p);
    const float perVoxel = m.perVoxel(grad);
    if (!(perVoxel > medium::MinimumSurfaceGradient))
        return scatter;
    if (model == SDF_KroesScattering) {
        const float surfaceProbability = 1.0f - expf(-medium::KroesGradientFactor * perVoxel);
        if (!(rng.next() < surfaceProbability))
            return scatter;
    }
    const Vector3f n = facingNormal(grad, d);
    scatter.surface = true;
    if (glossy != sampling::SurfaceLobe::None)
        mat = m.material(s, true);
    scatter.lobe = sampling::SurfaceLobe::make(n, -d, mat.diffuse, mat.specular, mat.roughness, mat.metallic, glossy);
    return scatter;
}

// Light from the visualisation lights reaching p and scattered towards -d.
template <class Surfaces>
ZDL_HOST_DEVICE inline Spectrum3 directLight(const medium::Sampler& m, const Surfaces& surfaces,
                                             const VisLightManagerView& lights, const Scatter& scatter,
                                             const Vector3f& p, const Vector3f& d, CounterRng& rng)
{
    Spectrum3 sum;
    for (int i = 0; i < lights.directionalLightCount && i < VisLightManagerView::maxVisDirectionalLights; ++i) {
        const Vis_DirectionalLight& light = lights.directionalLights[i];
        const Vector3f wi = normalize(light.transformedDirection) * -1.0f;
        const Spectrum3 f = scatter.evaluate(d, wi);
        if (f.r + f.g + f.b <= 0.0f)
            continue;
        sum += f * light.radiance * transmittance(m, surfaces, p, wi, kNoBoundary, rng);
    }
    for (int i = 0; i < lights.pointLightCount && i < VisLightManagerView::maxVisPointLights; ++i) {
        const Vis_PointLight& light = lights.pointLights[i];
        PointLightSample s;
        if (!samplePointLight(light, p, s))
            continue;
        const Spectrum3 f = scatter.evaluate(d, s.wi);
        if (f.r + f.g + f.b <= 0.0f)
            continue;
        sum += f * light.radiance * (transmittance(m, surfaces, p, s.wi, s.distance, rng) / s.distance2);
    }
    for (int i = 0; i < lights.quadLightCount && i < VisLightManagerView::maxVisQuadAreaLights; ++i) {
        const Vis_QuadAreaLight& light = lights.quadLights[i];
        // A quad of size.x by size.y around its position, emitting towards its normal.
        const float u = rng.next();
        const float w = rng.next();
        QuadLightSample s;
        if (!sampleQuadLight(light, p, u, w, s) || !(s.cosLight > 0.0f))
            continue;
        const Spectrum3 f = scatter.evaluate(d, s.wi);
        if (f.r + f.g + f.b <= 0.0f)
            continue;
        sum += f * light.radiance *
               (transmittance(m, surfaces, p, s.wi, s.distance, rng) * s.cosLight * s.area / s.distance2);
    }
    return sum;
}

// How often a collision estimates the environment's light with a tracked direction of
// its own: in proportion to its irradiance (pi x radiance, the image's mean for an image)
// against the visualisation lights' (their irradiance at the volume's centre); always
// without other lights.
ZDL_HOST_DEVICE inline float environmentSamplingProbability(const SceneRecord& scene, const VisLightManagerView& lights,
                                                            const Spectrum3& environment)
{
    const HdrEnvironmentLightView& env = scene.environmentLight;
    const float ambient = env.importanceSampled() ? sampling::Pi * env.meanIlluminationLuminance()
                                                  : sampling::Pi * sampling::luminance(environment);
    if (!(ambient > 0.0f))
        return 0.0f;
    const Vector3f centre = scene.volume.volumeInfo.center;
    float direct = 0.0f;
    for (int i = 0; i < lights.directionalLightCount && i < VisLightManagerView::maxVisDirectionalLights; ++i)
        direct += sampling::luminance(lights.directionalLights[i].radiance);
    for (int i = 0; i < lights.pointLightCount && i < VisLightManagerView::maxVisPointLights; ++i) {
        const float d2 = lengthSquared(lights.pointLights[i].transformedPosition - centre);
        direct += sampling::luminance(lights.pointLights[i].radiance) / sampling::maxf(d2, 1e-6f);
    }
    for (int i = 0; i < lights.quadLightCount && i < VisLightManagerView::maxVisQuadAreaLights; ++i) {
        const Vis_QuadAreaLight& q = lights.quadLights[i];
        const float d2 = lengthSquared(q.transformedPosition - centre);
        direct += sampling::luminance(q.radiance) * fabsf(q.size.x * q.size.y) / sampling::maxf(d2, 1e-6f);
    }
    const float share = ambient / (ambient + sampling::maxf(direct, 0.0f));
    return !isNaN(share) ? sampling::clampf(share, 0.05f, 1.0f) : 1.0f;
}

// The environment image's light at p scattered towards -d, from one direction drawn from
// the image and weighted against the scattering's own density (power heuristic).
template <class Surfaces>
ZDL_HOST_DEVICE inline Spectrum3 environmentLightSample(const medium::Sampler& m, const Surfaces& surfaces,
                                                        const HdrEnvironmentLightView& env, const Scatter& scatter,
                                                        const Vector3f& p, const Vector3f& d, CounterRng& rng)
{
    const VolumeInfoView& v = m.volume();
    const float u1 = rng.next(), u2 = rng.next();
    Vector3f w;
    float lightPdf;
    if (!env.sampleIllumination(u1, u2, w, lightPdf))
        return {};
    const Vector3f wi = normalize(v.worldToVolume.transformVector(w));
    const Spectrum3 f = scatter.evaluate(d, wi);
    if (!(f.r + f.g + f.b > 0.0f))
        return {};
    const float weight = sampling::powerHeuristic(lightPdf, scatter.density(d, wi)) / lightPdf;
    return f * env.illumination(w) * (weight * transmittance(m, surfaces, p, wi, kNoBoundary, rng));
}

ZDL_HOST_DEVICE inline Spectrum3 clampedColour(const Spectrum3& c)
{
    return {sampling::clampf(c.r, 0.0f, 1.0f), sampling::clampf(c.g, 0.0f, 1.0f), sampling::clampf(c.b, 0.0f, 1.0f)};
}

// A denoiser's guides from a camera ray's first interaction at p (volume space): the albedo
// clamped to [0, 1], the volume-space normal n (facing the camera) turned into a world-space
// unit normal, and the world-space distance from the ray's origin. A vanishing n gives the
// normal facing straight back along the camera ray.
ZDL_HOST_DEVICE inline PixelFeatures interactionFeatures(const VolumeInfoView& v, const Ray& worldRay,
                                                         const Vector3f& worldDirection, const Vector3f& p,
                                                         const Vector3f& n, const Spectrum3& albedo)
{
    PixelFeatures f;
    f.albedo = clampedColour(albedo);
    f.normal = normalize(v.volumeToWorld.transformNormal(n));
    if (!(lengthSquared(f.normal) > 0.5f))
        f.normal = -worldDirection;
    f.depth = length(v.volumeToWorld.transformPoint(p) - worldRay.origin);
    return f;
}

// The normal of the medium at a collision, as surface-like scattering takes it there; zero
// where the gradient vanishes.
ZDL_HOST_DEVICE inline Vector3f mediumNormal(const medium::Sampler& m, const Vector3f& p, const Vector3f& d)
{
    const Vector3f grad = m.surfaceGradient(p);
    if (!(m.perVoxel(grad) > medium::MinimumSurfaceGradient))
        return {};
    return facingNormal(grad, d);
}

// One path from a world-space camera ray through the medium and the surfaces. A surface
// ends the medium's free flight and scatters the path by its material; the medium attenuates
// light between surfaces. Random numbers come from a stream per pixel, pass and bounce, so
// the result depends on nothing but these counters. With features, the camera ray's first
// interaction also fills them (albedo, normal, depth; all zero for a ray that meets nothing),
// drawing no random number, so the radiance stays the same.
template <class Surfaces = NoSurfaces>
ZDL_HOST_DEVICE inline PathResult tracePath(const SceneRecord& scene, const VisLightManagerView& lights, const Ray& worldRay,
                                            std::uint32_t pixel, std::uint32_t pass, std::uint32_t seed,
                                            const Surfaces& surfaces = Surfaces(), PixelFeatures* features = nullptr)
{
    PathResult result;
    const medium::Sampler m(scene);
    const VolumeInfoView& v = scene.volume.volumeInfo;
    const Spectrum3 environment = scene.environmentLight.illuminationRadiance();
    const float environmentShare = environmentSamplingProbability(scene, lights, environment);
    const std::int32_t model = scene.dataMapper.shadingModel;
    const bool emissive = model == SDF_None || model == SDF_Emission;

    const HdrEnvironmentLightView& env = scene.environmentLight;
    const bool environmentImage = env.importanceSampled();
    const Vector3f worldDirection = normalize(worldRay.direction);
    Vector3f o = v.worldToVolume.transformPoint(worldRay.origin);
    Vector3f d = normalize(v.worldToVolume.transformVector(worldRay.direction));
    float t0 = 0.0f, t1 = 0.0f;
    bool inMedium = surfaces.medium() && medium::volumeInterval(v, o, d, 0.001f, t0, t1);

    Spectrum3 beta{1.0f, 1.0f, 1.0f};
    Spectrum3 L;
    bool environmentOnEscape = false;
    // With an image: the density of the last scattered direction, when the environment's
    // own sample at that scattering shares the estimate with it (0: the escape counts fully).
    float escapeScatterPdf = 0.0f;
    for (int bounce = 0; bounce < MaxBounces; ++bounce) {
        CounterRng rng(pixel, pass, seed + 0x9E3779B9u * static_cast<std::uint32_t>(bounce + 1));
        SurfaceEvent surface;
        const bool hitSurface = surfaces.nearest(o, d, surface);
        medium::Collision c;
        if (inMedium) {
            const float end = hitSurface ? fminf(t1, surface.t) : t1;
            if (end > t0)
                c = medium::deltaTrack(m, o, d, t0, end, rng);
        }
        if (!c.hit && !hitSurface) {
            if (bounce == 0) {
                L = env.background(worldDirection);
            } else if (environmentOnEscape) {
                if (environmentImage) {
                    const Vector3f w = normalize(v.volumeToWorld.transformVector(d));
                    const float weight =
                        escapeScatterPdf > 0.0f ? sampling::powerHeuristic(escapeScatterPdf, env.illuminationPdf(w)) : 1.0f;
                    L += beta * env.illumination(w) * weight;
                } else {
                    L += beta * environment;
                }
            }
            break;
        }
        if (bounce == 0)
            result.alpha = 1.0f;
        Vector3f p;
        Scatter scatter;
        if (c.hit) {
            p = o + d * c.t;
            if (emissive) {
                const Spectrum3 emission = m.emission(c.sample);
                if (bounce == 0 && features)
                    *features = interactionFeatures(v, worldRay, worldDirection, p, mediumNormal(m, p, d), emission);
                L += beta * emission;
                break;
            }
            scatter = chooseScatter(m, model, p, c.sample, d, rng);
            if (bounce == 0 && features)
                *features = interactionFeatures(v, worldRay, worldDirection, p, mediumNormal(m, p, d), scatter.albedo);
        } else {
            p = surface.position;
            scatter = surface.scatter;
            if (bounce == 0 && features) {
                const Spectrum3 albedo = scatter.surface && scatter.delta == Scatter::NoDelta
                                             ? scatter.lobe.diffuse + scatter.lobe.specular
                                             : scatter.albedo;
                *features = interactionFeatures(v, worldRay, worldDirection, p, scatter.lobe.n, albedo);
            }
        }
        L += beta * directLight(m, surfaces, lights, scatter, p, d, rng);
        // The environment's share comes either from its own tracked direction or from the
        // continuing path if that escapes: either estimate is unbiased, and choosing one at
        // random keeps it so while sparing most trackings under strong lights.
        environmentOnEscape = false;
        bool shareWithEscape = false;
        if (environmentShare > 0.0f) {
            if (scatter.delta != Scatter::NoDelta) {
                // Only the continuing path finds a delta lobe's light.
                environmentOnEscape = true;
            } else if (rng.next() < environmentShare) {
                if (environmentImage) {
                    // A direction drawn from the image, combined with the continuing path's
                    // direction by the power heuristic: that escape then counts with its weight.
                    L += beta * environmentLightSample(m, surfaces, env, scatter, p, d, rng);
                    environmentOnEscape = shareWithEscape = true;
                } else {
                    Vector3f wi;
                    const Spectrum3 w = scatter.sample(d, rng, wi);
                    if (w.r + w.g + w.b > 0.0f)
                        L += beta * w * environment * transmittance(m, surfaces, p, wi, kNoBoundary, rng);
                }
            } else {
                environmentOnEscape = true;
            }
        }
        Vector3f next;
        beta *= scatter.sample(d, rng, next);
        escapeScatterPdf = shareWithEscape ? scatter.density(d, next) : 0.0f;
        const float survival = sampling::maxComponent(beta);
        if (!(survival > 0.0f))
            break;
        // Only a throughput below 1 plays, continuing with that probability: weights then
        // never grow, where a cap on the probability would raise them at every bounce.
        if (bounce + 1 >= RouletteAfter && survival < 1.0f) {
            if (rng.next() >= survival)
                break;
            beta *= 1.0f / survival;
        }
        o = p;
        d = next;
        if (c.hit) {
            t0 = 0.0f;
            t1 = medium::boxExit(v, p, d);
            inMedium = true;
        } else {
            inMedium = surfaces.medium() && medium::volumeInterval(v, o, d, 0.0f, t0, t1);
        }
    }
    result.radiance = isFinite(L) ? L : Spectrum3{};
    return result;
}

// One path-traced sample of pixel (x, y) into the film's device accumulation, and its
// first interaction's features into the film's feature planes.
template <class Surfaces = NoSurfaces>
ZDL_HOST_DEVICE inline void renderPixel(const SceneRecord& scene, unsigned int x, unsigned int y,
                                        const Surfaces& surfaces = Surfaces())
{
    const FilmView& film = scene.film;
    const PixelSeed seed = pixelSeed(film, x, y);
    const Ray ray = jitteredCameraRay(scene, x, y);
    PixelFeatures features;
    const PathResult r = tracePath(scene, scene.visLights, ray, seed.pixel, seed.pass, seed.seed, surfaces,
                                   film.depth_device ? &features : nullptr);
    film.accumulatePixel(film.accumulation_device, x, y, {r.radiance.r, r.radiance.g, r.radiance.b, r.alpha});
    film.accumulateFeatures(x, y, features);
}

}  // namespace pathtracing

}  // namespace ZendralAlgorithm
