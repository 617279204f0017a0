#pragma once

#include <math.h>

#include <cstdint>
#include <type_traits>

#include "Camera/CameraPreset.h"
#include "Camera/CameraRay.h"
#include "Utility/HostDevice.h"
#include "Utility/Transform.h"
#include "Utility/Vector2.h"
#include "Utility/Vector3.h"

namespace ZendralAlgorithm {

class CameraPreset;
class FilmPreset;
class ScenePreset;

// Maps a sample in [0, 1)^2 to the unit disk, keeping relative areas (concentric mapping).
ZDL_HOST_DEVICE inline Vector2<float> concentricSampleDisk(float u, float v)
{
    const double piOver4 = 0.78539816339744830962;
    const double piOver2 = 1.57079632679489661923;
    const float a = 2.0f * u - 1.0f;
    const float b = 2.0f * v - 1.0f;
    if (a == 0.0f && b == 0.0f)
        return {0.0f, 0.0f};
    float r;
    double theta;
    if (fabsf(a) > fabsf(b)) {
        r = a;
        theta = piOver4 * (b / a);
    } else {
        r = b;
        theta = piOver2 - piOver4 * (a / b);
    }
    const float angle = static_cast<float>(theta);
    return {r * cosf(angle), r * sinf(angle)};
}

// The projective camera (perspective or orthographic, optional thin lens) that turns
// raster positions into primary rays in world space, as kernels see it: plain data
// copied with the scene record.
struct CameraView {
    static constexpr float NearPlane = 0.01f;
    static constexpr float FarPlane = 1000.0f;
    static constexpr float RayTMin = 0.0005f;

    // Primary ray in world space through raster position (x, y) with lens sample (u, v) in [0, 1)^2.
    ZDL_HOST_DEVICE CameraRay generateRay(float x, float y, float u, float v) const
    {
        const Vector3f pCamera = rasterToCamera.transformPoint({x, y, 0.0f});
        CameraRay ray;
        if (cameraType == CameraPreset::Perspective) {
            ray.origin = {0.0f, 0.0f, 0.0f};
            ray.direction = normalize(pCamera);
        } else {
            // Every type other than perspective traces parallel rays.
            ray.origin = pCamera;
            ray.direction = {0.0f, 0.0f, 1.0f};
        }
        ray.tMin = RayTMin;
        ray.tMax = INFINITY;

        if (lensRadius > 0.0f) {
            const Vector2<float> disk = concentricSampleDisk(u, v);
            const float ft = focalDistance / ray.direction.z;
            const Vector3f pFocus = ray.origin + ray.direction * ft;
            ray.origin = {lensRadius * disk.x, lensRadius * disk.y, 0.0f};
            ray.direction = normalize(pFocus - ray.origin);
        }
        return cameraToWorld.transformRay(ray);
    }

    std::int32_t cameraType = CameraPreset::Perspective;
    Transform rotateX;
    Transform rotateY;
    Transform translate;
    Transform cameraToWorld;
    Transform worldToCamera;
    Transform cameraToScreen;
    Transform screenToRaster;
    Transform rasterToScreen;
    Transform rasterToCamera;
    bool cameraFlag = true;  // handed to the kernels unchanged
    float exposure = 0.0f;
    float fov = 0.0f;
    float orthoScale = 0.0f;
    float lensRadius = 0.0f;
    float focalDistance = 0.0f;
    float backgroundLensRadius = 0.0f;  // for the kernels' background rays
};

static_assert(std::is_trivially_copyable_v<CameraView>);

// The scene's camera: builds its view from the camera and film descriptions.
class Camera : public CameraView {
public:
    Camera();
    // Its owner writes the Destroy line through this, in the scene's member order.
    static void logDestroyed();

    // Copies the preset and builds the projection and placement; cannot fail.
    // The projection fits the film; its size comes from the film description.
    bool init(const CameraPreset& preset, const FilmPreset& film);
    bool init(const ScenePreset& preset);

    const CameraView& view() const { return *this; }

private:
    bool buildProjection(const FilmPreset& film);
    bool buildPlacement(const CameraPreset& preset);
};

}  // namespace ZendralAlgorithm
