#pragma once

#include <math.h>

#include <cstdint>

#include "DataMapper/ShadingModel.h"
#include "Utility/HostDevice.h"
#include "Device/TextureFetch.h"
#include "Scene/SceneRecord.h"
#include "Utility/CounterRng.h"
#include "Utility/FloatLimits.h"
#include "Utility/Sampling.h"
#include "Visualizer/RaySampleLimit.h"
#include "Visualizer/SlabClip.h"

// The classified volume as a participating medium, for the physically based
// kernels: channel reads, extinction and material per sample, the intensity
// gradient, and free-flight (delta tracking) and transmittance (ratio tracking)
// estimators over the majorant grid. Everything works in volume coordinates
// with unit-length directions, so distances are in volume units.
namespace ZendralAlgorithm::medium {

// Kroes-style hybrid scattering: the chance of surface-like scattering grows
// with the gradient magnitude, measured in normalised intensity per voxel.
constexpr float KroesGradientFactor = 25.0f;
// Below this gradient magnitude (normalised intensity per voxel) there is no
// usable normal and surface-like models scatter like a medium.
constexpr float MinimumSurfaceGradient = 1.0e-4f;

struct Material {
    Spectrum3 diffuse{1.0f, 1.0f, 1.0f};  // scattering albedo
    Spectrum3 specular{0.0f, 0.0f, 0.0f};
    float roughness = 0.5f;
    float metallic = 0.0f;
    float g = 0.0f;  // Henyey-Greenstein parameter
};

// One table property at x: host tables in host code (the same values the device
// textures hold, read without the software sampler), textures on the GPU.
ZDL_HOST_DEVICE inline float tableScalar(const SLTFTableView& t, SLTFScalarTable which, float x)
{
#if !ZDL_GPU_CODE
    if (const float* T = t.scalarTables[which])
        return lookupScalar(t, T, x);
#endif
    return lookupScalarProperty(t, which, x);
}

ZDL_HOST_DEVICE inline Spectrum3 tableColour(const SLTFTableView& t, SLTFColourTable which, float x)
{
#if !ZDL_GPU_CODE
    if (const Spectrum4* T = t.colourTables[which]) {
        const Spectrum4 c = lookupColourEntry(t, T, x);
        return {c.r, c.g, c.b};
    }
#endif
    const Spectrum4 c = lookupColourProperty(t, which, x);
    return {c.r, c.g, c.b};
}

// Trilinear read of a host channel array, clamped to the edge voxels: the value
// sampleVolume and a linear, clamped data texture give.
ZDL_HOST_DEVICE inline float trilinear(const VolumeInfoView& v, const float* data, const Vector3f& p)
{
    const int X = static_cast<int>(v.resolution.x), Y = static_cast<int>(v.resolution.y),
              Z = static_cast<int>(v.resolution.z);
    const float cx = sampling::clampf(p.x * v.voxelSpacingInv.x, 0.0f, static_cast<float>(X - 1));
    const float cy = sampling::clampf(p.y * v.voxelSpacingInv.y, 0.0f, static_cast<float>(Y - 1));
    const float cz = sampling::clampf(p.z * v.voxelSpacingInv.z, 0.0f, static_cast<float>(Z - 1));
    int ix = static_cast<int>(cx), iy = static_cast<int>(cy), iz = static_cast<int>(cz);  // NaN clamps to 0 above
    ix = ix > X - 2 ? (X > 1 ? X - 2 : 0) : ix;
    iy = iy > Y - 2 ? (Y > 1 ? Y - 2 : 0) : iy;
    iz = iz > Z - 2 ? (Z > 1 ? Z - 2 : 0) : iz;
    const float fx = cx - static_cast<float>(ix), fy = cy - static_cast<float>(iy), fz = cz - static_cast<float>(iz);
    const std::size_t dx = X > 1 ? 1 : 0, dy = Y > 1 ? std::size_t(X) : 0,
                      dz = Z > 1 ? std::size_t(X) * std::size_t(Y) : 0;
    const float* c = data + (std::size_t(ix) + std::size_t(X) * (std::size_t(iy) + std::size_t(Y) * iz));
    const float c00 = c[0] + fx * (c[dx] - c[0]);
    const float c10 = c[dy] + fx * (c[dy + dx] - c[dy]);
    const float c01 = c[dz] + fx * (c[dz + dx] - c[dz]);
    const float c11 = c[dz + dy] + fx * (c[dz + dy + dx] - c[dz + dy]);
    const float c0 = c00 + fy * (c10 - c00);
    const float c1 = c01 + fy * (c11 - c01);
    return c0 + fz * (c1 - c0);
}

// Reads of the classified volume, set up once per pixel from the scene record.
class Sampler {
public:
    ZDL_HOST_DEVICE explicit Sampler(const SceneRecord& scene)
        : m_volume(&scene.volume.volumeInfo), m_tf(&scene.dataMapper), m_grid(&scene.majorantGrid),
          m_majorants(scene.majorantGrid.majorants.get())
    {
        const int slots[3] = {VolumeInfoView::IntensitySlot, VolumeInfoView::Mask1Slot, VolumeInfoView::Mask2Slot};
        for (int i = 0; i < 3; ++i) {
            Source& s = m_sources[i];
            static_cast<VolumeChannel&>(s) = m_volume->channel(slots[i]);
#if ZDL_GPU_CODE
            s.data = nullptr;
#else
            // The host backend's textures are samplers over host memory: reading the
            // array directly gives the texture's value without its overhead.
            if (s.data && s.texture && !zdl::isHostBackend())
                s.data = nullptr;
            s.nearest = s.data && s.texture && !zdl::hostTextureIsLinear(s.texture);
#endif
            s.readable = s.present && (s.data || s.texture);
        }
        const DataMapperManagerView& m = *m_tf;
        m_classified = m.mode == DM_Mode_CLTF;
        const int primary = m.channelPresent[SLTF_Channel_Intensity]   ? SLTF_Channel_Intensity
                            : m.channelPresent[SLTF_Channel_Mask1]     ? SLTF_Channel_Mask1
                            : m.channelPresent[SLTF_Channel_GradientMagnitude] ? SLTF_Channel_GradientMagnitude
                                                                             : SLTF_Channel_Mask2;
        m_primary = m_classified && m.channelPresent[primary] ? &m.channelTables[primary] : nullptr;
        m_primaryChannel = primary;
        const SLTFTableView& intensity = m.channelTables[SLTF_Channel_Intensity];
        m_fastOpacity = m_classified && (m.channelCombination == 0 || gatedByMask2(m));
        m_gated = m_classified && gatedByMask2(m);
        m_intensityOpacity = m_classified && m.channelPresent[SLTF_Channel_Intensity] && intensity.has(SLTF_Opacity);
        m_density = m_classified && m.channelPresent[SLTF_Channel_Intensity] && intensity.has(SLTF_DensityScale);
    }

