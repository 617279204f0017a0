#pragma once

#include <math.h>

#include <type_traits>

#include "Utility/HostDevice.h"
#include "Utility/Vector3.h"

namespace ZendralAlgorithm {

// A ray with its parameter interval; the camera's primary rays are of this type.
struct Ray {
    Vector3f origin;
    Vector3f direction;
    float tMin = 0.0f;
    float tMax = INFINITY;

    ZDL_HOST_DEVICE Vector3f at(float t) const { return origin + direction * t; }
};

static_assert(std::is_trivially_copyable_v<Ray> && sizeof(Ray) == 32);

}  // namespace ZendralAlgorithm
