#pragma once

#include "Utility/FloatLimits.h"
#include "Utility/HostDevice.h"
#include "Utility/Vector3.h"

namespace ZendralAlgorithm {

// Clips the interval [tNear, tFar] of the ray o + t·d to the box's slabs, axis by
// axis in the order x, y, z; a NaN bound (a direction parallel to a face, from a
// point on it) leaves the interval as it is. False as soon as it is empty.
ZDL_HOST_DEVICE inline bool clipToSlabs(const Vector3f& o, const Vector3f& d, const Vector3f& boxMin,
                                        const Vector3f& boxMax, float& tNear, float& tFar)
{
    for (int k = 0; k < 3; ++k) {
        const float inv = 1.0f / d[k];
        float t0 = (boxMin[k] - o[k]) * inv;
        float t1 = (boxMax[k] - o[k]) * inv;
        if (t0 > t1) {
            const float swap = t0;
            t0 = t1;
            t1 = swap;
        }
        tNear = t0 > tNear ? t0 : tNear;
        tFar = t1 < tFar ? t1 : tFar;
        if (tNear > tFar)
            return false;
    }
    return true;
}

// The slab test's interval along a volume-space ray, starting from [0.001, kRayFar];
// false as soon as an axis leaves it empty.
ZDL_HOST_DEVICE inline bool slabInterval(const Vector3f& o, const Vector3f& d, const Vector3f& boxMin,
                                         const Vector3f& boxMax, float& tNear, float& tFar)
{
    tNear = 0.001f;
    tFar = kRayFar;
    return clipToSlabs(o, d, boxMin, boxMax, tNear, tFar);
}

}  // namespace ZendralAlgorithm