    ZDL_HOST_DEVICE const VolumeInfoView& volume() const { return *m_volume; }
    ZDL_HOST_DEVICE const MajorantGridView& grid() const { return *m_grid; }
    ZDL_HOST_DEVICE const float* majorants() const { return m_majorants; }
    ZDL_HOST_DEVICE bool hasIntensity() const { return m_sources[0].readable; }

    // Normalised intensity, 0 without an intensity channel.
    ZDL_HOST_DEVICE float intensity(const Vector3f& p) const { return normalised(m_sources[0], p); }

    // The sample vector of the lookups, as the ray caster's kernel builds it.
    ZDL_HOST_DEVICE VolumeSample sample(const Vector3f& p) const
    {
        VolumeSample s;
        s.intensity = normalised(m_sources[0], p);
        if (m_volume->hasGradientMagnitude)
            s.gradient = 1.0f;
        s.mask1 = normalised(m_sources[1], p);
        s.mask2 = normalised(m_sources[2], p);
        return s;
    }

    ZDL_HOST_DEVICE float opacity(const VolumeSample& s) const
    {
        if (!m_classified)
            return 1.0f;
        if (m_fastOpacity) {
            const float o = m_intensityOpacity
                                ? tableScalar(m_tf->channelTables[SLTF_Channel_Intensity], SLTF_OpacityTable, s.intensity)
                                : 1.0f;
            return m_gated ? o * gate(s) : o;
        }
        return lookupOpacity(*m_tf, s);
    }

