#pragma once

#include <array>
#include <cstdint>

namespace ZendralAlgorithm {

// Description of the scene camera: projection, lens, placement and the exposure
// the film uses for its 8-bit conversion.
class CameraPreset {
public:
    static constexpr int32_t Perspective = 0;
    static constexpr int32_t Orthographic = 1;

    int32_t cameraType = Perspective;
    float rotationX = 0.0f;  // degrees
    float rotationY = 0.0f;  // degrees
    std::array<float, 3> position{0.0f, 0.0f, -120.0f};
    float exposure = 0.75f;
    float fov = 29.0f;        // vertical, degrees
    float orthoScale = 1.0f;  // half height of the orthographic view
    float lensRadius = 0.0f;  // 0 is a pinhole
    float focalDistance = 0.0f;
    float backgroundLensRadius = 0.0f;
    bool cameraFlag = true;  // handed unchanged to the camera and the kernels

    CameraPreset();
    ~CameraPreset();
    // One preset, one pair of lifecycle lines: never copied or moved.
    CameraPreset(const CameraPreset&) = delete;
    CameraPreset& operator=(const CameraPreset&) = delete;

    void reset();

    // Stops at the first invalid field with one error line.
    bool check() const;
};

}  // namespace ZendralAlgorithm
