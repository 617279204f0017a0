#pragma once

#include <cmath>
#include <cstring>

#include "DataMapper/ShadingModel.h"
#include "Device/Kernel.h"
#include "Device/TextureFetch.h"
#include "Scene/SceneRecord.h"
#include "Utility/CounterRng.h"
#include "Utility/FloatLimits.h"
#include "Utility/LowDiscrepancy.h"
#include "Utility/Sampling.h"
#include "Visualizer/PixelSample.h"
#include "Visualizer/RaySampleLimit.h"
#include "Visualizer/SlabClip.h"
#include "Visualizer/TransparentCellLeap.h"
#include "Visualizer/TransparentCellSkip.h"
#include "Visualizer/VolumeMedium.h"

// Emission-absorption ray casting: one ray per pixel through the volume's crop
// box, fixed steps, front-to-back compositing with early termination. The kernel
// lights its samples at edges (Blinn-Phong on the intensity gradient); the host
// path composites the transfer function's colours unlit.
namespace ZendralAlgorithm {

struct OfflineRenderer;

// The renderer's pass for the visualizer.
const OfflineRenderer& rayCastingRenderer();

namespace raycasting {

// Entry and exit of a volume-space ray in the box; false when it misses.
ZDL_HOST_DEVICE inline bool intersectBox(const Vector3f& o, const Vector3f& d, const Vector3f& boxMin,
                                         const Vector3f& boxMax, float& tNear, float& tFar)
{
    return slabInterval(o, d, boxMin, boxMax, tNear, tFar) && !(tNear > kRayFar) && tFar > tNear;
}

// How the host path reads and classifies a sample: sampleVolume and the table
// lookups. With the usual single intensity transfer function the lookups are
// done here with the same operations, without their channel switches.
class HostPathClassifier {
public:
    ZDL_HOST_DEVICE HostPathClassifier(const VolumeInfoView& volume, const DataMapperManagerView& dataMapper)
        : m_volume(volume), m_dataMapper(dataMapper)
    {
        const SLTFTableView& t = dataMapper.channelTables[SLTF_Channel_Intensity];
        m_single = dataMapper.channelCombination == 0 && !t.useDevice;
        m_opacityUsable = detail::opacityUsable(dataMapper, SLTF_Channel_Intensity);
        m_colourUsable = detail::colourUsable(dataMapper, SLTF_Channel_Intensity);
    }

    ZDL_HOST_DEVICE VolumeSample sample(const Vector3f& p) const { return m_volume.sampleChannels(p); }
    // The host path composites until the opacity is exactly 1, over the whole box.
    static constexpr float kOpaque = 1.0f;
    static constexpr bool kClips = false;

    ZDL_HOST_DEVICE float opacity(const VolumeSample& s) const
    {
        if (!m_single)
            return lookupOpacity(m_dataMapper, s);
        if (!m_opacityUsable)
            return 1.0f;
        const SLTFTableView& t = m_dataMapper.channelTables[SLTF_Channel_Intensity];
        return lookupScalar(t, t.scalarTables[SLTF_OpacityTable], s.intensity);
    }

    ZDL_HOST_DEVICE Spectrum4 colour(const VolumeSample& s) const
    {
        if (!m_single)
            return lookupColour(m_dataMapper, s);
        if (!m_colourUsable)
            return {1.0f, 1.0f, 1.0f, 1.0f};
        const SLTFTableView& t = m_dataMapper.channelTables[SLTF_Channel_Intensity];
        return lookupColourEntry(t, t.colourTables[SLTF_EmissionTable], s.intensity);
    }