    // Extinction per volume unit: opacity x density scale x the grid's scale.
    ZDL_HOST_DEVICE float extinction(const VolumeSample& s) const
    {
        if (m_grid->tabulated) {
            const float u = static_cast<float>(m_grid->tableResolution) * sampling::clampf(s.intensity, 0.0f, 1.0f);
            const int a = static_cast<int>(u);  // NaN clamps to 0 above
            const int b = a < m_grid->tableResolution ? a + 1 : a;
            const float f = u - static_cast<float>(a);
            const float sigma = m_grid->extinctionTable[a] + f * (m_grid->extinctionTable[b] - m_grid->extinctionTable[a]);
            return m_gated ? sigma * fmaxf(gate(s), 0.0f) : sigma;
        }
        float sigma = m_grid->extinctionScale * fmaxf(opacity(s), 0.0f);
        if (m_density)
            sigma *= fmaxf(tableScalar(m_tf->channelTables[SLTF_Channel_Intensity], SLTF_DensityScaleTable, s.intensity),
                           0.0f);
        return sigma;
    }

    ZDL_HOST_DEVICE float extinctionAt(const Vector3f& p) const { return extinction(sample(p)); }

    // Scattering properties from the transfer function's primary channel (intensity
    // when present); properties a table lacks keep the defaults of Material.
    // Without surface, only what phase-function scattering needs (diffuse and g).
    ZDL_HOST_DEVICE Material material(const VolumeSample& s, bool surface = true) const
    {
        Material mat;
        if (!m_primary)
            return mat;
        // Combination 4 gives a labelled sample the Mask1 table's colour: its material too.
        const bool labelled = m_tf->channelCombination == 4 && detail::opacityUsable(*m_tf, SLTF_Channel_Mask1) &&
                              detail::channelOpacity(*m_tf, s, SLTF_Channel_Mask1) > 0.0f;
        const SLTFTableView& t = labelled ? m_tf->channelTables[SLTF_Channel_Mask1] : *m_primary;
        const float x = labelled ? s.mask1 : s.channel(m_primaryChannel);
        if (t.has(SLTF_Diffuse))
            mat.diffuse = tableColour(t, SLTF_DiffuseTable, x);
        if (t.has(SLTF_HG_Phase))
            mat.g = tableScalar(t, SLTF_HGPhaseTable, x);
        if (!surface)
            return mat;
        if (t.has(SLTF_Specular))
            mat.specular = tableColour(t, SLTF_SpecularTable, x);
        if (t.has(SLTF_Roughness))
            mat.roughness = tableScalar(t, SLTF_RoughnessTable, x);
        if (t.has(SLTF_Metallic))
            mat.metallic = tableScalar(t, SLTF_MetallicTable, x);
        return mat;
    }

    // The emitted colour of the emission lookup (white without one).
    ZDL_HOST_DEVICE Spectrum3 emission(const VolumeSample& s) const
    {
        if (!m_classified)
            return {1.0f, 1.0f, 1.0f};
        if (m_fastOpacity) {
            const SLTFTableView& t = m_tf->channelTables[SLTF_Channel_Intensity];
            Spectrum3 c{1.0f, 1.0f, 1.0f};
            if (m_tf->channelPresent[SLTF_Channel_Intensity] && t.has(SLTF_Emission))
                c = tableColour(t, SLTF_EmissionTable, s.intensity);
            const SLTFTableView& mask = m_tf->channelTables[SLTF_Channel_Mask2];
            if (m_gated && mask.has(SLTF_Emission)) {
                const Spectrum3 m = tableColour(mask, SLTF_EmissionTable, s.mask2);
                c = {c.r * m.r, c.g * m.g, c.b * m.b};
            }
            return c;
        }
        const Spectrum4 c = lookupColour(*m_tf, s);
        return {c.r, c.g, c.b};
    }

