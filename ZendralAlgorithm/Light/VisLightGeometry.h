#pragma once

#include <math.h>

#include "Utility/HostDevice.h"
#include "Utility/Vector3.h"

namespace ZendralAlgorithm {

// Light angles become radians with this pi, multiplied first and divided by 180 after,
// all in single precision; placements depend on the exact rounding.
ZDL_HOST_DEVICE inline float visLightRadians(float degrees)
{
    return degrees * 3.1415925f / 180.0f;
}

// Unit direction for a polar angle theta (from +y) and an azimuth phi (from +x towards +z), in degrees.
ZDL_HOST_DEVICE inline Vector3f visLightDirection(float thetaDegrees, float phiDegrees)
{
    const float theta = visLightRadians(thetaDegrees);
    const float phi = visLightRadians(phiDegrees);
    const float sinTheta = sinf(theta);
    return {sinTheta * cosf(phi), cosf(theta), sinTheta * sinf(phi)};
}

// a x b computed in double and rounded to float, then scaled by 1 / sqrt(length^2).
// A product whose float length is zero stays zero (a quad straight above or below the origin).
ZDL_HOST_DEVICE inline Vector3f visLightCrossNormalized(const Vector3f& a, const Vector3f& b)
{
    const Vector3d c = cross(vectorCast<double>(a), vectorCast<double>(b));
    const Vector3f f = vectorCast<float>(c);
    const float lengthSq = lengthSquared(f);
    if (lengthSq == 0.0f)
        return {};
    return f * (1.0f / sqrtf(lengthSq));
}

}  // namespace ZendralAlgorithm
