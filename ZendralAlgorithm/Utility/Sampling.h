#pragma once

#include <math.h>

#include "Utility/HostDevice.h"
#include "Utility/Spectrum.h"
#include "Utility/Vector3.h"

// Direction sampling and scattering lobes for the physically based renderers:
// Henyey-Greenstein phase function, cosine-weighted hemisphere, modified Phong
// and Blinn microfacet lobes. Directions are unit vectors; "forward" is the way
// the light travels, so a phase function with g > 0 keeps it going forward.
namespace ZendralAlgorithm::sampling {

constexpr float Pi = 3.14159265358979323846f;
constexpr float InvPi = 0.31830988618379067154f;
constexpr float Inv4Pi = 0.07957747154594766788f;

// NaN gives lo.
ZDL_HOST_DEVICE inline float clampf(float v, float lo, float hi)
{
    return v >= lo ? (v <= hi ? v : hi) : lo;
}

// Plain comparisons (fminf / fmaxf keep NaN rules that cost a library call on
// the host): a NaN first argument gives the second.
ZDL_HOST_DEVICE inline float minf(float a, float b)
{
    return a < b ? a : b;
}

ZDL_HOST_DEVICE inline float maxf(float a, float b)
{
    return a > b ? a : b;
}

ZDL_HOST_DEVICE inline float maxComponent(const Spectrum3& c)
{
    return fmaxf(c.r, fmaxf(c.g, c.b));
}

ZDL_HOST_DEVICE inline float luminance(const Spectrum3& c)
{
    return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
}

// Multiple importance sampling weight of a strategy with density a against one with b.
ZDL_HOST_DEVICE inline float powerHeuristic(float a, float b)
{
    const float a2 = a * a, b2 = b * b;
    return a2 + b2 > 0.0f ? a2 / (a2 + b2) : 0.0f;
}

// Two unit vectors that complete n to an orthonormal frame (Duff et al., branchless).
ZDL_HOST_DEVICE inline void orthonormalBasis(const Vector3f& n, Vector3f& s, Vector3f& t)
{
    const float sign = copysignf(1.0f, n.z);
    const float a = -1.0f / (sign + n.z);
    const float b = n.x * n.y * a;
    s = {1.0f + sign * n.x * n.x * a, sign * b, -sign * n.x};
    t = {b, sign + n.y * n.y * a, -n.y};
}

// The direction with polar cosine cosTheta and azimuth phi about axis.
ZDL_HOST_DEVICE inline Vector3f directionAround(const Vector3f& axis, float cosTheta, float phi)
{
    Vector3f s, t;
    orthonormalBasis(axis, s, t);
    const float sinTheta = sqrtf(fmaxf(0.0f, 1.0f - cosTheta * cosTheta));
    return s * (sinTheta * cosf(phi)) + t * (sinTheta * sinf(phi)) + axis * cosTheta;
}

ZDL_HOST_DEVICE inline Vector3f uniformSphere(float u1, float u2)
{
    const float z = 1.0f - 2.0f * u1;
    const float r = sqrtf(fmaxf(0.0f, 1.0f - z * z));
    const float phi = 2.0f * Pi * u2;
    return {r * cosf(phi), r * sinf(phi), z};
}

// Henyey-Greenstein: density per solid angle of turning by cosTheta from the
// forward direction. g is kept inside (-0.99, 0.99).
ZDL_HOST_DEVICE inline float henyeyGreenstein(float cosTheta, float g)
{
    g = clampf(g, -0.99f, 0.99f);
    const float denominator = 1.0f + g * g - 2.0f * g * cosTheta;
    return Inv4Pi * (1.0f - g * g) / (denominator * sqrtf(denominator));
}

// A direction drawn exactly from the phase function about forward, so its weight is 1.
ZDL_HOST_DEVICE inline Vector3f sampleHenyeyGreenstein(const Vector3f& forward, float g, float u1, float u2)
{
    g = clampf(g, -0.99f, 0.99f);
    float cosTheta;
    if (fabsf(g) < 1e-3f) {
        cosTheta = 1.0f - 2.0f * u1;
    } else {
        const float sq = (1.0f - g * g) / (1.0f - g + 2.0f * g * u1);
        cosTheta = clampf((1.0f + g * g - sq * sq) / (2.0f * g), -1.0f, 1.0f);
    }
    return directionAround(forward, cosTheta, 2.0f * Pi * u2);
}

ZDL_HOST_DEVICE inline Vector3f sampleCosineHemisphere(const Vector3f& n, float u1, float u2)
{
    return directionAround(n, sqrtf(fmaxf(0.0f, 1.0f - u1)), 2.0f * Pi * u2);
}

ZDL_HOST_DEVICE inline Vector3f reflect(const Vector3f& w, const Vector3f& n)
{
    return n * (2.0f * dot(w, n)) - w;
}

// Roughness in [0, 1] to a lobe exponent: 0.2 gives about 48, 0.5 about 6.
ZDL_HOST_DEVICE inline float roughnessToExponent(float roughness)
{
    const float r = clampf(roughness, 0.02f, 1.0f);
    return clampf(2.0f / (r * r) - 2.0f, 1.0f, 4096.0f);
}

// A surface-like reflection lobe: Lambertian diffuse under a glossy coat. The
// coat reflects the Schlick-Fresnel share F of the light (F0 = 0.04 for tissue,
// towards 1 for metallic), tinted by the specular colour; the diffuse part keeps
// what the coat lets through, so the albedo stays within [0, 1]. The Fresnel
// share is taken once per scattering, at the viewing angle.
struct SurfaceLobe {
    enum Glossy { None = 0, Phong = 1, Blinn = 2 };