    // Gradient of the normalised intensity per volume unit, by central differences one voxel apart.
    ZDL_HOST_DEVICE Vector3f gradient(const Vector3f& p) const
    {
        const Vector3f h = m_volume->voxelSpacing;
        const Vector3f inv = m_volume->voxelSpacingInv;
        return {(intensity({p.x + h.x, p.y, p.z}) - intensity({p.x - h.x, p.y, p.z})) * 0.5f * inv.x,
                (intensity({p.x, p.y + h.y, p.z}) - intensity({p.x, p.y - h.y, p.z})) * 0.5f * inv.y,
                (intensity({p.x, p.y, p.z + h.z}) - intensity({p.x, p.y, p.z - h.z})) * 0.5f * inv.z};
    }

    // The gradient that surface-like scattering takes (its strength decides, its direction is
    // the normal): differences across the corners of a cube two voxels wide around p, each side
    // the mean of four trilinear samples. It averages noise over a 3 x 3 x 3 neighbourhood, so
    // the noise of a homogeneous MR tissue neither passes for a surface nor crumples a real one.
    ZDL_HOST_DEVICE Vector3f surfaceGradient(const Vector3f& p) const
    {
        const Vector3f h = m_volume->voxelSpacing;
        float corner[8];
        for (int c = 0; c < 8; ++c)
            corner[c] = intensity({p.x + ((c & 1) ? h.x : -h.x), p.y + ((c & 2) ? h.y : -h.y),
                                   p.z + ((c & 4) ? h.z : -h.z)});
        const auto side = [&](int bit) {
            float high = 0.0f, low = 0.0f;
            for (int c = 0; c < 8; ++c)
                (c & bit ? high : low) += corner[c];
            return (high - low) * 0.125f;  // the mean difference over 2h, halved
        };
        const Vector3f inv = m_volume->voxelSpacingInv;
        return {side(1) * inv.x, side(2) * inv.y, side(4) * inv.z};
    }

    // A gradient's magnitude in normalised intensity per voxel (mean spacing).
    ZDL_HOST_DEVICE float perVoxel(const Vector3f& gradient) const
    {
        const Vector3f h = m_volume->voxelSpacing;
        return length(gradient) * (h.x + h.y + h.z) * (1.0f / 3.0f);
    }

private:
    struct Source : VolumeChannel {
        bool readable = false;
        bool nearest = false;  // data read as the nearest-filtered texture reads it
    };

    // The Mask2 channel's opacity in the masked form (1 without an Opacity table).
    ZDL_HOST_DEVICE float gate(const VolumeSample& s) const
    {
        const SLTFTableView& mask = m_tf->channelTables[SLTF_Channel_Mask2];
        return mask.has(SLTF_Opacity) ? tableScalar(mask, SLTF_OpacityTable, s.mask2) : 1.0f;
    }

    ZDL_HOST_DEVICE float raw(const Source& s, const Vector3f& p) const
    {
#if !ZDL_GPU_CODE
        if (s.nearest)
            return nearestVoxel(s.data, p);
        if (s.data)
            return trilinear(*m_volume, s.data, p);
#endif
        const Vector3f c = m_volume->textureCoordinate(p);
        return zdl::fetch3D<float>(s.texture, c.x, c.y, c.z);
    }

#if !ZDL_GPU_CODE
    // The voxel a nearest-filtered, clamped texture reads at p, with its arithmetic.
    float nearestVoxel(const float* data, const Vector3f& p) const
    {
        const VolumeInfoView& v = *m_volume;
        const Vector3f c = v.textureCoordinate(p);
        const int n[3] = {static_cast<int>(v.resolution.x), static_cast<int>(v.resolution.y),
                          static_cast<int>(v.resolution.z)};
        const float coord[3] = {c.x * static_cast<float>(n[0]), c.y * static_cast<float>(n[1]),
                                c.z * static_cast<float>(n[2])};
        int index[3];
        for (int k = 0; k < 3; ++k) {
            const int i = zdl::detail::floorToIndex(coord[k]);
            index[k] = i < 0 ? 0 : (i >= n[k] ? n[k] - 1 : i);
        }
        return data[(static_cast<std::size_t>(index[2]) * n[1] + static_cast<std::size_t>(index[1])) * n[0] +
                    static_cast<std::size_t>(index[0])];
    }
#endif

    ZDL_HOST_DEVICE float normalised(const Source& s, const Vector3f& p) const
    {
        if (!s.readable)
            return 0.0f;
        return (raw(s, p) - s.min) * s.rangeInv;
    }

