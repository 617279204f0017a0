#pragma once

#include "Utility/Ray.h"

namespace ZendralAlgorithm {

// A primary ray as the camera produces it: origin, direction (unit length in camera
// space, not renormalised in world space), tMin and tMax. The same record as every
// other ray so that transforms and intersection code take it unchanged.
using CameraRay = Ray;

}  // namespace ZendralAlgorithm