    // The host path is unlit.
    ZDL_HOST_DEVICE void light(const VolumeSample&, const Vector3f&, const Vector3f&, float*) const {}

private:
    const VolumeInfoView& m_volume;
    const DataMapperManagerView& m_dataMapper;
    bool m_single = false;
    bool m_opacityUsable = false;
    bool m_colourUsable = false;
};

// Blinn-Phong lighting of the kernel's samples, as clinical volume renderers
// shade: ambient and diffuse on the sample's colour, a specular highlight, the
// normal from the intensity gradient (central differences one voxel apart) and
// facing the viewer. The lit colour is blended in by the gradient's strength, so
// homogeneous tissue keeps its transfer-function colour and noise hardly
// flickers. Diffuse, specular and roughness come from the transfer function
// where it has those tables. The vis lights give the directions and, relative
// to the brightest of them, the colours; without any, a key light from the
// viewer's upper left.
class SampleLighting {
public:
    static constexpr float kAmbient = 0.2f;
    static constexpr float kDiffuse = 0.8f;
    static constexpr float kDefaultSpecular = 0.2f;
    static constexpr float kDefaultExponent = 20.0f;
    // Gradient magnitude (normalised intensity per voxel) from which an edge is lit
    // fully; the blend rises smoothly from 0 at a constant value.
    static constexpr float kStrongEdge = 0.05f;
    // Without lights, a key light from the viewer's upper left (world space: x towards the
    // image's left, y up, -z towards the viewer), about 40 degrees off the view: a light from
    // the eye would light every surface that faces the viewer alike and flatten it.
    ZDL_HOST_DEVICE static Vector3f keyLightWorld() { return {0.4f, 0.5f, -1.0f}; }

    SampleLighting() = default;

    ZDL_HOST_DEVICE explicit SampleLighting(const SceneRecord& scene) : m_lights(&scene.visLights)
    {
        const DataMapperManagerView& m = scene.dataMapper;
        const std::int32_t model = m.shadingModel;
        m_enabled = scene.visualizerConfig.shading && m.mode == DM_Mode_CLTF && model != SDF_None &&
                    model != SDF_Emission;
        if (!m_enabled)
            return;
        m_specular = model != SDF_Lambertian;
        if (m.channelPresent[SLTF_Channel_Intensity]) {
            const SLTFTableView& t = m.channelTables[SLTF_Channel_Intensity];
            m_tableDiffuse = t.has(SLTF_Diffuse);
            m_tableSpecular = t.has(SLTF_Specular);
            m_tableRoughness = t.has(SLTF_Roughness);
        }
        const VisLightManagerView& l = scene.visLights;
        m_directional = usableCount(l.directionalLightCount, VisLightManagerView::maxVisDirectionalLights);
        m_point = usableCount(l.pointLightCount, VisLightManagerView::maxVisPointLights);
        m_quad = usableCount(l.quadLightCount, VisLightManagerView::maxVisQuadAreaLights);
        float brightest = 0.0f;
        for (int i = 0; i < m_directional; ++i)
            brightest = fmaxf(brightest, maxComponent(l.directionalLights[i].radiance));
        for (int i = 0; i < m_point; ++i)
            brightest = fmaxf(brightest, maxComponent(l.pointLights[i].radiance));
        for (int i = 0; i < m_quad; ++i)
            brightest = fmaxf(brightest, maxComponent(l.quadLights[i].radiance));
        m_lightScale = brightest > 0.0f && isFinite(brightest) ? 1.0f / brightest : 0.0f;
        m_keyLight = normalize(scene.volume.volumeInfo.worldToVolume.transformVector(keyLightWorld()));
    }

    ZDL_HOST_DEVICE bool enabled() const { return m_enabled; }

    // Share of the lit colour at a gradient of the given magnitude (normalised intensity per voxel).
    ZDL_HOST_DEVICE static float edgeWeight(float perVoxel)
    {
        const float x = sampling::clampf(perVoxel * (1.0f / kStrongEdge), 0.0f, 1.0f);
        return x * x * (3.0f - 2.0f * x);
    }

