#pragma once

#include "Material/MaterialManagerView.h"
#include "Shape/SurfaceHit.h"
#include "Visualizer/VolumePath.h"

// How a surface's material scatters a path, as the path tracers' Scatter: the material's
// textures read at the hit, the shading normal turned to the side the path came from.
//   Lambertian, Color           diffuse
//   AlphaWithPhong              diffuse under a modified-Phong coat (roughness from its texture)
//   DifSpecMixed, Plastics      diffuse under a Fresnel-weighted Blinn coat
//   Metal                       tinted Blinn metal
//   Mirror                      perfect mirror, tinted by the specular colour
//   Glasses, FrostedGlass       smooth dielectric (eta = etaIn / etaOut), tinted by the specular colour;
//                               frosted glass tilts its normal by the roughness
namespace ZendralAlgorithm::pathtracing {

// What an absent slot stands for.
constexpr float kDefaultRoughness = 0.3f;
constexpr float kDefaultEta = 1.5f;

ZDL_HOST_DEVICE inline Scatter surfaceScatter(const MaterialManagerView& materials, const SurfaceHit& hit,
                                              const Vector3f& geometricNormal, const Vector3f& d, const Spectrum3& tint,
                                              float uFrost1, float uFrost2)
{
    const Material& mat = materials.material(hit.materialIndex);
    const float u = hit.u, v = hit.v;
    const auto colour = [&](std::uint32_t slot, const TextureRef& ref, const Spectrum3& absent) {
        return mat.has(slot) ? materials.color(ref, u, v) : absent;
    };
    const auto scalar = [&](std::uint32_t slot, const TextureRef& ref, float absent) {
        return mat.has(slot) ? materials.value(ref, u, v) : absent;
    };
    // The geometric normal decides the side; the shading normal, when usable, the lobe.
    Vector3f ng = normalize(geometricNormal);
    const bool entering = dot(ng, d) < 0.0f;
    if (!entering)
        ng = -ng;
    Vector3f n = normalize(hit.normal);
    if (!(lengthSquared(n) > 0.5f))
        n = ng;
    else if (dot(n, ng) < 0.0f)
        n = -n;

    const Spectrum3 white{1.0f, 1.0f, 1.0f};
    const Spectrum3 diffuse = colour(Material::Diff, mat.diff, Spectrum3{0.8f, 0.8f, 0.8f}) * tint;
    const Spectrum3 specular = colour(Material::Specular, mat.specular, white);
    const float roughness = scalar(Material::Roughness, mat.roughness, kDefaultRoughness);
    Scatter s;
    s.surface = true;
    s.albedo = specular * tint;
    s.lobe.n = n;
    switch (mat.type) {
    case MaterialType_Mirror: s.delta = Scatter::Mirror; break;
    case MaterialType_Glasses:
    case MaterialType_FrostedGlass: {
        s.delta = Scatter::Dielectric;
        s.entering = entering;
        const float etaIn = scalar(Material::EtaIn, mat.etaIn, kDefaultEta);
        const float etaOut = mat.has(Material::EtaIn) ? materials.value(mat.etaOut, u, v) : 1.0f;
        s.eta = etaOut > 0.0f && etaIn > 0.0f ? etaIn / etaOut : kDefaultEta;
        if (mat.type == MaterialType_FrostedGlass) {
            const float cosT = powf(uFrost1, 1.0f / (sampling::roughnessToExponent(roughness) + 1.0f));
            s.lobe.n = sampling::directionAround(n, cosT, 2.0f * sampling::Pi * uFrost2);
        }
        break;
    }
    case MaterialType_AlphaWithPhong:
        s.lobe = sampling::SurfaceLobe::make(n, -d, diffuse, specular, roughness, 0.0f, sampling::SurfaceLobe::Phong);
        break;
    case MaterialType_DifSpecMixed:
    case MaterialType_Plastics:
        s.lobe = sampling::SurfaceLobe::make(n, -d, diffuse, specular, roughness, 0.0f, sampling::SurfaceLobe::Blinn);
        break;
    case MaterialType_Metal:
        s.lobe = sampling::SurfaceLobe::make(n, -d, specular * tint, specular, roughness, 1.0f,
                                             sampling::SurfaceLobe::Blinn);
        break;
    default:
        s.lobe = sampling::SurfaceLobe::make(n, -d, diffuse, white, 1.0f, 0.0f, sampling::SurfaceLobe::None);
        break;
    }
    return s;
}

}  // namespace ZendralAlgorithm::pathtracing
