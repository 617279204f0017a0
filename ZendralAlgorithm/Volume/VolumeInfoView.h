#pragma once

#include <math.h>

#include <cstdint>
#include <type_traits>

#include "Device/DeviceTypes.h"
#include "Utility/HostDevice.h"
#include "Utility/Transform.h"
#include "Utility/Vector3.h"
#include "Utility/VolumeSample.h"
#include "Volume/VolumeType.h"

namespace ZendralAlgorithm {

// One data channel as every reader takes it: its voxels on the host, its texture on the
// device path and the normalisation (value - min) * rangeInv.
struct VolumeChannel {
    bool present = false;
    const float* data = nullptr;
    zdl::TextureObject texture = 0;
    float min = 0.0f;
    float rangeInv = 0.0f;
};

// What kernels see of the loaded volume: resolution, spacing, crop box and placement,
// the channel arrays with their statistics, and the device textures. Plain data copied
// to the device with the scene record; the VolumeInfo that owns arrays and textures
// fills it.
struct VolumeInfoView {
    static constexpr int NoiseLevelCount = 4;
    // Channel slots: the order of the statistics, histograms and data-mapper channels.
    static constexpr int IntensitySlot = 0;
    static constexpr int GradientSlot = 1;
    static constexpr int Mask1Slot = 2;
    static constexpr int Mask2Slot = 3;

    Vector3u resolution{0, 0, 0};
    Vector3f resolutionInv{0.0f, 0.0f, 0.0f};
    Vector3f voxelSpacing{0.0f, 0.0f, 0.0f};
    Vector3f voxelSpacingInv{0.0f, 0.0f, 0.0f};
    Vector3f boxMin{900000.0f, 900000.0f, 900000.0f};
    Vector3f boxMax{-900000.0f, -900000.0f, -900000.0f};
    Vector3f center{0.0f, 0.0f, 0.0f};

    Transform rotateX;
    Transform rotateY;
    Transform centerShift;
    Transform translate;
    Transform volumeToLocal;
    Transform localToVolume;
    Transform volumeToWorld;
    Transform worldToVolume;

    // The patient frame (DICOM LPS): patientAxes turns volume coordinates into patient
    // directions (see PatientFrame); patientOrigin is voxel (0, 0, 0) in millimetres. The
    // identity and the origin for a volume that carries no position.
    Transform patientAxes;
    Vector3f patientOrigin{0.0f, 0.0f, 0.0f};
    bool patientFramed = false;
    // The named view: patient directions into the world.
    Transform namedView;

    bool onDevice = false;

    bool hasIntensity = false;
    float* intensityData = nullptr;
    float intensityMin = 0.0f;
    float intensityMax = 0.0f;
    float intensityRange = 0.0f;
    float intensityRangeInv = 0.0f;

    bool hasGradientMagnitude = false;
    float* gradientData = nullptr;  // released once its statistics are taken
    float gradientMin = 0.0f;
    float gradientMax = 0.0f;
    float gradientRange = 0.0f;
    float gradientRangeInv = 0.0f;

    float MaxGradientMagnitude = 2000.0f;

    bool hasMask1 = false;
    float* maskData1 = nullptr;
    float maskData1Min = 0.0f;
    float maskData1Max = 0.0f;
    float maskData1Range = 0.0f;
    float maskData1RangeInv = 0.0f;

    bool hasMask2 = false;
    float* maskData2 = nullptr;
    float maskData2Min = 0.0f;
    float maskData2Max = 0.0f;
    float maskData2Range = 0.0f;
    float maskData2RangeInv = 0.0f;

    std::uint32_t binCount = 256;

    zdl::DeviceArray intensityArray = nullptr;
    zdl::TextureObject intensityTexture = 0;
    zdl::DeviceArray maskData1Array = nullptr;
    zdl::TextureObject maskData1Texture = 0;
    zdl::DeviceArray maskData2Array = nullptr;
    zdl::TextureObject maskData2Texture = 0;
    zdl::DeviceArray noiseArray[NoiseLevelCount] = {nullptr, nullptr, nullptr, nullptr};
    zdl::TextureObject noiseTexture[NoiseLevelCount] = {0, 0, 0, 0};

    float perturbation[4] = {0.0f, 0.0f, 0.0f, 0.0f};

    // The clip plane in volume coordinates: points with dot(clipNormal, p) > clipOffset are cut
    // away (the device renderers only; the host paths keep the whole box).
    bool clipped = false;
    Vector3f clipNormal{0.0f, 0.0f, 0.0f};
    float clipOffset = 0.0f;

    // Narrows [t0, t1] of the ray o + t·d (volume space) to the side the clip plane keeps;
    // false when nothing of it is left.
    ZDL_HOST_DEVICE bool clipRay(const Vector3f& o, const Vector3f& d, float& t0, float& t1) const
    {
        if (!clipped)
            return t1 > t0;
        const float s0 = clipNormal.x * o.x + clipNormal.y * o.y + clipNormal.z * o.z - clipOffset;
        const float sd = clipNormal.x * d.x + clipNormal.y * d.y + clipNormal.z * d.z;
        if (sd > 0.0f)
            t1 = fminf(t1, -s0 / sd);
        else if (sd < 0.0f)
            t0 = fmaxf(t0, -s0 / sd);
        else if (s0 > 0.0f)
            return false;
        return t1 > t0;
    }