    // Lights colour (r, g, b) of the sample s at p, seen along d (volume space, unit length).
    ZDL_HOST_DEVICE void apply(const medium::Sampler& m, const VolumeSample& s, const Vector3f& p, const Vector3f& d,
                               float* colour) const
    {
        const Vector3f gradient = m.gradient(p);
        const float weight = edgeWeight(m.perVoxel(gradient));
        if (!(weight > 0.0f))
            return;
        const Vector3f v = d * -1.0f;
        Vector3f n = normalize(gradient) * -1.0f;
        if (dot(n, v) < 0.0f)
            n = n * -1.0f;
        const Spectrum3 emission{colour[0], colour[1], colour[2]};
        Spectrum3 diffuse = emission;
        Spectrum3 specular{kDefaultSpecular, kDefaultSpecular, kDefaultSpecular};
        float exponent = kDefaultExponent;
        if (m_tableDiffuse || m_tableSpecular || m_tableRoughness) {
            const medium::Material mat = m.material(s);
            if (m_tableDiffuse)
                diffuse = mat.diffuse;
            if (m_tableSpecular)
                specular = mat.specular;
            if (m_tableRoughness)
                exponent = sampling::roughnessToExponent(mat.roughness);
        }
        Spectrum3 lit = emission * kAmbient;
        const auto add = [&](const Vector3f& wi, const Spectrum3& radiance) {
            const float cosine = dot(n, wi);
            if (!(cosine > 0.0f))
                return;
            Spectrum3 term = diffuse * (kDiffuse * cosine);
            if (m_specular) {
                const Vector3f h = wi + v;
                const float hh = lengthSquared(h);
                const float cosH = hh > 0.0f ? dot(n, h) / sqrtf(hh) : 0.0f;
                if (cosH > 0.0f)
                    term += specular * powf(cosH, exponent);
            }
            lit += term * radiance;
        };
        const VisLightManagerView& l = *m_lights;
        if (m_directional + m_point + m_quad == 0) {
            add(m_keyLight, {1.0f, 1.0f, 1.0f});
        } else {
            for (int i = 0; i < m_directional; ++i) {
                const Vector3f w = l.directionalLights[i].transformedDirection;
                if (lengthSquared(w) > 0.0f)
                    add(normalize(w) * -1.0f, l.directionalLights[i].radiance * m_lightScale);
            }
            for (int i = 0; i < m_point; ++i)
                towards(l.pointLights[i].transformedPosition, p, l.pointLights[i].radiance, add);
            for (int i = 0; i < m_quad; ++i)
                towards(l.quadLights[i].transformedPosition, p, l.quadLights[i].radiance, add);
        }
        const Spectrum3 out = emission + (lit - emission) * weight;
        if (!isFinite(out))
            return;
        colour[0] = out.r;
        colour[1] = out.g;
        colour[2] = out.b;
    }

private:
    ZDL_HOST_DEVICE static float maxComponent(const Spectrum3& c) { return fmaxf(c.r, fmaxf(c.g, c.b)); }
    // A light count as the record holds it, within 0 and the array's size.
    ZDL_HOST_DEVICE static int usableCount(int count, int capacity)
    {
        return count < 0 ? 0 : (count < capacity ? count : capacity);
    }

    // A light at `position` seen from p (a quad from its centre).
    template <class Add>
    ZDL_HOST_DEVICE void towards(const Vector3f& position, const Vector3f& p, const Spectrum3& radiance,
                                 const Add& add) const
    {
        const Vector3f w = position - p;
        if (lengthSquared(w) > 0.0f)
            add(normalize(w), radiance * m_lightScale);
    }

    const VisLightManagerView* m_lights = nullptr;
    Vector3f m_keyLight{0.0f, 0.0f, -1.0f};  // towards the key light, volume space
    int m_directional = 0;
    int m_point = 0;
    int m_quad = 0;
    float m_lightScale = 0.0f;
    bool m_enabled = false;
    bool m_specular = true;
    bool m_tableDiffuse = false;
    bool m_tableSpecular = false;
    bool m_tableRoughness = false;
};

// How the kernel does: through the device textures on the GPU; on the host
// backend through the host arrays and tables they were made from. Lit when
// `lighting` is enabled.
struct KernelClassifier {
    // What lies behind 99.5% opacity adds at most 0.5% of a pixel: the kernels stop there.
    static constexpr float kOpaque = 0.995f;
    static constexpr bool kClips = true;  // the clip plane cuts the kernel's rays

    medium::Sampler sampler;
    SampleLighting lighting{};

