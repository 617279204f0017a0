#include "Camera/CameraFraming.h"

#include <algorithm>
#include <cmath>

#include "Camera/CameraPreset.h"
#include "Utility/Transform.h"

namespace ZendralAlgorithm {

namespace {

// The camera stays in front of the nearest point by this share of the object's depth, and
// by at least one scene unit.
constexpr float kNearMargin = 0.05f;
constexpr float kNearestClearance = 1.0f;

}  // namespace

void frameWorldPoints(CameraPreset& camera, float aspect, const std::vector<Vector3f>& points, float zoom)
{
    // Half the framed square in screen units: the window is 2 high and 2·aspect wide.
    const float half = kFramedShare * zoom * std::min(1.0f, aspect);
    float nearest = 0.0f, farthest = 0.0f, widest = 0.0f, distance = 0.0f;
    const float t = 1.0f / std::tan(camera.fov * kDegreesToRadians / 2.0f);
    for (const Vector3f& p : points) {
        nearest = std::max(nearest, -p.z);
        farthest = std::max(farthest, p.z);
        widest = std::max({widest, std::fabs(p.x), std::fabs(p.y)});
        // A point at depth p.z + D projects to t·|x| / (p.z + D): at most half.
        distance = std::max(distance, t * std::max(std::fabs(p.x), std::fabs(p.y)) / half - p.z);
    }
    const float margin = nearest + kNearMargin * (nearest + farthest) + kNearestClearance;
    camera.rotationX = 0.0f;
    camera.rotationY = 0.0f;
    if (camera.cameraType == CameraPreset::Perspective) {
        camera.position = {0.0f, 0.0f, -std::max(distance, margin)};
    } else {
        camera.position = {0.0f, 0.0f, -margin};
        if (widest > 0.0f)
            camera.orthoScale = widest / half;
    }
}

}  // namespace ZendralAlgorithm
