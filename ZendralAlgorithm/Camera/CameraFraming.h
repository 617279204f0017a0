#pragma once

#include <vector>

#include "Utility/Vector3.h"

namespace ZendralAlgorithm {

class CameraPreset;

// The share of the film's shorter side that a framed object fills at zoom 1.
constexpr float kFramedShare = 0.9f;

// Places the camera on the negative z axis, looking along +z without rotation, so that the
// points (world space, around the origin) fill kFramedShare × zoom of the film's shorter side:
// a perspective camera moves back, an orthographic one also scales its view. aspect is the
// film's width over its height.
void frameWorldPoints(CameraPreset& camera, float aspect, const std::vector<Vector3f>& points, float zoom);

}  // namespace ZendralAlgorithm
