#pragma once

#include <vector>

#include "Utility/Vector3.h"

namespace ZendralAlgorithm {

class CameraPreset;

// The share of the film's shorter side that a framed object fills at zoom 1.
constexpr float kFramedShare = 0.9f;

// Places the camera in front of the points (world space), at the middle of their x-y extent on
// the negative z side, looking along +z without rotation, so that they come out centred and fill
// kFramedShare × zoom of the film's shorter side: a perspective camera moves back, an
// orthographic one also scales its view. aspect is the film's width over its height.
void frameWorldPoints(CameraPreset& camera, float aspect, const std::vector<Vector3f>& points, float zoom);

}  // namespace ZendralAlgorithm
