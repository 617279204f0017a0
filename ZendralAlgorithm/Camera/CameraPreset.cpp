/*
 * Creates, resets and checks the camera description. The constructor logs a line and then calls
 * reset, which writes the same defaults as the member initialisers. check tests the fields in a
 * fixed order and returns false at the first one that fails.
 */
#include "Camera/CameraPreset.h"

#include "Utility/Log.h"

namespace ZendralAlgorithm {

CameraPreset::CameraPreset()
{
    ZLOG_INFO("Create CameraPreset Object");
    reset();
}

CameraPreset::~CameraPreset()
{
    ZLOG_INFO("Destroy CameraPreset Object");
}

void CameraPreset::reset()
{
    cameraType = Perspective;
    rotationX = 0.0f;
    rotationY = 0.0f;
    position = {0.0f, 0.0f, -120.0f};
    exposure = 0.75f;
    fov = 29.0f;
    orthoScale = 1.0f;
    lensRadius = 0.0f;
    focalDistance = 0.0f;
    backgroundLensRadius = 0.0f;
    cameraFlag = true;
}

// fov is checked for every camera type, and orthoScale is too, so a perspective camera whose
// orthoScale is 0 still fails.
bool CameraPreset::check() const
{
    // Plain comparisons: a NaN passes, as it always has.
    if (fov < 5.0f || fov > 170.0f) {
        ZLOG_ERROR("invalid fov in CameraPreset");
        return false;
    }
    // exposure must lie in (0, 1]: a value of 1 passes and 0 fails.
    if (exposure <= 0.0f || exposure > 1.0f) {
        ZLOG_ERROR("invalid exposure in CameraPreset");
        return false;
    }
    // The thin lens is only meaningful for the perspective projection.
    if (cameraType == Perspective) {
        if (lensRadius < 0.0f) {
            ZLOG_ERROR("invalid lensRadius in CameraPreset");
            return false;
        }
        if (lensRadius > 0.0f && focalDistance <= 0.0f) {
            ZLOG_ERROR("invalid focalDistance in CameraPreset");
            return false;
        }
    }
    if (backgroundLensRadius < 0.0f) {
        ZLOG_ERROR("invalid backgroundLensRadius in CameraPreset");
        return false;
    }
    if (orthoScale <= 0.0f) {
        ZLOG_ERROR("invalid orthoScale in CameraPreset");
        return false;
    }
    return true;
}

}  // namespace ZendralAlgorithm
