#pragma once

#include <math.h>

#include <cstdint>

#include "Device/Kernel.h"
#include "Scene/SceneRecord.h"
#include "Utility/CounterRng.h"
#include "Utility/FloatLimits.h"
#include "Utility/Sampling.h"
#include "Visualizer/PixelSample.h"
#include "Visualizer/VolumeMedium.h"

// Illustrative volume rendering (renderer type 3): front-to-back compositing of
// the same transfer function, one voxel per step, with
// - tone shading (Gooch): each sample's Diffuse colour is blended between a warm
//   tone where its gradient normal faces the key light (the first directional
//   light, else a headlight) and a cool tone where it faces away;
// - boundary enhancement: opacity is scaled by how strongly the sample lies on a
//   boundary, 1 - exp(-25 |grad| per voxel), so homogeneous regions fade and
//   material interfaces stand out;
// - silhouettes: where the boundary turns away from the viewer, (1 - |n.v|)^4,
//   the opacity grows and the colour darkens into an outline.
// Empty cells of the majorant grid are skipped; the background stays black.
namespace ZendralAlgorithm {

struct OfflineRenderer;

const OfflineRenderer& nonPhotorealisticRenderer();

namespace npr {

constexpr float BoundaryFloor = 0.2f;
constexpr float SilhouetteBoost = 2.0f;

ZDL_HOST_DEVICE inline Spectrum4 shade(const SceneRecord& scene, const Ray& worldRay, float jitter)
{
    const medium::Sampler m(scene);
    const VolumeInfoView& v = scene.volume.volumeInfo;
    const Vector3f o = v.worldToVolume.transformPoint(worldRay.origin);
    const Vector3f d = normalize(v.worldToVolume.transformVector(worldRay.direction));
    float t0, t1;
    if (!medium::volumeInterval(v, o, d, 0.001f, t0, t1))
        return {};
    const Vector3f h = v.voxelSpacing;
    const float step = fminf(h.x, fminf(h.y, h.z));
    const float benchmark = scene.visualizerConfig.stepLengthBenchMark;
    const float ratio = benchmark > 0.0f ? step / benchmark : 1.0f;

    Vector3f keyLight = d * -1.0f;
    if (scene.visLights.directionalLightCount > 0)
        keyLight = normalize(scene.visLights.directionalLights[0].transformedDirection) * -1.0f;

    const MajorantGridView& g = m.grid();
    const float* majorants = m.majorants();
    float C[3] = {0.0f, 0.0f, 0.0f};
    float A = 0.0f;
    const bool walking = majorants != nullptr;
    medium::CellWalk walk;
    if (walking)
        walk.begin(g, o, d, t0);
    float t = t0;
    // A float k stops growing at 2^24, and a crossing may be longer than any budget.
    RaySampleBudget budget;
    // Samples lie on one lattice t0 + (k + jitter)·step along the ray, whichever cells are skipped.
    for (int guard = walking ? medium::walkLimit(g) : 1; guard > 0 && A < 0.99f; --guard) {
        const float tEnd = walking ? fmaxf(t, fminf(walk.exit(), t1)) : t1;
        if (!walking || majorants[walk.index] > 0.0f) {
            float k = ceilf((t - t0) / step - jitter);
            for (float ts = t0 + (k + jitter) * step; ts < tEnd && A < 0.99f && budget.take(); k += 1.0f, ts = t0 + (k + jitter) * step) {
                const Vector3f p = o + d * ts;
                const VolumeSample s = m.sample(p);
                const float alpha = sampling::clampf(m.opacity(s), 0.0f, 1.0f);
                if (!(alpha > 0.0f))
                    continue;
                const Vector3f grad = m.gradient(p);
                const float boundary = 1.0f - expf(-medium::KroesGradientFactor * m.perVoxel(grad));
                float edge = 0.0f;
                float tone = 0.5f;
                if (!isNaN(boundary) && lengthSquared(grad) > 0.0f) {
                    Vector3f n = normalize(grad) * -1.0f;
                    if (dot(n, d) > 0.0f)
                        n = -n;
                    const float facing = 1.0f - fabsf(dot(n, d));
                    edge = boundary * facing * facing * facing * facing;
                    tone = 0.5f * (1.0f + dot(n, keyLight));
                }
                const float b = !isNaN(boundary) ? boundary : 0.0f;
                float a = 1.0f - powf(1.0f - alpha, ratio);
                a = fminf(1.0f, a * (BoundaryFloor + (1.0f - BoundaryFloor) * b) * (1.0f + SilhouetteBoost * edge));
                const Spectrum3 kd = m.material(s, false).diffuse;
                const Spectrum3 warm = Spectrum3{0.4f, 0.4f, 0.0f} + kd * 0.6f;
                const Spectrum3 cool = Spectrum3{0.0f, 0.0f, 0.4f} + kd * 0.2f;
                const Spectrum3 c = (warm * tone + cool * (1.0f - tone)) * (1.0f - edge);
                const float weight = (1.0f - A) * a;
                C[0] += weight * c.r;
                C[1] += weight * c.g;
                C[2] += weight * c.b;
                A += weight;
            }
        }
        t = tEnd;
        if (!walking || !(t < t1))
            break;
        walk.advance(g);
    }
    return {C[0], C[1], C[2], A};
}

}  // namespace npr

ZDL_KERNEL(Rendering_NonPhotorealisticRenderer_DEVICE, const SceneRecord*)
{
    const SceneRecord& scene = *params;
    const FilmView& film = scene.film;
    CounterRng rng = pixelSeed(film, x, y).rng();
    const Ray ray = jitteredCameraRay(scene, x, y);
    const float jitter = scene.visualizerConfig.kernelFlag1 ? rng.next() : 0.0f;
    film.accumulatePixel(film.accumulation_device, x, y, npr::shade(scene, ray, jitter));
}

}  // namespace ZendralAlgorithm