    const VolumeInfoView* m_volume;
    const DataMapperManagerView* m_tf;
    const MajorantGridView* m_grid;
    const float* m_majorants;
    Source m_sources[3];
    const SLTFTableView* m_primary = nullptr;
    int m_primaryChannel = 0;
    bool m_classified = false;
    bool m_fastOpacity = false;
    bool m_gated = false;  // the intensity's opacity times the Mask2 channel's (gatedByMask2)
    bool m_intensityOpacity = false;
    bool m_density = false;
};

// Entry and exit of a volume-space ray in the box, starting at tMin; false when it misses.
ZDL_HOST_DEVICE inline bool boxInterval(const Vector3f& o, const Vector3f& d, const Vector3f& boxMin,
                                        const Vector3f& boxMax, float tMin, float& t0, float& t1)
{
    t0 = tMin;
    t1 = kNoBoundary;
    return clipToSlabs(o, d, boxMin, boxMax, t0, t1) && t1 > t0;
}

// The part of a volume-space ray, from tMin, inside the box and on the side the clip plane keeps.
ZDL_HOST_DEVICE inline bool volumeInterval(const VolumeInfoView& v, const Vector3f& o, const Vector3f& d, float tMin,
                                           float& t0, float& t1)
{
    return boxInterval(o, d, v.boxMin, v.boxMax, tMin, t0, t1) && v.clipRay(o, d, t0, t1);
}

// Walks the cells of the majorant grid along a ray (3-D DDA). Beyond the grid on
// an axis the edge cell goes on, as the clamped sampler repeats the edge voxels.
struct CellWalk {
    int cell[3];
    int step[3];
    float tNext[3];
    float tDelta[3];
    int index = 0;  // set by begin(); 0 keeps a walk never begun readable

    ZDL_HOST_DEVICE void begin(const MajorantGridView& g, const Vector3f& o, const Vector3f& d, float t)
    {
        const Vector3f p = o + d * t;
        const int count[3] = {g.cellCount.x, g.cellCount.y, g.cellCount.z};
        for (int k = 0; k < 3; ++k) {
            const float size = k == 0 ? g.cellSize.x : (k == 1 ? g.cellSize.y : g.cellSize.z);
            const float sizeInv = k == 0 ? g.cellSizeInv.x : (k == 1 ? g.cellSizeInv.y : g.cellSizeInv.z);
            const float c = floorf(p[k] * sizeInv);
            cell[k] = c >= 0.0f ? (c < static_cast<float>(count[k]) ? static_cast<int>(c) : count[k] - 1) : 0;
            const float dk = d[k];
            if (dk > 0.0f) {
                step[k] = 1;
                tNext[k] = cell[k] == count[k] - 1 ? kNoBoundary : (static_cast<float>(cell[k] + 1) * size - o[k]) / dk;
                tDelta[k] = size / dk;
            } else if (dk < 0.0f) {
                step[k] = -1;
                tNext[k] = cell[k] == 0 ? kNoBoundary : (static_cast<float>(cell[k]) * size - o[k]) / dk;
                tDelta[k] = -size / dk;
            } else {
                step[k] = 0;
                tNext[k] = kNoBoundary;
                tDelta[k] = kNoBoundary;
            }
        }
        index = g.cellIndex(cell[0], cell[1], cell[2]);
    }

    ZDL_HOST_DEVICE float exit() const { return sampling::minf(tNext[0], sampling::minf(tNext[1], tNext[2])); }