    ZDL_HOST_DEVICE VolumeSample sample(const Vector3f& p) const { return sampler.sample(p); }
    ZDL_HOST_DEVICE float opacity(const VolumeSample& s) const { return sampler.opacity(s); }
    ZDL_HOST_DEVICE Spectrum4 colour(const VolumeSample& s) const
    {
        const Spectrum3 c = sampler.emission(s);
        return {c.r, c.g, c.b, 0.0f};
    }
    ZDL_HOST_DEVICE void light(const VolumeSample& s, const Vector3f& p, const Vector3f& d, float* colour) const
    {
        if (lighting.enabled())
            lighting.apply(sampler, s, p, d, colour);
    }
};

// The host path's positions: t = t + step from the box entry, the first sample
// taken whatever the box's depth, transparent cubes jumped bit for bit.
class AddedSteps {
public:
    ZDL_HOST_DEVICE AddedSteps(const SceneRecord& scene, const Vector3f& o, const Vector3f& d, bool skipping,
                               float tNear, float tFar, float firstStep)
        : m_skipper(scene.majorantGrid, scene.volume.volumeInfo, skipping, o, d,
                    scene.visualizerConfig.stepLength, tFar),
          m_step(scene.visualizerConfig.stepLength), m_tFar(tFar), m_t(tNear + firstStep * m_step)
    {
    }

    // The position of the next sample to take; false once the ray is done.
    ZDL_HOST_DEVICE bool next(float& t)
    {
        if (m_started) {  // the step past the last sample
            m_t = m_t + m_step;
            if (!(m_tFar > m_t))
                return false;
        }
        m_started = true;
        for (;;) {
            if (!m_steps.take())
                return false;
            if (!m_skipper.skip(m_t))
                break;
            if (!(m_tFar > m_t))
                return false;
        }
        t = m_t;
        return true;
    }

private:
    TransparentCellSkip m_skipper;
    float m_step, m_tFar, m_t;
    RaySampleBudget m_steps;
    bool m_started = false;
};

// The kernels' positions: sample k at t0 + k · step for every such t below the
// box exit, so a jump over transparent cells is one multiplication and nothing
// drifts.
class IndexedSteps {
public:
    ZDL_HOST_DEVICE IndexedSteps(const SceneRecord& scene, const Vector3f& o, const Vector3f& d, bool skipping,
                                 float tNear, float tFar, float firstStep)
        : m_leap(scene.majorantGrid, scene.volume.volumeInfo, skipping, o, d,
                 tNear + firstStep * scene.visualizerConfig.stepLength, scene.visualizerConfig.stepLength)
    {
        const float step = scene.visualizerConfig.stepLength;
        const float count = step > 0.0f ? ceilf((tFar - m_leap.position(0)) / step) : 0.0f;
        // Clamped as a float, so no count of a huge or unbounded box overflows the int.
        constexpr int kMaxSteps = static_cast<int>(kMaxRaySamples);
        m_count = count > 0.0f ? (count < static_cast<float>(kMaxSteps) ? static_cast<int>(count) : kMaxSteps) : 0;
    }