    Vector3f n;  // faces the side the light leaves into
    Spectrum3 diffuse;
    Spectrum3 specular;
    float exponent = 1.0f;
    int glossy = None;
    float glossyProbability = 0.0f;

    ZDL_HOST_DEVICE static SurfaceLobe make(const Vector3f& n, const Vector3f& wo, const Spectrum3& diffuseColour,
                                            const Spectrum3& specularColour, float roughness, float metallic,
                                            int glossy)
    {
        SurfaceLobe lobe;
        lobe.n = n;
        lobe.glossy = glossy;
        const Spectrum3 kd{clampf(diffuseColour.r, 0.0f, 1.0f), clampf(diffuseColour.g, 0.0f, 1.0f),
                           clampf(diffuseColour.b, 0.0f, 1.0f)};
        if (glossy == None) {
            lobe.diffuse = kd;
            return lobe;
        }
        const float m = clampf(metallic, 0.0f, 1.0f);
        const Spectrum3 ks{clampf(specularColour.r, 0.0f, 1.0f), clampf(specularColour.g, 0.0f, 1.0f),
                           clampf(specularColour.b, 0.0f, 1.0f)};
        const Spectrum3 tint = ks * (1.0f - m) + kd * m;
        const float f0 = 0.04f + 0.96f * m;
        const float c = 1.0f - clampf(dot(n, wo), 0.0f, 1.0f);
        const float fresnel = f0 + (1.0f - f0) * (c * c) * (c * c) * c;
        lobe.specular = tint * fresnel;
        lobe.diffuse = kd * ((1.0f - m) * (1.0f - maxComponent(lobe.specular)));
        lobe.exponent = roughnessToExponent(roughness);
        const float ld = luminance(lobe.diffuse), ls = luminance(lobe.specular);
        lobe.glossyProbability = ld + ls > 0.0f ? clampf(ls / (ld + ls), 0.0f, 1.0f) : 0.0f;
        if (ls > 0.0f && ld > 0.0f)
            lobe.glossyProbability = clampf(lobe.glossyProbability, 0.1f, 0.9f);
        return lobe;
    }

    // The glossy lobe's value (without colour) and its sampling density.
    ZDL_HOST_DEVICE void glossyTerms(const Vector3f& wo, const Vector3f& wi, float& value, float& pdf) const
    {
        value = 0.0f;
        pdf = 0.0f;
        const float cosI = dot(n, wi), cosO = dot(n, wo);
        if (glossy == Phong) {
            const float c = dot(reflect(wo, n), wi);
            if (c <= 0.0f)
                return;
            const float ce = powf(c, exponent);
            value = (exponent + 2.0f) * 0.5f * InvPi * ce;
            pdf = (exponent + 1.0f) * 0.5f * InvPi * ce;
        } else if (glossy == Blinn) {
            Vector3f h = wo + wi;
            const float hl = length(h);
            if (hl <= 0.0f)
                return;
            h = h * (1.0f / hl);
            const float cosH = dot(n, h), oh = dot(wo, h);
            if (cosH <= 0.0f || oh <= 0.0f)
                return;
            const float d = (exponent + 2.0f) * 0.5f * InvPi * powf(cosH, exponent);
            value = d / (4.0f * oh * fmaxf(fmaxf(cosI, cosO), 1e-4f));
            pdf = (exponent + 1.0f) * 0.5f * InvPi * powf(cosH, exponent) / (4.0f * oh);
        }
    }

    // BRDF times the cosine at wi; wo and wi both point away from the scattering point.
    ZDL_HOST_DEVICE Spectrum3 evaluate(const Vector3f& wo, const Vector3f& wi) const
    {
        const float cosI = dot(n, wi);
        if (cosI <= 0.0f || dot(n, wo) <= 0.0f)
            return {};
        Spectrum3 f = diffuse * InvPi;
        if (glossy != None) {
            float value, pdf;
            glossyTerms(wo, wi, value, pdf);
            f += specular * value;
        }
        return f * cosI;
    }

    ZDL_HOST_DEVICE float density(const Vector3f& wo, const Vector3f& wi) const
    {
        const float cosI = dot(n, wi);
        if (cosI <= 0.0f)
            return 0.0f;
        float p = (1.0f - glossyProbability) * cosI * InvPi;
        if (glossy != None && glossyProbability > 0.0f) {
            float value, pdf;
            glossyTerms(wo, wi, value, pdf);
            p += glossyProbability * pdf;
        }
        return p;
    }

    // Draws wi and returns evaluate / density (zero when the draw falls below the surface).
    ZDL_HOST_DEVICE Spectrum3 sample(const Vector3f& wo, float uLobe, float u1, float u2, Vector3f& wi) const
    {
        if (glossy != None && uLobe < glossyProbability) {
            const float cosT = powf(u1, 1.0f / (exponent + 1.0f));
            if (glossy == Phong) {
                wi = directionAround(reflect(wo, n), cosT, 2.0f * Pi * u2);
            } else {
                const Vector3f h = directionAround(n, cosT, 2.0f * Pi * u2);
                wi = reflect(wo, h);
            }
        } else {
            wi = sampleCosineHemisphere(n, u1, u2);
        }
        const float p = density(wo, wi);
        if (!(p > 0.0f))
            return {};
        return evaluate(wo, wi) * (1.0f / p);
    }
};

}  // namespace ZendralAlgorithm::sampling
