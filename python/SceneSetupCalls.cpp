#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "ModuleFunctions.h"
#include "ModuleState.h"
#include "SceneBuild.h"
#include "Scene/ScenePresetCheck.h"
#include "Utility/StringUtil.h"

namespace py = pybind11;

namespace pyzendral {

using namespace ZendralAlgorithm;

namespace {

// The "res" keyword: a tuple of two 32-bit integers, clamped into [128, 2048].
// Reports on the console and returns false when it is not usable.
bool readResolution(const py::handle& value, int& width, int& height)
{
    if (!py::isinstance<py::tuple>(value)) {
        std::cerr << "Expected 'res' to be a tuple." << std::endl;
        return false;
    }
    const py::tuple tuple = py::reinterpret_borrow<py::tuple>(value);
    if (tuple.size() != 2) {
        std::cerr << "'res' tuple must have exactly 2 elements." << std::endl;
        return false;
    }
    try {
        width = tuple[0].cast<int>();
        height = tuple[1].cast<int>();
    } catch (const std::exception& error) {
        std::cerr << "Error extracting resolution: " << error.what() << std::endl;
        return false;
    }
    if (width > 2048 || height > 2048 || width < 128 || height < 128) {
        width = std::clamp(width, 128, 2048);
        height = std::clamp(height, 128, 2048);
        std::cout << "the resolusion of film should be in [128X128, 2048X2048]!" << std::endl;
    }
    return true;
}

}  // namespace

bool initSceneFromSceneFile(std::string sceneFile, std::string datamapperFile)
{
    if (!requireInitialised())
        return false;
    std::cout << "Loading data with parameters: " << sceneFile << ", " << datamapperFile << std::endl;
    return moduleState().scenePreset->readSceneFile(sceneFile, datamapperFile);
}

bool initSceneFromDcm(std::string dcmFilesDir, const py::kwargs& keywords)
{
    if (!requireInitialised())
        return false;
    ModuleState& state = moduleState();
    ScenePreset& preset = *state.scenePreset;
    state.ready = false;
    state.scene->release();
    state.visualizer->release();

    bool realistic = false;
    bool hasDataMapper = false;
    std::string dataMapperPath;
    for (const auto& [key, value] : keywords) {
        const std::string name = key.cast<std::string>();
        if (name == "renderer") {
            if (value.cast<std::string>() == "realistic")
                realistic = true;
        } else if (name == "datamapper") {
            dataMapperPath = value.cast<std::string>();
            if (endsWith(dataMapperPath, ".txt"))
                hasDataMapper = true;
            else
                std::cout << "is not a valid datamapper file" << std::endl;
        }
    }

    int width = 0, height = 0;
    const bool hasResolution = keywords.contains("res") && readResolution(keywords["res"], width, height);

    if (state.seed)
        std::srand(*state.seed);  // the same draws for every scene built with this seed
    bool ok = preset.setDefaultScene(realistic ? 1 : 0);
    if (state.seed) {
        preset.film.seeded = true;
        preset.film.seed = *state.seed;
    }
    if (ok)
        ok = hasDataMapper ? preset.loadDataMapperFile(dataMapperPath) : preset.setDefaultDataMapper(false, false);

    if (hasResolution) {
        preset.film.width = static_cast<std::uint64_t>(width);
        preset.film.height = static_cast<std::uint64_t>(height);
    }
    preset.volume.Scale = 0.1f;
    preset.volume.volumeFile.clear();
    VolumeFile dicomSeries;
    dicomSeries.VolumeType = VolumeType::Intensity;
    dicomSeries.fileType = VolumeFile::DicomSeries;
    dicomSeries.pathType = PathType::Absolute;
    dicomSeries.dicomFolder = dcmFilesDir + "/";
    preset.volume.volumeFile.push_back(dicomSeries);

    if (!ok || !checkScenePreset(preset))
        return false;
    return buildSceneFromDescription();
}

}  // namespace pyzendral
