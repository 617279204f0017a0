/*
 * Validates a scene description in three stages and stops at the first stage that fails. First
 * each sub-preset runs its own check. Then a semantic pass checks names and compares the transfer
 * function's channel needs with the volume. Finally every referenced file and DICOM folder must
 * exist. Between the first two stages the preset is also changed in place: the visualizer's clamp
 * centre is set from the volume's data clamp, and the real-time renderer forces the transfer
 * function into CLTF mode. checkNames keeps going through its other lists after a failure, and
 * checkPaths logs every missing path before it returns.
 */
#include "Scene/ScenePresetCheck.h"

#include <set>
#include <string>
#include <vector>

#include "DataMapper/DataMapperCheck.h"
#include "Scene/ScenePreset.h"
#include "Utility/FileSystem.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

namespace {

// Returns false at the first failing check without logging which one. The order is camera,
// visualizer, film, filter, textures, materials, volume, environment light, data mapper, mesh
// groups, then sphere sets.
bool checkBasics(ScenePreset& preset, LibcRandom& random)
{
    if (!(preset.camera.check() && preset.visualizer.check() && preset.film.check() && preset.filter.check()))
        return false;
    for (const auto& group : preset.textureGroups)
        for (const TexturePreset& texture : group)
            if (!texture.check())
                return false;
    for (const auto& group : preset.materialGroups)
        for (const MaterialPreset& material : group)
            if (!material.check())
                return false;
    // The data-mapper check is the only one here that receives the random generator.
    if (!(preset.volume.check() && preset.environmentLight.check() && checkDataMapperPreset(preset.dataMapper, random)))
        return false;
    for (const MedicalMeshDataPresetGroup& group : preset.meshGroups)
        if (!group.check())
            return false;
    for (const SphereSetPreset& set : preset.sphereSets)
        if (!set.check())
            return false;
    return true;
}

// The first name that repeats an earlier one, or null.
const std::string* firstRepeat(const std::vector<const std::string*>& names)
{
    // Names are compared by value. For example, with names a, b, a the pointer to the third entry
    // is returned; it points into the caller's list.
    std::set<std::string> seen;
    for (const std::string* name : names)
        if (!seen.insert(*name).second)
            return name;
    return nullptr;
}

}  // namespace

bool checkScenePreset(ScenePreset& preset, LibcRandom& random)
{
    ZLOG_INFO("Checking basic information...");
    if (!checkBasics(preset, random)) {
        ZLOG_ERROR("Error found in scene preset during basic inspection");
        return false;
    }
    ZLOG_INFO("Checking basic inspection successfully");

    ZLOG_INFO("Checking and Initialize...");
    // This runs only after the basic checks pass, so only a preset that passed them is changed.
    preset.visualizer.setDataClampCenter(preset.volume.dataClamp[0], preset.volume.dataClamp[1]);
    if (preset.visualizer.rendererType == RendererType::RealTime) {
        // The mode is written into the preset itself, so callers see CLTF mode afterwards even if
        // a later stage fails.
        preset.dataMapper.mode = DM_Mode_CLTF;
        ZLOG_WARNING("The real-time renderer currently only supports transfer functions in CLTF mode");
    }
    ZLOG_INFO("Checking with initialization successfully");

    ZLOG_INFO("Semantic checking...");
    const MedicalVolumeDataPreset& volume = preset.volume;
    // checkNames runs first; when it fails, the channel-match check is skipped because of
    // short-circuit evaluation.
    if (!checkNames(preset) || !checkDataMatch(preset.dataMapper, volume.hasIntensity, volume.hasGradientMagnitude,
                                               volume.hasMask1, volume.hasMask2)) {
        ZLOG_ERROR("Basic check for scene preset passed, but error found during semantic inspection");
        return false;
    }
    ZLOG_INFO("Semantic checking successfully");
    // Path existence is checked last, only when names and channel needs agree, and its result
    // becomes the overall result.
    return checkPaths(preset);
}