    ZDL_HOST_DEVICE bool next(float& t)
    {
        if (m_started)
            ++m_k;
        while (m_k < m_count) {
            if (m_leap.skip(m_k))
                continue;
            if (!m_leap.inTransparentBlock(m_k))
                break;
            ++m_k;
        }
        if (m_k >= m_count)
            return false;
        m_started = true;
        t = m_leap.position(m_k);
        return true;
    }

private:
    TransparentCellLeap m_leap;
    int m_k = 0;
    int m_count = 0;
    bool m_started = false;
};

// One ray's (radiance, opacity). The first sample lies firstStep · stepLength
// past the box entry (0 on the host path); Steps places the samples. Samples that
// cannot add anything (opacity 0 with finite tables and ratio) are passed over,
// and so are whole cells where the transfer function is transparent.
template <class Steps, class Classifier>
ZDL_HOST_DEVICE inline Spectrum4 march(const SceneRecord& scene, const Ray& worldRay, float firstStep,
                                       const Classifier& classify)
{
    const VolumeInfoView& volume = scene.volume.volumeInfo;
    const Vector3f o = volume.worldToVolume.transformPoint(worldRay.origin);
    const Vector3f d = normalize(volume.worldToVolume.transformVector(worldRay.direction));
    float tNear, tFar;
    if (!intersectBox(o, d, volume.boxMin, volume.boxMax, tNear, tFar) ||
        (Classifier::kClips && !volume.clipRay(o, d, tNear, tFar)))
        return {0.0f, 0.0f, 0.0f, 0.0f};

    const VisualizerConfigView& config = scene.visualizerConfig;
    const bool classified = scene.dataMapper.mode == DM_Mode_CLTF;
    const float r = config.stepRatio;
    const bool zeroAddsNothing = classified && r - r == 0.0f && scene.majorantGrid.finiteTables;
    Steps steps(scene, o, d, zeroAddsNothing, tNear, tFar, firstStep);
    float C[3] = {0.0f, 0.0f, 0.0f};
    float A = 0.0f;
    float t;
    while (steps.next(t)) {
        float alpha = 1.0f;
        float colour[3] = {1.0f, 1.0f, 1.0f};
        if (classified) {
            const Vector3f p = o + d * t;
            const VolumeSample s = classify.sample(p);
            alpha = classify.opacity(s);
            if (alpha == 0.0f && zeroAddsNothing)
                continue;
            const Spectrum4 c = classify.colour(s);
            colour[0] = c.r;
            colour[1] = c.g;
            colour[2] = c.b;
            if (alpha != 0.0f)  // a transparent sample adds nothing, lit or not
                classify.light(s, p, d, colour);
        }
        // powf(1, r) is 1 and powf(x, 1) is x: both shortcuts give the same bits.
        const float a = alpha == 0.0f ? 0.0f : 1.0f - (r == 1.0f ? 1.0f - alpha : powf(1.0f - alpha, r));
        for (int k = 0; k < 3; ++k)
            C[k] = C[k] + r * colour[k] * (1.0f - A) * a;
        A = A + (1.0f - A) * a;
        if (A >= Classifier::kOpaque)
            break;
    }
    return {C[0], C[1], C[2], A};
}

// The host path's sample of pixel (x, y): its ray has no jitter.
inline Spectrum4 hostSample(const SceneRecord& scene, unsigned int x, unsigned int y)
{
    return march<AddedSteps>(scene, hostCameraRay(scene.camera, x, y), 0.0f, HostPathClassifier(scene.volume.volumeInfo, scene.dataMapper));
}

}  // namespace raycasting

// One jittered sample per pixel into the film's device accumulation. The jitter
// moves the ray within its pixel (and over the lens) and the first sample along
// the ray by a fraction of a step, so passes average out aliasing and wood-grain
// banding; its numbers are the pixel's low-discrepancy points over the passes
// of the average, which cover pixel and step evenly after a few passes.
// kernelFlag1 off turns the jitter off (the host path's rays).
ZDL_KERNEL(EmissionAbsorption_RayCasting_DEVICE, const SceneRecord*)
{
    const SceneRecord& scene = *params;
    const FilmView& film = scene.film;
    Ray ray = hostCameraRay(scene.camera, x, y);
    float firstStep = 0.0f;
    if (scene.visualizerConfig.kernelFlag1) {
        // Position in the pixel and along the step together: they shape the image jointly.
        lowdiscrepancy::PixelSequence sequence = pixelSequence(film, x, y);
        float dx, dy, lensU, lensV;
        sequence.next3D(dx, dy, firstStep);
        sequence.next2D(lensU, lensV);
        ray = cameraRay(scene.camera, static_cast<float>(x) + (dx - 0.5f), static_cast<float>(y) + (dy - 0.5f), lensU,
                        lensV);
    }
    const raycasting::KernelClassifier classify{medium::Sampler(scene), raycasting::SampleLighting(scene)};
    film.accumulatePixel(film.accumulation_device, x, y,
                         raycasting::march<raycasting::IndexedSteps>(scene, ray, firstStep, classify));
}

// The film's device accumulation to its device 8-bit output.
ZDL_KERNEL(Rendering_GetRenderedBuffer_DEVICE, const SceneRecord*)
{
    const FilmView& film = params->film;
    film.convertPixel(film.accumulation_device, film.output_device, x, y);
}

}  // namespace ZendralAlgorithm