    // Trilinear host sampler at a volume-coordinate position (voxel i at i·spacing),
    // clamped to the edge voxels outside the grid.
    ZDL_HOST_DEVICE float sampleVolume(const float* data, const Vector3f& p) const;

    // The normalised sample vector of the host renderers: each present channel as
    // (value - Min) · RangeInv, the gradient magnitude 1 when present, 0 when absent.
    ZDL_HOST_DEVICE VolumeSample sampleChannels(const Vector3f& p) const;

    // The normalised texture coordinate of a volume-coordinate position: it reads the
    // same value as sampleVolume through a linear, clamped data texture.
    ZDL_HOST_DEVICE Vector3f textureCoordinate(const Vector3f& p) const
    {
        return {(p.x * voxelSpacingInv.x + 0.5f) * resolutionInv.x, (p.y * voxelSpacingInv.y + 0.5f) * resolutionInv.y,
                (p.z * voxelSpacingInv.z + 0.5f) * resolutionInv.z};
    }

    // A data channel by slot (intensity, mask 1 or mask 2; the gradient magnitude keeps no
    // voxels): the one list every reader of the channels takes them from.
    ZDL_HOST_DEVICE VolumeChannel channel(int slot) const
    {
        switch (slot) {
        case IntensitySlot: return {hasIntensity, intensityData, intensityTexture, intensityMin, intensityRangeInv};
        case Mask1Slot: return {hasMask1, maskData1, maskData1Texture, maskData1Min, maskData1RangeInv};
        case Mask2Slot: return {hasMask2, maskData2, maskData2Texture, maskData2Min, maskData2RangeInv};
        default: return {};
        }
    }
};

static_assert(std::is_trivially_copyable_v<VolumeInfoView>);

namespace detail {

// Lower and upper grid index and their weights along one axis; a whole-number
// coordinate splits its weight evenly over the same voxel.
struct AxisWeights {
    int lo, hi;
    float wLo, wHi;
};

ZDL_HOST_DEVICE inline AxisWeights axisWeights(float c, unsigned int size)
{
    float lo = floorf(c);
    float hi = ceilf(c);
    float wLo = hi - c;
    float wHi = c - lo;
    if (wLo == 0.0f && wHi == 0.0f) {
        wLo = 0.5f;
        wHi = 0.5f;
    }
    // Clamped as floats first, so NaN and huge coordinates still give valid indices
    // (NaN goes to 0; plain comparisons, as fminf / fmaxf would, without their calls).
    const float last = static_cast<float>(size) - 1.0f;
    lo = lo > 0.0f ? lo : 0.0f;
    lo = lo < last ? lo : last;
    hi = hi > 0.0f ? hi : 0.0f;
    hi = hi < last ? hi : last;
    return {static_cast<int>(lo), static_cast<int>(hi), wLo, wHi};
}

}  // namespace detail

ZDL_HOST_DEVICE inline float VolumeInfoView::sampleVolume(const float* data, const Vector3f& p) const
{
    const detail::AxisWeights ax = detail::axisWeights(p.x * voxelSpacingInv.x, resolution.x);
    const detail::AxisWeights ay = detail::axisWeights(p.y * voxelSpacingInv.y, resolution.y);
    const detail::AxisWeights az = detail::axisWeights(p.z * voxelSpacingInv.z, resolution.z);
    const std::size_t X = resolution.x, XY = std::size_t(resolution.x) * resolution.y;
    const float* zLo = data + XY * az.lo;
    const float* zHi = data + XY * az.hi;
    const std::size_t yLo = X * ay.lo, yHi = X * ay.hi;
    return ax.wLo * ay.wLo * az.wLo * zLo[yLo + ax.lo] + ax.wHi * ay.wLo * az.wLo * zLo[yLo + ax.hi] +
           ax.wLo * ay.wHi * az.wLo * zLo[yHi + ax.lo] + ax.wHi * ay.wHi * az.wLo * zLo[yHi + ax.hi] +
           ax.wLo * ay.wLo * az.wHi * zHi[yLo + ax.lo] + ax.wHi * ay.wLo * az.wHi * zHi[yLo + ax.hi] +
           ax.wLo * ay.wHi * az.wHi * zHi[yHi + ax.lo] + ax.wHi * ay.wHi * az.wHi * zHi[yHi + ax.hi];
}

ZDL_HOST_DEVICE inline VolumeSample VolumeInfoView::sampleChannels(const Vector3f& p) const
{
    VolumeSample s;
    if (hasIntensity && intensityData)
        s.intensity = (sampleVolume(intensityData, p) - intensityMin) * intensityRangeInv;
    if (hasGradientMagnitude)
        s.gradient = 1.0f;
    if (hasMask1 && maskData1)
        s.mask1 = (sampleVolume(maskData1, p) - maskData1Min) * maskData1RangeInv;
    if (hasMask2 && maskData2)
        s.mask2 = (sampleVolume(maskData2, p) - maskData2Min) * maskData2RangeInv;
    return s;
}

}  // namespace ZendralAlgorithm
