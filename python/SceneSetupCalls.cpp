#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "ArrayArguments.h"
#include "ModuleFunctions.h"
#include "Session.h"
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

bool initSceneFromSceneFile(Session& session, std::string sceneFile, std::string datamapperFile)
{
    if (!session.requireInitialised())
        return false;
    std::cout << "Loading data with parameters: " << sceneFile << ", " << datamapperFile << std::endl;
    return session.scenePreset->readSceneFile(sceneFile, datamapperFile);
}

namespace {

// The first half of every scene set-up call: the previous scene released, the default scene
// with the keywords' renderer, transfer function and film size, the volume's Scale and an empty
// list of volume files. False when the transfer function could not be set up; the caller still
// adds its volume files, so that the checks report on the whole description.
bool prepareScene(Session& session, const py::kwargs& keywords)
{
    ScenePreset& preset = *session.scenePreset;
    session.ready = false;
    session.scene->release();
    session.visualizer->release();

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

    if (session.seed)
        session.scene->random().seed(*session.seed);  // the same draws for every scene built with this seed
    bool ok = preset.setDefaultScene(realistic ? 1 : 0);
    if (session.seed) {
        preset.film.seeded = true;
        preset.film.seed = *session.seed;
    }
    if (ok)
        ok = hasDataMapper ? preset.loadDataMapperFile(dataMapperPath) : preset.setDefaultDataMapper(false, false);

    if (hasResolution) {
        preset.film.width = static_cast<std::uint64_t>(width);
        preset.film.height = static_cast<std::uint64_t>(height);
    }
    preset.volume.Scale = 0.1f;
    preset.volume.volumeFile.clear();
    session.dropHeldArrays();  // the last scene's; the caller holds the new ones
    return ok;
}

// The second half: the checks, the scene and the visualizer.
bool buildScene(Session& session, bool prepared)
{
    if (!prepared || !checkScenePreset(*session.scenePreset, session.scene->random()))
        return false;
    return buildSceneFromDescription(session);
}

constexpr int32_t kNearest = 0;  // labels never blend into each other
constexpr int32_t kLinear = 1;

VolumeFile inMemoryFile(VolumeType channel, const VolumeArray& array, int32_t filterMode)
{
    VolumeFile file;
    file.VolumeType = channel;
    file.fileType = VolumeFile::InMemory;
    file.pathType = PathType::Absolute;
    file.filterMode = filterMode;
    file.array = &array;
    return file;
}

// A mask argument: "labels" (integers, the Mask1 channel) or "body_mask" (0 outside the
// patient, 1 inside: the Mask2 channel), read like the volume. False with fault set when it
// is given but is no usable array.
bool readMask(const py::object& given, const char* name, py::object& holder, std::optional<VolumeArray>& mask,
              std::string& fault)
{
    if (given.is_none())
        return true;
    const py::array array = py::array::ensure(given);
    if (!array) {
        fault = std::string(name) + " must be a 3-D array of integers on the volume's grid";
        return false;
    }
    mask = volumeArrayOf(array, name, holder, fault);
    return mask.has_value();
}

// Both masks of a scene set-up call, in their channels, nearest filtered.
struct MaskArguments {
    py::object labelsHolder, bodyHolder;
    std::optional<VolumeArray> labels, body;

    bool read(const py::object& labelsGiven, const py::object& bodyGiven, std::string& fault)
    {
        return readMask(labelsGiven, "labels", labelsHolder, labels, fault) &&
               readMask(bodyGiven, "body_mask", bodyHolder, body, fault);
    }
    bool onGrid(const std::array<std::uint32_t, 3>& size, std::string& fault) const
    {
        if ((labels && labels->size != size) || (body && body->size != size)) {
            fault = std::string(labels && labels->size != size ? "labels" : "body_mask") +
                    " must lie on the volume's grid: resample them onto it first (nearest neighbour)";
            return false;
        }
        return true;
    }
    void addTo(Session& session, std::vector<VolumeFile>& files)
    {
        if (labels)
            files.push_back(inMemoryFile(VolumeType::Mask1, session.holdArray(*labels, labelsHolder), kNearest));
        if (body)
            files.push_back(inMemoryFile(VolumeType::Mask2, session.holdArray(*body, bodyHolder), kNearest));
    }
};

py::object keyword(const py::kwargs& keywords, const char* name)
{
    return keywords.contains(name) ? py::object(keywords[name]) : py::object(py::none());
}

}  // namespace

bool initSceneFromDcm(Session& session, std::string dcmFilesDir, const py::kwargs& keywords)
{
    if (!session.requireInitialised())
        return false;
    std::string fault;
    MaskArguments masks;
    if (!masks.read(keyword(keywords, "labels"), keyword(keywords, "body_mask"), fault)) {
        std::cout << fault << std::endl;
        return false;
    }
    const bool prepared = prepareScene(session, keywords);
    VolumeFile dicomSeries;
    dicomSeries.VolumeType = VolumeType::Intensity;
    dicomSeries.fileType = VolumeFile::DicomSeries;
    dicomSeries.pathType = PathType::Absolute;
    dicomSeries.dicomFolder = dcmFilesDir + "/";
    std::vector<VolumeFile>& files = session.scenePreset->volume.volumeFile;
    files.push_back(dicomSeries);
    masks.addTo(session, files);
    return buildScene(session, prepared);
}

bool initSceneFromArray(Session& session, const py::array& volume, const py::object& spacing, const py::object& origin,
                        const py::object& direction, const std::string& modality, const py::object& labels,
                        const py::kwargs& keywords)
{
    if (!session.requireInitialised())
        return false;
    std::string fault;
    py::object volumeHolder;
    std::optional<VolumeArray> intensity = volumeArrayOf(volume, "the volume", volumeHolder, fault);
    if (intensity && !readPlacement(spacing, origin, direction, *intensity, fault))
        intensity.reset();
    MaskArguments masks;
    if (intensity && (!masks.read(labels, keyword(keywords, "body_mask"), fault) || !masks.onGrid(intensity->size, fault)))
        intensity.reset();
    if (!intensity) {
        std::cout << fault << std::endl;
        return false;
    }
    intensity->modality = modality;

    const bool prepared = prepareScene(session, keywords);
    std::vector<VolumeFile>& files = session.scenePreset->volume.volumeFile;
    files.push_back(inMemoryFile(VolumeType::Intensity, session.holdArray(*intensity, volumeHolder), kLinear));
    masks.addTo(session, files);
    return buildScene(session, prepared);
}

}  // namespace pyzendral
