/*
 * Holds the description of one scene and resets, releases and fills it. The constructor resets
 * every sub-preset and the destructor releases the lists and loaded contents. Reading a scene file
 * reads the text, scans its lines for block markers until a camera block, then reads the
 * transfer-function file into the data mapper. File paths are formatted by their path type, with
 * relative paths resolved against the sixth directory. The default scene releases and resets the
 * sub-presets, then sets the renderer type and adds one directional light.
 */
#include "Scene/ScenePreset.h"

#include <iostream>
#include <sstream>

#include "DataMapper/DataMapperDefault.h"
#include "DataMapper/DataMapperFile.h"
#include "Utility/Log.h"
#include "Utility/RegularFile.h"

namespace ZendralAlgorithm {

namespace {

// Opening markers of the scene file's blocks, in the order a line is tested.
constexpr const char* kBlockMarkers[] = {
    "Camera_Begin",          "Film_Begin",          "Filter_Begin",           "Visualizer_Begin",
    "MedicalVolumeData_Begin", "HdrEnvironmentLight_Begin", "VisLight_Begin",  "SceneLight_Begin",
    "Texture_Begin",         "Material_Begin",      "MedicalSurfaceData_Begin", "MedicalShapeData_Begin",
    "SceneSurfaceData_Begin", "SceneShapeData_Begin",
};

// The first marker of the table that occurs in the line, or null.
const char* firstMarker(const std::string& line)
{
    // Markers are tried in table order, so a line holding two markers yields the one listed first
    // in the table, not the one that comes first in the line.
    for (const char* marker : kBlockMarkers) {
        if (line.find(marker) != std::string::npos)
            return marker;
    }
    return nullptr;
}

}  // namespace

ScenePreset::ScenePreset()
{
    reset();
}

ScenePreset::~ScenePreset()
{
    release();
}

void ScenePreset::clearLists()
{
    textureGroups.clear();
    materialGroups.clear();
    meshGroups.clear();
    sphereSets.clear();
    sceneSurfaces.clear();
    sceneShapes.clear();
}

void ScenePreset::reset()
{
    presetState = 0;
    presetFlags = 0;
    for (std::string& directory : directories)
        directory.clear();
    camera.reset();
    visualizer.reset();
    film.reset();
    filter.reset();
    // Like release, reset clears the lists, but it then resets the volume and the other
    // sub-presets instead of only releasing them.
    clearLists();
    volume.reset();
    visLights.reset();
    sceneLights.reset();
    trainingImages.reset();
    environmentLight.reset();
    dataMapper.reset();
}

void ScenePreset::release()
{
    clearLists();
    volume.release();
    visLights.release();
    sceneLights.release();
    dataMapper.release();
}

bool ScenePreset::readSceneFile(std::string sceneFile, std::string dataMapperFile)
{
    // Only a regular file is read, so a FIFO cannot block and a device cannot feed the scan forever.
    std::string text, why;
    // A failure to open is written to the standard error stream; any other fault is logged with
    // its reason. Both make the call return false.
    const FileFault fault = readTextFile(sceneFile, text, why);
    if (fault == FileFault::CannotOpen) {
        std::cerr << "Error opening file!" << std::endl;
        return false;
    }
    if (fault != FileFault::None) {
        ZLOG_ERROR("The scene file [" + sceneFile + "] " + why);
        return false;
    }
    // The blocks carry no settings; a camera block ends the scan of the file.
    std::istringstream file(text);
    std::string line;
    // The scan keeps nothing from the lines; it ends at the first line whose first table marker is
    // Camera_Begin, or at the end of the text.
    while (std::getline(file, line)) {
        const char* marker = firstMarker(line);
        if (marker && std::string(marker) == "Camera_Begin")
            break;
    }
    // The result of reading the transfer-function file is not checked, so true is returned
    // whenever the scene file itself was read.
    readDataMapperFile(dataMapper, dataMapperFile);
    return true;
}

bool ScenePreset::loadDataMapperFile(std::string dataMapperFile)
{
    return readDataMapperFile(dataMapper, std::move(dataMapperFile));
}

bool ScenePreset::setDefaultScene(std::int32_t rendererType)
{
    // Release drops the lists and loaded contents, and the resets below restore the chosen
    // sub-presets; presetState, presetFlags and the directories keep their values.
    release();
    camera.reset();
    film.reset();
    filter.reset();
    visualizer.reset();
    // This must come after visualizer.reset(), which would otherwise overwrite the renderer type.
    visualizer.rendererType = rendererType;
    volume.reset();
    environmentLight.reset();
    dataMapper.reset();
    visLights.reset();
    // The default scene gets exactly one directional light with default settings, added after the
    // lights were reset.
    visLights.directionalLights.emplace_back();
    return true;
}

bool ScenePreset::setDefaultDataMapper(bool withGradientMagnitude, bool withMask)
{
    return ZendralAlgorithm::setDefaultDataMapper(dataMapper, withGradientMagnitude, withMask);
}

bool ScenePreset::isGpuDevice() const
{
    return visualizer.isGpuDevice();
}

std::int32_t ScenePreset::getSceneType() const
{
    // Only the real-time renderer type maps to the real-time scene kind; every other renderer type
    // gives the offline kind.
    return visualizer.rendererType == RendererType::RealTime ? SceneKind::RealTime : SceneKind::Offline;
}

std::string ScenePreset::getFormattedFilePath(PathType pathType, std::string path) const
{
    switch (pathType) {
    // The base directory and the path are joined with a slash; for example, base data and path
    // a.raw give data/a.raw.
    case PathType::Relative: return directories[5] + "/" + path;
    case PathType::Absolute: return path;
    case PathType::Resources: return "Resources/" + path;
    // PathType::None is logged as an error, but the path is still returned unchanged.
    case PathType::None: ZLOG_ERROR("Path type cannot be none!"); return path;
    }
    // Reached only for a value outside the four handled enumerators; the path is then returned
    // unchanged.
    ZLOG_ERROR("Error found in ScenePreset::getFormattedFilePath");
    ZLOG_ERROR("Error found in ScenePreset::getFormattedFilePath");
    return path;
}

}  // namespace ZendralAlgorithm
