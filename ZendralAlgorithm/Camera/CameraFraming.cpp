#include "Camera/CameraFraming.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Camera/CameraPreset.h"
#include "Utility/Transform.h"

namespace ZendralAlgorithm {

namespace {

// The camera stays in front of the nearest point by this share of the object's depth, and
// by at least one scene unit.
constexpr float kNearMargin = 0.05f;
constexpr float kNearestClearance = 1.0f;

// Rounds that move a perspective camera until the points' projection is centred and its larger
// side fills the framed square: the near points project larger than the far ones, so the
// middle of the world extent is not the middle of the image.
constexpr int kRefineRounds = 64;

void refinePerspective(const std::vector<Vector3f>& points, float t, float half, float margin, float& cx, float& cy,
                       float& D)
{
    for (int round = 0; round < kRefineRounds && !points.empty(); ++round) {
        // Extremes of the projection and the depths of the points that make them.
        float lo[2] = {FLT_MAX, FLT_MAX}, hi[2] = {-FLT_MAX, -FLT_MAX};
        float loDepth[2] = {0.0f, 0.0f}, hiDepth[2] = {0.0f, 0.0f};
        for (const Vector3f& p : points) {
            const float depth = p.z + D;
            const float at[2] = {t * (p.x - cx) / depth, t * (p.y - cy) / depth};
            for (int a = 0; a < 2; ++a) {
                if (at[a] < lo[a]) {
                    lo[a] = at[a];
                    loDepth[a] = depth;
                }
                if (at[a] > hi[a]) {
                    hi[a] = at[a];
                    hiDepth[a] = depth;
                }
            }
        }
        // A shift of the camera by d moves a point at depth z by t·d / z on the screen.
        cx += (hi[0] + lo[0]) / 2.0f * (loDepth[0] + hiDepth[0]) / 2.0f / t;
        cy += (hi[1] + lo[1]) / 2.0f * (loDepth[1] + hiDepth[1]) / 2.0f / t;
        const int wider = (hi[0] - lo[0]) >= (hi[1] - lo[1]) ? 0 : 1;
        const float size = (hi[wider] - lo[wider]) / 2.0f;
        if (!(size > 0.0f))
            return;
        // Moving back by d shrinks the projection about as depth / (depth + d).
        const float depth = (loDepth[wider] + hiDepth[wider]) / 2.0f;
        D = std::max(margin, D + depth * (size / half - 1.0f));
    }
}

}  // namespace

void frameWorldPoints(CameraPreset& camera, float aspect, const std::vector<Vector3f>& points, float zoom)
{
    // Half the framed square in screen units: the window is 2 high and 2·aspect wide.
    const float half = kFramedShare * zoom * std::min(1.0f, aspect);
    // The camera sits in front of the middle of the points' x-y extent, so they come out centred.
    float cx = 0.0f, cy = 0.0f;
    if (!points.empty()) {
        float loX = points[0].x, hiX = loX, loY = points[0].y, hiY = loY;
        for (const Vector3f& p : points) {
            loX = std::min(loX, p.x);
            hiX = std::max(hiX, p.x);
            loY = std::min(loY, p.y);
            hiY = std::max(hiY, p.y);
        }
        cx = (loX + hiX) / 2.0f;
        cy = (loY + hiY) / 2.0f;
    }
    float nearest = 0.0f, farthest = 0.0f, widest = 0.0f, distance = 0.0f;
    const float t = 1.0f / std::tan(camera.fov * kDegreesToRadians / 2.0f);
    for (const Vector3f& point : points) {
        const Vector3f p{point.x - cx, point.y - cy, point.z};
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
        float D = std::max(distance, margin);
        refinePerspective(points, t, half, margin, cx, cy, D);
        camera.position = {cx, cy, -D};
    } else {
        camera.position = {cx, cy, -margin};
        if (widest > 0.0f)
            camera.orthoScale = widest / half;
    }
}

}  // namespace ZendralAlgorithm
