// Each scene member's init from the whole scene description: one-line forwarders to the
// member's init from its own description, kept here so that no member depends on the scene.
#include "Scene/SceneMemberInit.h"

#include <algorithm>

#include "Camera/Camera.h"
#include "Camera/Film.h"
#include "DataMapper/DataMapperCheck.h"
#include "DeepLearning/DL_GenerateImageData_Manager.h"
#include "Light/HdrEnvironmentLight.h"
#include "Light/VisLightManager.h"
#include "Material/MaterialManager.h"
#include "Postprocess/Filter.h"
#include "Scene/ScenePreset.h"
#include "Volume/MedicalVolume.h"

namespace ZendralAlgorithm {

// The file paths are pushed in the order of the preset's volume files, so the loader sees them in
// that order.
VolumeLoadSettings volumeLoadSettings(const ScenePreset& preset)
{
    VolumeLoadSettings settings;
    for (const VolumeFile& file : preset.volume.volumeFile) {
        // A DICOM series is opened from its folder; every other file type is opened from its file
        // path.
        const bool dicom = file.fileType == VolumeFile::DicomSeries;
        settings.filePaths.push_back(preset.getFormattedFilePath(file.pathType, dicom ? file.dicomFolder : file.filePath));
    }
    const auto& generated = preset.volume.preGenVol;
    // True when any pre-generated volume in the description is a gradient magnitude;
    // needsGradientMagnitude weighs this against the transfer function.
    const bool generatedGradient = std::any_of(generated.begin(), generated.end(), [](const PreGenVolume& g) {
        return g.VolumeType == VolumeType::GradientMagnitude;
    });
    settings.needsGradientMagnitude = needsGradientMagnitude(preset.dataMapper, generatedGradient);
    settings.useGpu = preset.isGpuDevice();
    return settings;
}

Transform patientToVolume(const VolumeInfoView& volume, float scale)
{
    // Read right to left: the patient origin is subtracted, then the inverse of the patient axes
    // is applied, then the result is scaled evenly. For example, with identity axes, origin (10,
    // 0, 0) and scale 2, the point (12, 0, 0) lands at (4, 0, 0).
    return Scaling(scale, scale, scale) * inverse(volume.patientAxes) * Translate(-volume.patientOrigin);
}

SurfaceSources surfaceSources(const ScenePreset& preset, const VolumeInfoView& volume, LibcRandom& random)
{
    SurfaceSources sources;
    // The mesh groups and sphere sets are held by pointer into the preset, so the preset must
    // outlive the returned sources.
    sources.meshGroups = &preset.meshGroups;
    sources.sphereSets = &preset.sphereSets;
    // Material names are flattened across all groups, keeping group order and then order within
    // each group.
    for (const auto& group : preset.materialGroups)
        for (const MaterialPreset& material : group)
            sources.materialNames.push_back(material.name);
    // There is one path list per mesh group, in group order, so meshPaths[i] belongs to
    // meshGroups[i].
    for (const MedicalMeshDataPresetGroup& group : preset.meshGroups) {
        std::vector<std::string> paths;
        for (const MedicalMeshDataPreset& mesh : group.meshes)
            paths.push_back(preset.getFormattedFilePath(mesh.pathType, mesh.filePath));
        sources.meshPaths.push_back(std::move(paths));
    }
    sources.patientToVolume = patientToVolume(volume, preset.volume.Scale);
    sources.onGpu = preset.isGpuDevice();
    // The generator is also held by pointer, so it must stay alive for as long as the sources are
    // used.
    sources.random = &random;
    return sources;
}

bool MaterialManager::init(const ScenePreset& preset)
{
    // The path formatter captures the preset by reference, so it can only be called while the
    // preset lives.
    return init(preset.textureGroups, preset.materialGroups,
                [&preset](PathType type, const std::string& path) { return preset.getFormattedFilePath(type, path); },
                preset.isGpuDevice());
}

bool Camera::init(const ScenePreset& preset)
{
    return init(preset.camera, preset.film);
}

bool Film::init(const ScenePreset& preset, LibcRandom& random)
{
    // Besides its own settings, the film takes the camera's exposure.
    return init(preset.film, preset.camera.exposure, preset.isGpuDevice(), random);
}

bool Filter::init(const ScenePreset& preset)
{
    // The filter is sized to the film's width and height, converted to unsigned 32-bit.
    return init(static_cast<std::uint32_t>(preset.film.width), static_cast<std::uint32_t>(preset.film.height),
                preset.isGpuDevice());
}

bool VisLightManager::init(const ScenePreset& preset)
{
    return init(preset.visLights, preset.isGpuDevice());
}

bool HdrEnvironmentLight::init(const ScenePreset& preset)
{
    const HdrEnvironmentLightPreset& light = preset.environmentLight;
    // Without an environment map, both paths are passed as empty strings and no path is formatted.
    if (light.useEnvironmentMap == 0)
        return init(light, std::string(), std::string(), preset.isGpuDevice());
    return init(light, preset.getFormattedFilePath(light.lightPathType, light.lightFilePath),
                preset.getFormattedFilePath(light.backgroundPathType, light.backgroundFilePath), preset.isGpuDevice());
}

bool DL_GenerateImageData_Manager::init(const ScenePreset& preset)
{
    return init(preset.trainingImages);
}

bool MedicalVolume::init(ScenePreset& preset, LibcRandom& random)
{
    VolumeLoadReport report;
    // The load report is applied to the preset's volume description whether or not the load
    // succeeded; this is why the preset is taken as non-const.
    const bool loaded = init(preset.volume, volumeLoadSettings(preset), report, random);
    report.applyTo(preset.volume);
    return loaded;
}

}  // namespace ZendralAlgorithm
