// The scene description as a dictionary of tables: every field a user may set, with its
// type, range and meaning, read back and written from Python.
#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "ModuleFunctions.h"
#include "Session.h"
#include "SceneBuild.h"
#include "SceneDescriptionTables.h"
#include "SurfaceDescription.h"
#include "TransferFunctionDescription.h"
#include "VolumeSourceDescription.h"
#include "Scene/SceneMemberInit.h"
#include "Scene/ScenePresetCheck.h"

namespace py = pybind11;

namespace pyzendral {

using namespace ZendralAlgorithm;

namespace {

// Turns a stored directional light into the flat row that sceneDescription reads back. Members
// after the last one given keep VisLight's default initialisation, and the kind text is one of the
// choices that writeVisLights maps back to the same list.
VisLight visLightOf(const Vis_DirectionalLightPreset& p) { return {"directional", p.color, p.intensity, p.theta, p.phi}; }
VisLight visLightOf(const Vis_PointLightPreset& p) { return {"point", p.color, p.intensity, p.theta, p.phi, p.distance, p.lightParameter}; }
// The 0.0f only fills lightParameter, which sits between distance and size in VisLight's member
// order, so that size lands in its own member.
VisLight visLightOf(const Vis_QuadAreaLightPreset& p) { return {"quad", p.color, p.intensity, p.theta, p.phi, p.distance, 0.0f, p.size}; }

// Called in the check round of applyTo to read the whole vis_light list into lights. On an error
// lights may hold a partial list, but applyTo returns before anything is written.
std::string readVisLights(const py::handle& value, std::vector<VisLight>& lights)
{
    const std::string error = fillList("vis_light", visLightFields(), value, lights);
    if (!error.empty())
        return error;
    // One counter per kind: 0 for directional, 1 for point, 2 for any other kind, which after the
    // choice check and lowercasing can only be quad.
    std::size_t counts[3] = {0, 0, 0};
    for (VisLight& light : lights) {
        // The choice check accepts any case, so "Point" passes it. writeVisLights compares
        // exactly, so without lowercasing that light would become a quad.
        std::transform(light.kind.begin(), light.kind.end(), light.kind.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The counter is raised before the test, so five lights of one kind pass and the sixth
        // gives 6 > 5 and the error.
        if (++counts[light.kind == "directional" ? 0 : (light.kind == "point" ? 1 : 2)] > 5)
            return "vis_light: at most 5 lights of each kind";
    }
    return "";
}

// Rebuilds all three lists from the rows, so a vis_light table replaces every light and an empty
// list removes them all. Rows keep their order within each kind.
void writeVisLights(const std::vector<VisLight>& lights, VisLightPresets& v)
{
    v.directionalLights.clear();
    v.pointLights.clear();
    v.quadAreaLights.clear();
    for (const VisLight& l : lights) {
        if (l.kind == "directional") {
            Vis_DirectionalLightPreset& p = v.directionalLights.emplace_back();
            p.color = l.color, p.intensity = l.intensity, p.theta = l.theta, p.phi = l.phi;
        } else if (l.kind == "point") {
            Vis_PointLightPreset& p = v.pointLights.emplace_back();
            p.color = l.color, p.intensity = l.intensity, p.theta = l.theta, p.phi = l.phi;
            p.distance = l.distance, p.lightParameter = l.lightParameter;
        } else {
            Vis_QuadAreaLightPreset& p = v.quadAreaLights.emplace_back();
            p.color = l.color, p.intensity = l.intensity, p.theta = l.theta, p.phi = l.phi;
            p.distance = l.distance, p.size = l.size;
        }
    }
}

// Writes the description into preset; the first mistake is returned and nothing is written.
std::string applyTo(ScenePreset& preset, const py::dict& description)
{
    // These are collected only in the check round and written after both rounds, since fillList
    // appends and a second read would double them.
    std::vector<VisLight> lights;
    std::vector<SLTFPreset> sltfs;
    bool replaceLights = false, replaceSltfs = false;
    // The first round only checks; the second writes.
    for (int round = 0; round < 2; ++round) {
        // In round 0 each fill gets a null owner and only checks; round 1 passes the preset's
        // member. A mistake in any table is therefore found before any table is written.
        const bool write = round == 1;
        for (const auto& [tableHandle, value] : description) {
            const std::string table = py::str(tableHandle);
            std::string error;
            if (table == "camera")
                error = fill(table, cameraFields(), value, write ? &preset.camera : nullptr);
            else if (table == "film")
                error = fill(table, filmFields(), value, write ? &preset.film : nullptr);
            else if (table == "filter")
                error = fill(table, filterFields(), value, write ? &preset.filter : nullptr);
            else if (table == "visualizer")
                error = fill(table, visualizerFields(), value, write ? &preset.visualizer : nullptr);
            else if (table == "volume")
                error = fill(table, volumeFields(), value, write ? &preset.volume : nullptr);
            else if (table == "environment")
                error = fill(table, environmentFields(), value, write ? &preset.environmentLight : nullptr);
            else if (table == "training_images")
                error = fill(table, trainingImageFields(), value, write ? &preset.trainingImages : nullptr);
            else if (table == "data_mapper")
                error = fill(table, dataMapperFields(), value, write ? &preset.dataMapper : nullptr);
            else if (table == "vis_light") {
                // The flag is set in both rounds, but the list is read only in round 0; reading it
                // in round 1 too would append every light a second time.
                replaceLights = true;
                if (!write)
                    error = readVisLights(value, lights);
            } else if (table == "sltf") {
                replaceSltfs = true;
                if (!write)
                    error = readSltfs(value, sltfs);
            } else if (isSurfaceTable(table))
                error = applySurfaceTable(preset, table, value, write);
            else if (isVolumeSourceTable(table))
                error = applyVolumeSourceTable(preset, table, value, write);
            else
                error = table + ": unknown table";
            // In round 0 an early return leaves the preset untouched. The text already names the
            // table, and the key where there is one.
            if (!error.empty())
                return error;
        }
    }
    // Written last, after both rounds have passed, so an error leaves the old lights in place.
    if (replaceLights)
        writeVisLights(lights, preset.visLights);
    // Any sltf table, an empty list too, replaces all of dataMapper.cltf's transfer functions
    // rather than adding to them.
    if (replaceSltfs) {
        CLTFPreset& cltf = preset.dataMapper.cltf;
        cltf.sltfs = std::move(sltfs);
        // The check sets the flags of the channels it finds; it never clears them.
        cltf.hasIntensitySLTF = cltf.hasGradientMagnitudeSLTF = cltf.hasMask1SLTF = cltf.hasMask2SLTF = false;
    }
    return "";
}

// What the volume is read from: its files (also those given as arrays) and generated channels.
py::dict volumeSources(const ScenePreset& preset)
{
    // Collects the source tables and the file list as Python values, so a snapshot taken before
    // applyTo can be compared with one taken after in volumeCanStay.
    py::dict out;
    readVolumeSourceTables(out, preset);
    py::list files;
    for (const VolumeFile& f : preset.volume.volumeFile)
        files.append(py::make_tuple(static_cast<int>(f.VolumeType), f.fileType, f.filePath, f.dicomFolder, int(f.pathType), f.dataFormat,
                                    f.resolution_load, f.filterMode, reinterpret_cast<std::uintptr_t>(f.array)));
    out["volume_file"] = files;
    return out;
}

// Whether the loaded volume can stay: nothing its load reads has changed, nor its placement
// beyond the rotations (the crop box and the offset are set when it is placed on load).
bool volumeCanStay(const py::dict& volumeBefore, const py::dict& sourcesBefore, const VolumeLoadSettings& before,
                   const ScenePreset& preset)
{
    // Any change in file paths, gradient need, GPU use or sources forces a full reload.
    const VolumeLoadSettings after = volumeLoadSettings(preset);
    if (after.filePaths != before.filePaths || after.needsGradientMagnitude != before.needsGradientMagnitude ||
        after.useGpu != before.useGpu || !sourcesBefore.equal(volumeSources(preset)))
        return false;
    const py::dict volumeAfter = values(volumeFields(), preset.volume);
    // Only loading keys plus bound and translation decide. For example, turning rotationX or
    // moving clipPlane keeps the volume, while changing Scale or histogramBins reloads it.
    for (const auto& field : volumeFields()) {
        const std::string key = field.key;
        const bool placedOnLoad = isVolumeLoadField(key) || key == "bound" || key == "translation";
        // Compared as Python values, so a key rewritten with the same numbers still counts as
        // unchanged.
        if (placedOnLoad && !volumeBefore[field.key].equal(volumeAfter[field.key]))
            return false;
    }
    return true;
}

}  // namespace

// Gives the schema of every table: type, doc, range and choices per key. It is built from the same
// field tables that fill and values use, so what is described is what those tables accept.
py::dict sceneDescriptionFields()
{
    py::dict out;
    out["camera"] = describe(cameraFields());
    out["film"] = describe(filmFields());
    out["filter"] = describe(filterFields());
    out["visualizer"] = describe(visualizerFields());
    out["volume"] = describe(volumeFields());
    out["environment"] = describe(environmentFields());
    out["vis_light"] = describe(visLightFields());
    out["data_mapper"] = describe(dataMapperFields());
    out["sltf"] = describe(sltfFields());
    out["training_images"] = describe(trainingImageFields());
    describeVolumeSourceTables(out);
    describeSurfaceTables(out);
    return out;
}

// Returns an empty dictionary when the session is not initialised. Lights come out grouped by
// kind, directional then point then quad, so writing [point, directional] reads back as
// [directional, point].
py::dict sceneDescription(Session& session)
{
    py::dict out;
    if (!session.requireInitialised())
        return out;
    const ScenePreset& p = *session.scenePreset;
    out["camera"] = values(cameraFields(), p.camera);
    out["film"] = values(filmFields(), p.film);
    out["filter"] = values(filterFields(), p.filter);
    out["visualizer"] = values(visualizerFields(), p.visualizer);
    out["volume"] = values(volumeFields(), p.volume);
    out["environment"] = values(environmentFields(), p.environmentLight);
    py::list lights;
    for (const auto& l : p.visLights.directionalLights)
        lights.append(values(visLightFields(), visLightOf(l)));
    for (const auto& l : p.visLights.pointLights)
        lights.append(values(visLightFields(), visLightOf(l)));
    for (const auto& l : p.visLights.quadAreaLights)
        lights.append(values(visLightFields(), visLightOf(l)));
    out["vis_light"] = lights;
    out["data_mapper"] = values(dataMapperFields(), p.dataMapper);
    py::list sltfs;
    for (const SLTFPreset& s : p.dataMapper.cltf.sltfs)
        sltfs.append(values(sltfFields(), s));
    out["sltf"] = sltfs;
    out["training_images"] = values(trainingImageFields(), p.trainingImages);
    readVolumeSourceTables(out, p);
    readSurfaceTables(out, p);
    return out;
}

// Needs a ready session. A rejected description prints its first mistake and returns false before
// anything is released, so the session stays ready.
bool applySceneDescription(Session& session, const py::dict& description)
{
    if (!session.requireReady())
        return false;
    ScenePreset& preset = *session.scenePreset;
    const py::dict volumeBefore = values(volumeFields(), preset.volume);
    const py::dict sourcesBefore = volumeSources(preset);
    const VolumeLoadSettings loadBefore = volumeLoadSettings(preset);
    const std::string error = applyTo(preset, description);
    if (!error.empty()) {
        std::cout << "scene description: " << error << std::endl;
        return false;
    }
    // A description that leaves the volume's load alone keeps the loaded volume: no new read
    // of the series, only the other parts built again.
    const bool keepVolume = volumeCanStay(volumeBefore, sourcesBefore, loadBefore, preset);
    // Cleared before anything is released, so a failed check or build leaves the session marked
    // not ready; in that case the preset keeps the new values.
    session.ready = false;
    if (keepVolume)
        session.scene->releaseKeepingVolume();
    else
        session.scene->release();
    session.visualizer->release();
    // Checked after release, with the scene's own random source. On failure the scene and the
    // visualizer stay released.
    if (!checkScenePreset(preset, session.scene->random()))
        return false;
    // keepVolume is passed on so that the build uses initKeepingVolume, which matches
    // releaseKeepingVolume above.
    return buildSceneFromDescription(session, keepVolume);
}

}  // namespace pyzendral
