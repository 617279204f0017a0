#include "Volume/MedicalVolume.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "Utility/Log.h"
#include "Utility/StringUtil.h"
#include "Volume/MedicalVolumeDataPreset.h"

namespace ZendralAlgorithm {

MedicalVolume::MedicalVolume()
{
    ZLOG_INFO("Create MedicalVolume Object");
}

void MedicalVolume::logDestroyed()
{
    ZLOG_INFO("Destroy MedicalVolume Object");
}

bool MedicalVolume::init(const MedicalVolumeDataPreset& volume, const VolumeLoadSettings& settings,
                         VolumeLoadReport& report, LibcRandom& random)
{
    ZLOG_INFO("Initialize MedicalVolume Object");
    structure = stringEquals(volume.structure, "Octree", false) ? 1 : 0;
    if (stringEquals(volume.traversal, "Traversal_3D_DDA", false))
        traversal = 1;
    else if (stringEquals(volume.traversal, "Traversal_Octree", false))
        traversal = 2;
    else
        traversal = 0;
    deviceSetting = volume.deviceSetting;
    deviceValue = volume.deviceValue;

    octree.release();  // a tree of an earlier load must not outlive its volume
    bool result = volumeInfo.InitializeData(volume, settings, report, random);
#if defined(__GLIBC__)
    // The load's slices and scratch volumes are freed by now; glibc would keep their pages,
    // and a process that loads series one after another would grow by them each time.
    malloc_trim(0);
#endif
    // Nothing is uploaded from a failed load: its arrays may be missing.
    if (result && settings.useGpu)
        result = volumeInfo.upload(volume);
    if (!result)
        return false;
    if (structure == 1 && !octree.build(volume.octree, settings.useGpu, volumeInfo, random))
        return false;
    ZLOG_INFO(volumeInfo.describe());
    return true;
}

void MedicalVolume::updateRotation(MedicalVolumeDataPreset& preset, float xAdd, float yAdd)
{
    // Past the pole the y axis points the other way on screen.
    if (preset.rotationX > 90.0f || preset.rotationX < -90.0f)
        preset.rotationY -= yAdd;
    else
        preset.rotationY += yAdd;
    preset.rotationX += xAdd;
    if (preset.rotationX > 180.0f)
        preset.rotationX -= 360.0f;
    if (preset.rotationY > 180.0f)
        preset.rotationY -= 360.0f;
    if (preset.rotationX < -180.0f)
        preset.rotationX += 360.0f;
    if (preset.rotationY < -180.0f)
        preset.rotationY += 360.0f;
}

bool MedicalVolume::updateTransforms(const MedicalVolumeDataPreset& preset)
{
    return volumeInfo.updateTransforms(preset);
}

bool MedicalVolume::release()
{
    const bool volumeReleased = volumeInfo.release();
    const bool octreeReleased = octree.release();
    return volumeReleased && octreeReleased;
}

}  // namespace ZendralAlgorithm