bool checkNames(const ScenePreset& preset)
{
    bool ok = true;

    // These are pointers into the preset's groups, so they stay valid only while those groups are
    // not modified.
    std::vector<const std::string*> textureNames;
    for (const auto& group : preset.textureGroups)
        for (const TexturePreset& texture : group)
            textureNames.push_back(&texture.name);
    if (const std::string* repeat = firstRepeat(textureNames)) {
        ZLOG_ERROR("There are duplicate texture names:" + *repeat);
        ok = false;
    }

    std::vector<const std::string*> materialNames;
    for (const auto& group : preset.materialGroups)
        for (const MaterialPreset& material : group)
            materialNames.push_back(&material.name);
    if (const std::string* repeat = firstRepeat(materialNames)) {
        ZLOG_ERROR("There are duplicate material names: " + *repeat);
        ok = false;
    }

    // The known names come from every texture group, so a material may refer to a texture in any
    // group.
    const std::set<std::string> known = [&] {
        std::set<std::string> names;
        for (const std::string* name : textureNames)
            names.insert(*name);
        return names;
    }();
    // Each material group stops at its first missing texture, so at most one missing name is
    // logged per group; ok still gathers the result of every group.
    for (const auto& group : preset.materialGroups) {
        bool groupOk = true;
        for (const MaterialPreset& material : group) {
            // Each slot pairs a has-flag with its texture name; a name is looked up only when its
            // flag is set, so the names of unused slots are never checked.
            const std::pair<bool, const std::string*> slots[] = {
                {material.hasDiffTex, &material.diffTexName},   {material.hasSpecTex, &material.specTexName},
                {material.hasAlphaTex, &material.alphaTexName}, {material.hasRoughnessTex, &material.roughnessTexName},
                {material.hasAuxTex, &material.auxTexName},
            };
            for (const auto& [present, name] : slots) {
                if (present && !known.count(*name)) {
                    ZLOG_ERROR("There is no such texture name: " + *name);
                    groupOk = false;
                    // This break only leaves the slot loop; the test below then leaves the
                    // material loop as well.
                    break;
                }
            }
            if (!groupOk)
                break;
        }
        ok = ok && groupOk;
    }
    return ok;
}

bool checkPaths(const ScenePreset& preset)
{
    std::vector<std::string> files, directories;
    for (const auto& group : preset.textureGroups)
        for (const TexturePreset& texture : group)
            if (texture.type == 1)
                files.push_back(preset.getFormattedFilePath(texture.pathType, texture.filePath));
    for (const VolumeFile& file : preset.volume.volumeFile) {
        // Raw files must be regular files and DICOM series must be existing folders; volume files
        // of any other type are not checked.
        if (file.fileType == VolumeFile::RawFile)
            files.push_back(preset.getFormattedFilePath(file.pathType, file.filePath));
        else if (file.fileType == VolumeFile::DicomSeries)
            directories.push_back(preset.getFormattedFilePath(file.pathType, file.dicomFolder));
    }
    for (const MedicalMeshDataPresetGroup& group : preset.meshGroups)
        for (const MedicalMeshDataPreset& mesh : group.meshes)
            files.push_back(preset.getFormattedFilePath(mesh.pathType, mesh.filePath));
    const HdrEnvironmentLightPreset& environment = preset.environmentLight;
    // The two environment paths are checked only when an environment map is used, as in
    // HdrEnvironmentLight::init.
    if (environment.useEnvironmentMap) {
        files.push_back(preset.getFormattedFilePath(environment.lightPathType, environment.lightFilePath));
        files.push_back(preset.getFormattedFilePath(environment.backgroundPathType, environment.backgroundFilePath));
    }

    bool ok = true;
    // Every missing file and folder is logged before the result is returned, so a single run lists
    // them all.
    for (const std::string& file : files) {
        if (!isRegularFile(file)) {
            ZLOG_ERROR("File [" + file + "] does not exists");
            ok = false;
        }
    }
    for (const std::string& directory : directories) {
        if (!isDirectory(directory)) {
            ZLOG_ERROR("Directory [" + directory + "] does not exists");
            ok = false;
        }
    }
    if (ok)
        ZLOG_INFO("All paths exist, successful...");
    return ok;
}

}  // namespace ZendralAlgorithm