    ZDL_HOST_DEVICE void advance(const MajorantGridView& g)
    {
        const int k = tNext[0] <= tNext[1] ? (tNext[0] <= tNext[2] ? 0 : 2) : (tNext[1] <= tNext[2] ? 1 : 2);
        const int count = k == 0 ? g.cellCount.x : (k == 1 ? g.cellCount.y : g.cellCount.z);
        cell[k] += step[k];
        if ((step[k] > 0 && cell[k] == count - 1) || (step[k] < 0 && cell[k] == 0))
            tNext[k] = kNoBoundary;
        else
            tNext[k] += tDelta[k];
        index = g.cellIndex(cell[0], cell[1], cell[2]);
    }
};

ZDL_HOST_DEVICE inline int walkLimit(const MajorantGridView& g)
{
    return 4 * (g.cellCount.x + g.cellCount.y + g.cellCount.z) + 16;
}

struct Collision {
    bool hit = false;
    float t = 0.0f;
    VolumeSample sample;
};

// Tentative collisions along o + t·d within [t0, t1]: exponential steps against
// each cell's majorant, the cells walked in order. visit(t, majorant, inverse)
// sees each one and returns true to stop; false when none stopped the walk. A cell
// denser than OpaqueCellDepth mean free paths along the ray is not sampled: the walk
// ends there with opaque(t) at its entry, so no density makes the walk endless; nor does
// any size: after kMaxRaySamples tentative collisions the walk ends with opaque(t) too.
template <class Visit, class Opaque>
ZDL_HOST_DEVICE inline bool walkTentativeCollisions(const Sampler& m, const Vector3f& o, const Vector3f& d, float t0,
                                                    float t1, CounterRng& rng, const Visit& visit, const Opaque& opaque)
{
    const MajorantGridView& g = m.grid();
    const float* majorants = m.majorants();
    if (!majorants || !(t1 > t0))
        return false;
    CellWalk walk;
    walk.begin(g, o, d, t0);
    float t = t0;
    RaySampleBudget budget;
    for (int guard = walkLimit(g); guard > 0; --guard) {
        const float tEnd = sampling::maxf(sampling::minf(walk.exit(), t1), t);
        const float majorant = majorants[walk.index];
        if (majorant > 0.0f) {
            if (majorant * (tEnd - t) > MajorantGridView::OpaqueCellDepth) {
                opaque(t);
                return true;
            }
            const float inv = 1.0f / majorant;
            for (;;) {
                t -= logf(1.0f - rng.next()) * inv;
                if (!(t < tEnd))
                    break;
                if (!budget.take()) {
                    opaque(t);
                    return true;
                }
                if (visit(t, majorant, inv))
                    return true;
            }
        }
        t = tEnd;
        if (!(t < t1))
            break;
        walk.advance(g);
    }
    return false;
}

// Delta tracking: the first real collision along o + t·d within [t0, t1], drawn
// with probability density sigma(t)·T(t); no hit with probability T(t0, t1).
ZDL_HOST_DEVICE inline Collision deltaTrack(const Sampler& m, const Vector3f& o, const Vector3f& d, float t0, float t1,
                                            CounterRng& rng)
{
    Collision result;
    walkTentativeCollisions(m, o, d, t0, t1, rng, [&](float t, float majorant, float) {
        const VolumeSample s = m.sample(o + d * t);
        if (!(rng.next() * majorant < m.extinction(s)))
            return false;
        result.hit = true;
        result.t = t;
        result.sample = s;
        return true;
    }, [&](float t) {
        result.hit = true;
        result.t = t;
        result.sample = m.sample(o + d * t);
    });
    return result;
}

// Ratio tracking: an unbiased estimate of the transmittance over [t0, t1]. Below
// 0.1 the estimate plays Russian roulette, so long dense paths end early.
ZDL_HOST_DEVICE inline float ratioTrack(const Sampler& m, const Vector3f& o, const Vector3f& d, float t0, float t1,
                                        CounterRng& rng)
{
    float transmittance = 1.0f;
    walkTentativeCollisions(m, o, d, t0, t1, rng, [&](float t, float, float inv) {
        transmittance *= sampling::maxf(1.0f - m.extinctionAt(o + d * t) * inv, 0.0f);
        if (transmittance < 0.1f) {
            if (rng.next() * 0.1f >= transmittance) {
                transmittance = 0.0f;
                return true;
            }
            transmittance = 0.1f;
        }
        return false;
    }, [&](float) { transmittance = 0.0f; });
    return transmittance;
}

// Distance from a point inside the box to where a ray leaves it or crosses the clip plane
// (0 outside).
ZDL_HOST_DEVICE inline float boxExit(const VolumeInfoView& v, const Vector3f& p, const Vector3f& d)
{
    float t0, t1;
    if (!volumeInterval(v, p, d, 0.0f, t0, t1))
        return 0.0f;
    return t1;
}

}  // namespace ZendralAlgorithm::medium
