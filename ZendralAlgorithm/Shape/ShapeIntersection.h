#pragma once

#include <math.h>

#include "Shape/Sphere.h"
#include "Shape/SurfaceHit.h"
#include "Shape/Triangle.h"
#include "Utility/FloatLimits.h"
#include "Utility/Ray.h"

// One ray against one primitive, for the host path and the kernels alike. The material
// side is a policy with two questions, so shapes need not know how materials are stored:
//     bool castsNoShadow(int materialIndex)   // such surfaces are skipped by shadow rays
//     float alpha(int materialIndex, float u, float v)   // 0: the surface is cut away here
// A hit shortens the ray's tMax; in occlusion mode the hit record is left alone.
namespace ZendralAlgorithm {

namespace shapes {

ZDL_HOST_DEVICE inline Vector3d toDouble(const Vector3f& v)
{
    return vectorCast<double>(v);
}

// The value of a NaN barycentric weight or texture coordinate.
ZDL_HOST_DEVICE inline float zeroIfNaN(float v)
{
    return isNaN(v) ? 0.0f : v;
}

}  // namespace shapes

template <class Materials>
ZDL_HOST_DEVICE inline bool intersectSphere(const Sphere& sphere, Ray& ray, SurfaceHit& hit, const Materials& materials,
                                            bool occlusion)
{
    if (occlusion && materials.castsNoShadow(sphere.materialIndex))
        return false;
    const Vector3f& o = ray.origin;
    const Vector3f& d = ray.direction;
    const Vector3f co = sphere.center - o;
    const float a = dot(d, d);
    const float b = dot(co, d);
    const float k = dot(co, co) - sphere.radius * sphere.radius;
    const float disc = b * b - k * a;
    if (disc < 0.0f)
        return false;
    const float root = sqrtf(disc);
    const float t0 = (b - root) / a;
    const float t1 = (b + root) / a;
    float t;
    if (ray.tMin <= t0 && t0 <= ray.tMax)
        t = t0;
    else if (ray.tMin <= t1 && t1 <= ray.tMax)
        t = t1;
    else
        return false;
    const Vector3f p = o + d * t;
    const Vector3f n = (p - sphere.center) * (1.0f / sphere.radius);
    const float u = shapes::zeroIfNaN((atan2f(-n.z, n.x) + 3.1415925f) / 6.283185f);
    const float v = shapes::zeroIfNaN(acosf(-n.y) / 3.1415925f);
    const float alpha = materials.alpha(sphere.materialIndex, u, v);
    if (alpha == 0.0f)
        return false;
    ray.tMax = t;
    if (!occlusion) {
        hit.position = p;
        hit.normal = n;
        hit.u = u;
        hit.v = v;
        hit.alpha = alpha;
        hit.materialIndex = sphere.materialIndex;
    }
    return true;
}

template <class Materials>
ZDL_HOST_DEVICE inline bool intersectTriangle(const Triangle& tri, Ray& ray, SurfaceHit& hit, const Materials& materials,
                                              bool occlusion)
{
    using shapes::toDouble;
    if (occlusion && materials.castsNoShadow(tri.materialIndex))
        return false;
    const Vector3d e1d = toDouble(tri.p1) - toDouble(tri.p0);
    const Vector3d e2d = toDouble(tri.p2) - toDouble(tri.p0);
    const Vector3f N = vectorCast<float>(cross(e1d, e2d));
    const Vector3f& o = ray.origin;
    const Vector3f& d = ray.direction;
    const float nd = dot(N, d);
    if (fabsf(nd) < 1e-8f)
        return false;
    const float t = -(dot(N, o) - dot(N, tri.p0)) / nd;
    if (t < ray.tMin || t > ray.tMax)
        return false;
    const Vector3f P = o + d * t;
    // Edge functions in double precision; a point on an edge is inside.
    const Vector3d Nd = toDouble(N);
    const Vector3d Pd = toDouble(P);
    const Vector3d p0 = toDouble(tri.p0), p1 = toDouble(tri.p1), p2 = toDouble(tri.p2);
    const double edge0 = dot(Nd, cross(e1d, Pd - p0));
    const double edge1 = dot(Nd, cross(p2 - p1, Pd - p1));
    const double edge2 = dot(Nd, cross(p0 - p2, Pd - p2));
    if (edge0 < 0.0 || edge1 < 0.0 || edge2 < 0.0)
        return false;
    const double n2 = dot(Nd, Nd);
    const float w1 = shapes::zeroIfNaN(static_cast<float>(dot(Nd, cross(Pd - p0, e2d)) / n2));
    const float w2 = shapes::zeroIfNaN(static_cast<float>(edge0 / n2));
    const float w0 = shapes::zeroIfNaN(1.0f - w1 - w2);
    const float u = w0 * tri.uv0.x + w1 * tri.uv1.x + w2 * tri.uv2.x;
    const float v = w0 * tri.uv0.y + w1 * tri.uv1.y + w2 * tri.uv2.y;
    const float alpha = materials.alpha(tri.materialIndex, u, v);
    if (alpha == 0.0f)
        return false;
    ray.tMax = t;
    if (!occlusion) {
        hit.position = P;
        hit.normal = tri.normal0 * w0 + tri.normal1 * w1 + tri.normal2 * w2;
        hit.u = u;
        hit.v = v;
        hit.alpha = alpha;
        hit.materialIndex = tri.materialIndex;
    }
    return true;
}

// Every surface opaque and shadowing: geometry without materials (tests, benchmarks).
struct OpaqueSurfaces {
    ZDL_HOST_DEVICE bool castsNoShadow(int) const { return false; }
    ZDL_HOST_DEVICE float alpha(int, float, float) const { return 1.0f; }
};

}  // namespace ZendralAlgorithm
