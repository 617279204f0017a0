#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

// The functions of pyzendral_core: the eleven of its original interface, then the ones
// that change or describe a loaded scene. Those that act on a scene take its session: the
// module binds them to defaultSession(), pyzendral_core.Session to its own.
namespace pyzendral {

class Session;

using ImageArray = pybind11::array_t<std::uint8_t, 0>;

std::string helloWorld();
void help();
void init();
void release(Session& session);

bool initSceneFromSceneFile(Session& session, std::string sceneFile, std::string datamapperFile);
bool initSceneFromDcm(Session& session, std::string dcmFilesDir, const pybind11::kwargs& keywords);
bool initSceneFromArray(Session& session, const pybind11::array& volume, const pybind11::object& spacing,
                        const pybind11::object& origin, const pybind11::object& direction,
                        const std::string& modality, const pybind11::object& labels,
                        const pybind11::kwargs& keywords);

bool rotateVolumeXYAxis(Session& session, int xAdd, int yAdd);
bool rendering(Session& session, int spp, const pybind11::kwargs& keywords);
bool renderedResultSaveToPng(Session& session, const pybind11::kwargs& keywords);
bool copyFinalResultUchar4Buffer(Session& session, ImageArray img);
ImageArray getFinalResultUchar4Buffer(Session& session);

// Releases the scene and destroys the session's objects now; for the default session,
// init() starts afresh.
void shutdown(Session& session);
bool setView(Session& session, const std::string& name, double zoom);
bool setDatamapper(Session& session, const std::string& datamapperFile);
void setSeed(Session& session, unsigned int seed);
pybind11::dict volumeInfo(Session& session);
// A copy of the loaded volume's intensity channel, [z, y, x] float32, in the units it was loaded
// in (Hounsfield units for CT); None without a loaded volume.
pybind11::object volumeArray(Session& session);
pybind11::dict deviceInfo();
// The triangles of a model file and their bounds in its own coordinates; ValueError when it cannot be read.
pybind11::dict meshInfo(const std::string& path);
// An image file's size as its header gives it, checked against the bounds of its use
// ("environment" or "texture") without decoding; ValueError naming what is wrong.
pybind11::dict imageInfo(const std::string& path, const std::string& use);

pybind11::dict sceneDescriptionFields();
pybind11::dict sceneDescription(Session& session);
bool applySceneDescription(Session& session, const pybind11::dict& description);

// For an interactive viewer (ViewerCalls.cpp).
pybind11::object viewRotation(const std::string& name);
bool setOrientation(Session& session, const pybind11::object& rotation, double zoom);
bool setFilmSize(Session& session, int width, int height, double stepScale);
pybind11::dict renderPasses(Session& session, int passes);
void cancelPass(Session& session);
// The film's running averages as float32 arrays, row 0 the top row: "radiance" (H x W x 4,
// linear, before exposure), "albedo" and "normal" (H x W x 3), "depth" (H x W); an empty
// dict when no scene is ready.
pybind11::dict getFilmPlanes(Session& session);

// The core's log lines to a Python callable (level, message, file, line) instead of the console,
// or back to the console with None; returns the previous handler (LogCalls.cpp).
pybind11::object setLogHandler(const pybind11::object& handler);

}  // namespace pyzendral
