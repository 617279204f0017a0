/*
 * Turns a camera description and a film description into the transforms of the inherited view.
 * init copies the preset's scalars. buildProjection then chains raster, screen and camera space
 * from the film's size and the projection type. buildPlacement builds camera-to-world from the
 * rotations and position, and each builder also keeps an inverse. Both builders return true on
 * every path, so init does too.
 */
#include "Camera/Camera.h"

#include "Camera/CameraPreset.h"
#include "Camera/FilmPreset.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

Camera::Camera()
{
    ZLOG_INFO("Create Camera Object");
}

void Camera::logDestroyed()
{
    ZLOG_INFO("Destroy Camera Object");
}

bool Camera::init(const CameraPreset& preset, const FilmPreset& film)
{
    ZLOG_INFO("Init Camera Object");
    exposure = preset.exposure;
    cameraType = preset.cameraType;
    // Only the field of the chosen projection is copied and the other keeps its earlier value. A
    // type that is neither copies neither, and buildProjection then leaves cameraToScreen as it
    // was.
    if (cameraType == CameraPreset::Perspective)
        fov = preset.fov;
    else if (cameraType == CameraPreset::Orthographic)
        orthoScale = preset.orthoScale;
    lensRadius = preset.lensRadius;
    focalDistance = preset.focalDistance;
    backgroundLensRadius = preset.backgroundLensRadius;
    cameraFlag = preset.cameraFlag;

    const bool projected = buildProjection(film);
    const bool placed = buildPlacement(preset);
    return projected && placed;
}

bool Camera::buildProjection(const FilmPreset& film)
{
    const float width = static_cast<float>(film.width);
    const float height = static_cast<float>(film.height);
    const float aspect = width / height;

    // The window is always two units high; only the orthographic camera scales it.
    float xmax = aspect, ymax = 1.0f;
    if (cameraType == CameraPreset::Perspective) {
        cameraToScreen = ZendralAlgorithm::Perspective(fov, NearPlane, FarPlane);
    } else if (cameraType == CameraPreset::Orthographic) {
        xmax = orthoScale * aspect;
        ymax = orthoScale;
        // zNear 0, zFar -1: z is negated.
        cameraToScreen = ZendralAlgorithm::Orthographic(0.0f, -1.0f);
    }
    // For an 800×400 perspective film, xmax is 2 and ymax is 1, so screen (2, 1) lands on raster
    // (0, 0) and screen (0, 0) on raster (400, 200). An orthographic scale of 3 widens the window
    // to ±6 by ±3.
    const float xmin = -xmax, ymin = -ymax;

    // Raster (0, 0) is the window's upper right corner, raster (W, H) its lower left.
    screenToRaster = Scaling(width, height, 1.0f) * Scaling(1.0f / (xmin - xmax), 1.0f / (ymin - ymax), 1.0f) *
                     Translate(-xmax, -ymax, 0.0f);
    rasterToScreen = inverse(screenToRaster);
    rasterToCamera = inverse(cameraToScreen) * rasterToScreen;
    return true;
}

bool Camera::buildPlacement(const CameraPreset& preset)
{
    rotateX = RotateX(preset.rotationX);
    rotateY = RotateY(preset.rotationY);
    translate = Translate(preset.position[0], preset.position[1], preset.position[2]);
    // Turned about x first, then about y, then moved.
    cameraToWorld = translate * rotateY * rotateX;
    worldToCamera = inverse(cameraToWorld);
    return true;
}

}  // namespace ZendralAlgorithm
