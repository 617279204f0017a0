#pragma once

#include <math.h>

#include <cstdint>
#include <type_traits>

#include "Light/Distribution2DView.h"
#include "Light/EnvironmentImageView.h"
#include "Utility/HostDevice.h"
#include "Utility/Spectrum.h"
#include "Utility/Transform.h"
#include "Utility/Vector2.h"
#include "Utility/Vector3.h"

namespace ZendralAlgorithm {

// The environment light as the scene record carries it to the kernels. Directions are in
// the world frame and point away from the scene (where the light comes from). An image
// is equirectangular about the y axis: its first row is +y, u = 0 lies on +x and u grows
// towards +z; the rotations turn the image in the world.
struct HdrEnvironmentLightView {
    std::int32_t enabled = 0;  // the preset's useEnvironmentMap
    bool onDevice = false;
    bool lightOptionFlag = false;
    bool backgroundFromImage = false;
    bool illuminationFromImage = false;
    bool backgroundOptionFlag = false;
    Vector2<float> scale{1.0f, 1.0f};  // illumination, background
    Spectrum3 constantBackgroundRadiance{1.0f, 1.0f, 1.0f};
    Spectrum3 constantIlluminationRadiance{1.0f, 1.0f, 1.0f};
    EnvironmentImageView lightImage;
    EnvironmentImageView backgroundImage;
    Distribution2DView distribution;
    // Luminance of the illumination image averaged over the sphere (scaled).
    float meanIlluminationLuminanceValue = 0.0f;
    Transform lightRotationX;
    Transform lightRotationY;
    Transform lightTransformInverse;
    Transform lightTransform;
    Transform backgroundRotationX;
    Transform backgroundRotationY;
    Transform backgroundTransformInverse;
    Transform backgroundTransform;

    // The constant radiances: what a path that leaves the scene receives, and what a camera
    // ray that misses everything sees, when no image is used.
    ZDL_HOST_DEVICE Spectrum3 illuminationRadiance() const { return constantIlluminationRadiance * scale.x; }
    ZDL_HOST_DEVICE Spectrum3 backgroundRadiance() const { return constantBackgroundRadiance * scale.y; }

    // True when the illumination varies with direction and can be drawn by importance.
    ZDL_HOST_DEVICE bool importanceSampled() const { return illuminationFromImage && !distribution.empty(); }

    ZDL_HOST_DEVICE float meanIlluminationLuminance() const { return meanIlluminationLuminanceValue; }

    // Radiance arriving from world direction w.
    ZDL_HOST_DEVICE Spectrum3 illumination(const Vector3f& w) const
    {
        if (!illuminationFromImage || lightImage.empty())
            return illuminationRadiance();
        return imageRadiance(lightImage, lightTransformInverse, w) * scale.x;
    }

    // What a camera ray along world direction w sees when it meets nothing.
    ZDL_HOST_DEVICE Spectrum3 background(const Vector3f& w) const
    {
        if (!backgroundFromImage || backgroundImage.empty())
            return backgroundRadiance();
        return imageRadiance(backgroundImage, backgroundTransformInverse, w) * scale.y;
    }

    // A world direction drawn in proportion to the illumination image's luminance and its
    // density per solid angle; false when nothing can be drawn.
    ZDL_HOST_DEVICE bool sampleIllumination(float u1, float u2, Vector3f& w, float& pdf) const
    {
        float row, column, probability;
        distribution.sampleContinuous(u1, u2, row, column, probability);
        const float u = column / static_cast<float>(distribution.columnCount);
        const float v = row / static_cast<float>(distribution.rowCount);
        const float sinTheta = sinf(v * PiF);
        pdf = imageToSolidAngle(probability, sinTheta);
        if (!(pdf > 0.0f))
            return false;
        w = lightTransform.transformVector(imageToDirection(u, v));
        return true;
    }

    // The density per solid angle with which sampleIllumination draws world direction w.
    ZDL_HOST_DEVICE float illuminationPdf(const Vector3f& w) const
    {
        float u, v;
        directionToImage(lightTransformInverse.transformVector(w), u, v);
        return imageToSolidAngle(distribution.cellProbability(u, v), sinf(v * PiF));
    }

    ZDL_HOST_DEVICE static void directionToImage(const Vector3f& d, float& u, float& v)
    {
        const float length = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
        const float y = length > 0.0f ? d.y / length : 1.0f;
        v = acosf(y < -1.0f ? -1.0f : (y > 1.0f ? 1.0f : y)) * (1.0f / PiF);
        float phi = atan2f(d.z, d.x);
        if (phi < 0.0f)
            phi += 2.0f * PiF;
        u = phi * (0.5f / PiF);
    }

    ZDL_HOST_DEVICE static Vector3f imageToDirection(float u, float v)
    {
        const float theta = v * PiF, phi = u * 2.0f * PiF;
        const float sinTheta = sinf(theta);
        return {sinTheta * cosf(phi), cosf(theta), sinTheta * sinf(phi)};
    }

private:
    static constexpr float PiF = 3.14159265358979323846f;

    ZDL_HOST_DEVICE static Spectrum3 imageRadiance(const EnvironmentImageView& image, const Transform& worldToImage,
                                                   const Vector3f& w)
    {
        float u, v;
        directionToImage(worldToImage.transformVector(w), u, v);
        return image.lookup(u, v);
    }

    // A cell's probability spread over its solid angle: the grid covers 2 pi by pi.
    ZDL_HOST_DEVICE float imageToSolidAngle(float probability, float sinTheta) const
    {
        if (!(sinTheta > 0.0f) || !(probability > 0.0f))
            return 0.0f;
        const float cells = static_cast<float>(distribution.columnCount) * static_cast<float>(distribution.rowCount);
        return probability * cells / (2.0f * PiF * PiF * sinTheta);
    }
};

static_assert(std::is_trivially_copyable_v<HdrEnvironmentLightView>);

}  // namespace ZendralAlgorithm
