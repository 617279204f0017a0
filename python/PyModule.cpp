/*
 * Builds the pyzendral_core extension module. bindSceneCall binds each scene function twice: once
 * as a module function on the default session, and once as a method of Session, which newSession
 * creates and close, shutdown or __exit__ ends. Call guards wrap each call: ConsoleRedirect sends
 * std::cout and std::cerr through Python's streams, and SceneCallLock makes a scene call wait for
 * other sessions' calls. A closed Session's methods raise ValueError through requireOpen, while
 * the module functions never make that check.
 */
#include <pybind11/pybind11.h>

#include <memory>
#include <utility>

#include "ConsoleRedirect.h"
#include "Device/DeviceApi.h"
#include "ModuleFunctions.h"
#include "Session.h"
#include "SharedDevice.h"

namespace py = pybind11;

namespace {

using pyzendral::Session;

// A closed session's methods refuse in one line, as a closed file's do.
void requireOpen(const Session& session)
{
    // The methods that end a session (close, shutdown, __exit__) and the closed property do not
    // call this, so they still work after a close.
    if (!session.isOpen())
        throw py::value_error("the session is closed: create a new pyzendral_core.Session");
}

// One implementation of a call on a scene, bound twice under one name with the same arguments
// and documentation: as the module function, on the default session, and as the method of
// pyzendral_core.Session, on its own.
template <typename Return, typename... Args, typename... Extra>
void bindSceneCall(py::module_& module, py::class_<Session>& sessions, const char* name,
                   Return (*function)(Session&, Args...), const Extra&... extra)
{
    // Args is deduced from the function pointer's parameters after Session&, so each lambda
    // exposes exactly those parameters to Python; for example, initSceneFromDcm becomes
    // (dcmFilesDir, **kwargs). The same extra pack gives both bindings their py::arg names,
    // docstring and call guards.
    module.def(
        name, [function](Args... args) { return function(pyzendral::defaultSession(), std::forward<Args>(args)...); },
        extra...);
    // pybind11 supplies self from the bound instance, so the py::arg names in extra still name the
    // parameters after it, just as they do for the module function.
    sessions.def(
        name,
        [function](Session& self, Args... args) {
            // The check comes before the function runs, so the function is never reached on a
            // closed session.
            requireOpen(self);
            return function(self, std::forward<Args>(args)...);
        },
        extra...);
}

std::unique_ptr<Session> newSession()
{
    // init()'s device probe, without its list of devices and without the Save folders.
    ZendralAlgorithm::zdl::selectDevice();
    // The session is made before open is tried, so if open fails, the unique_ptr frees it while
    // the exception unwinds.
    auto session = std::make_unique<Session>();
    if (!session->open()) {
        // Setting the Python error and then throwing error_already_set makes MemoryError reach the
        // caller as it is, with no C++ exception translation in between.
        PyErr_SetString(PyExc_MemoryError, "not enough memory for a new session");
        throw py::error_already_set();
    }
    // The py::init factory takes over this unique_ptr, which is also the default holder of
    // class_<Session>, so the Python object owns the session.
    return session;
}

}  // namespace

// The module name here must match the built library's file name, or import cannot find its init
// function.
PYBIND11_MODULE(pyzendral_core, m)
{
    using namespace pyzendral;
    // While a function runs, std::cout and std::cerr go through sys.stdout and sys.stderr.
    using Console = py::call_guard<ConsoleRedirect>;
    // A call on a scene also waits for any other session's call to end (SharedDevice.h).
    using SceneConsole = py::call_guard<SceneCallLock, ConsoleRedirect>;

    m.doc() = "....";
    // The class is registered first because every bindSceneCall below adds its method to this
    // class_ object.
    py::class_<Session> sessions(
        m, "Session",
        "A scene of its own: its volume, transfer function, film and random state, independent of the module "
        "functions' scene and of other sessions. Its methods are the module's scene functions, with the same "
        "arguments, messages and results. Needs no init() and writes no folders. close() (or the end of a with "
        "block, or garbage collection) frees what it holds; a closed session's methods raise ValueError.");

    // These three take no session and no scene lock, only the console redirect; init exists only
    // as a module function because a Session needs no init.
    m.def("HelloWorld", &helloWorld, Console());
    m.def("help", &help, "help function", Console());
    m.def("init", &init, "init zendral", Console());
    // pybind11 checks at compile time that the number of py::arg annotations matches the
    // parameters after Session.
    bindSceneCall(m, sessions, "init_scene_from_scene_file", &initSceneFromSceneFile, py::arg("sceneFile"),
                  py::arg("datamapperFile"), "init scene from scene file", SceneConsole());
    // Its kwargs parameter takes no py::arg, so renderer, res and datamapper reach
    // initSceneFromDcm as extra keywords.
    bindSceneCall(m, sessions, "init_scene_from_dcm", &initSceneFromDcm, py::arg("dcmFilesDir"),
                  "init scene from dcm files using ray-casting", SceneConsole());
    bindSceneCall(m, sessions, "rotate_volume_x_y_axis", &rotateVolumeXYAxis, py::arg("x_add"), py::arg("y_add"),
                  "rotate the volume with x axis and y axis", SceneConsole());
    // The number of samples is the only named argument; any further keywords go into the unused
    // kwargs.
    bindSceneCall(m, sessions, "rendering", &rendering, py::arg("spp"), "rendering using the loaded scene",
                  SceneConsole());
    bindSceneCall(m, sessions, "rendered_result_save_to_png", &renderedResultSaveToPng, "save rendered results to png",
                  SceneConsole());
    // Never converted: the image would go into a converted copy and the caller's object stay unchanged.
    bindSceneCall(m, sessions, "copy_final_result_uchar4_buffer", &copyFinalResultUchar4Buffer,
                  py::arg("img").noconvert(), "copy final result (uchar4) to img", SceneConsole());
    // This returns a new array, whereas copy_final_result_uchar4_buffer fills one the caller
    // already has.
    bindSceneCall(m, sessions, "get_final_result_uchar4_buffer", &getFinalResultUchar4Buffer,
                  "get final result (uchar4)", SceneConsole());
    bindSceneCall(m, sessions, "release", &release, "release resources in zendral", SceneConsole());

    // This is bound by hand on the default session only; Session gets its own close and shutdown
    // below, without requireOpen, so it can be closed more than once.
    m.def(
        "shutdown", [] { shutdown(defaultSession()); },
        "release the scene and destroy the module's objects now rather than at exit; init() starts afresh",
        SceneConsole());
    // The zoom default lives in the shared py::arg, so both bindings default to 1.0.
    bindSceneCall(m, sessions, "set_view", &setView, py::arg("name"), py::arg("zoom") = 1.0,
                  "show the volume from a named view (anterior, posterior, left, right, superior, inferior; head up) "
                  "framed to fill 90% of the film's shorter side times zoom",
                  SceneConsole());
    bindSceneCall(m, sessions, "set_datamapper", &setDatamapper, py::arg("datamapperFile"),
                  "apply a transfer-function file to the loaded scene without reloading the volume", SceneConsole());
    // Bound on both the module and Session, like every bindSceneCall, so each session can be
    // seeded through its own method.
    bindSceneCall(m, sessions, "set_seed", &setSeed, py::arg("seed"),
                  "seed the C library generator that scene set-up and passes draw from, for this and every later "
                  "scene (instead of the clock)",
                  SceneConsole());
    // py::kw_only makes every argument after volume keyword-only; body_mask, renderer, res and
    // datamapper have no py::arg and arrive through the kwargs parameter.
    bindSceneCall(m, sessions, "init_scene_from_array", &initSceneFromArray, py::arg("volume"), py::kw_only(),
                  py::arg("spacing") = py::none(), py::arg("origin") = py::none(), py::arg("direction") = py::none(),
                  py::arg("modality") = "", py::arg("labels") = py::none(),
                  "init scene from a 3-D NumPy array indexed [z, y, x] (any integer or float dtype, read without a "
                  "copy): spacing (x, y, z) mm, origin (LPS, mm) of voxel (0, 0, 0), direction (3 x 3, columns the "
                  "patient directions of x, y, z), modality; labels: an integer array on the same grid for the "
                  "Mask1 channel (nearest filtering); body_mask: 0 outside the patient and 1 inside, on the same "
                  "grid, for the Mask2 channel; renderer, res and datamapper as for init_scene_from_dcm",
                  SceneConsole());
    bindSceneCall(m, sessions, "volume_array", &volumeArray,
                  "a copy of the loaded volume's intensity as a float32 array [z, y, x] in its own units (Hounsfield "
                  "units for CT); None without a loaded volume",
                  SceneConsole());
    bindSceneCall(m, sessions, "volume_info", &volumeInfo,
                  "the loaded volume: modality, resolution, spacing (mm), intensity range and histogram, and the "
                  "affine from voxel index to the patient frame (LPS, mm)",
                  SceneConsole());
    // mesh_info, image_info and device_info read a file or the device, not a scene, so they are
    // module functions only and take no scene lock.
    m.def("mesh_info", &meshInfo, py::arg("path"),
          "a model file's triangle count and bounds in its own coordinates; ValueError naming what is wrong "
          "when it cannot be read",
          Console());
    m.def("image_info", &imageInfo, py::arg("path"), py::arg("use") = "environment",
          "an image file's width and height from its header, checked against the bounds of its use "
          "('environment' or 'texture') before anything is decoded; ValueError naming what is wrong",
          Console());
    m.def("device_info", &deviceInfo, "which backend runs the kernels and with how many host threads", Console());

    // This has no call guard at all, so neither the console redirect nor the scene lock applies
    // while the handler is swapped.
    m.def("set_log_handler", &setLogHandler, py::arg("handler"),
          "send the core's log lines to handler(level, message, file, line) instead of the console (level: "
          "'Error', 'Warning' or 'Info'), or back to the console with None; lines from threads without the GIL "
          "wait and reach the handler before the module call returns; returns the previous handler");

    // This describes the format rather than a scene, so it needs no session and no lock.
    m.def("scene_description_fields", &sceneDescriptionFields,
          "the tables and keys of a scene description: type, range and meaning of each", Console());
    bindSceneCall(m, sessions, "scene_description", &sceneDescription,
                  "the scene description's settable fields as they are now", SceneConsole());
    bindSceneCall(m, sessions, "apply_scene_description", &applySceneDescription, py::arg("description"),
                  "fill the loaded scene's description from a dictionary of tables, check it and build the scene "
                  "again",
                  SceneConsole());

    // For an interactive viewer (the render thread of pyzendral.viewer). A call from another thread waits for
    // the passes in progress, but cancel_pass, which cuts them short.
    const char* viewRotationDoc =
        "the rotation (nine numbers, row by row) from the patient frame into the world of a named view, or None";
    // The rotation depends on the name alone, so the Session method uses self only to check that
    // it is open; both bindings share viewRotationDoc.
    m.def("view_rotation", &viewRotation, py::arg("name"), viewRotationDoc, Console());
    sessions.def(
        "view_rotation",
        [](Session& self, const std::string& name) {
            requireOpen(self);
            return viewRotation(name);
        },
        py::arg("name"), viewRotationDoc, Console());
    // Like set_view, its zoom default of 1.0 applies to both the module function and the method.
    bindSceneCall(m, sessions, "set_orientation", &setOrientation, py::arg("rotation"), py::arg("zoom") = 1.0,
                  "turn the volume to a rotation from the patient frame into the world (nine numbers, row by row) "
                  "with the camera framing the sphere around the volume at the given zoom, the same for every "
                  "rotation; starts a new average",
                  SceneConsole());
    // step_scale defaults to 1.0 through its py::arg, so the two-argument call keeps the usual ray
    // step.
    bindSceneCall(m, sessions, "set_film_size", &setFilmSize, py::arg("width"), py::arg("height"),
                  py::arg("step_scale") = 1.0,
                  "resize the film (64 to 2048 a side) without rebuilding the scene, and march with the ray step "
                  "times step_scale (1 to 16); starts a new average",
                  SceneConsole());
    // Only SceneCallLock guards this call, with no ConsoleRedirect, unlike the other scene calls.
    bindSceneCall(m, sessions, "render_passes", &renderPasses, py::arg("passes") = 1,
                  "add passes to the running average without a progress bar, the GIL released while they run; a "
                  "dict with ok, cancelled, passes (in the average), rendered, ms (per pass), width, height",
                  py::call_guard<SceneCallLock>());
    // It takes neither the scene lock nor the GIL, so another thread can call it while
    // render_passes holds the lock on the same session.
    bindSceneCall(m, sessions, "cancel_pass", &cancelPass,
                  "from any thread: cut the pass that render_passes runs short (its average starts again)",
                  py::call_guard<py::gil_scoped_release>());
    // Like the other scene calls, it runs under SceneCallLock and ConsoleRedirect.
    bindSceneCall(m, sessions, "get_film_planes", &getFilmPlanes,
                  "the film's running averages as float32 arrays, row 0 the top row (as "
                  "get_final_result_uchar4_buffer): radiance (H x W x 4, linear, before exposure), albedo and normal "
                  "(H x W x 3: the first interaction's albedo and world-space normal facing the camera, from the "
                  "path tracers), depth (H x W: distance along the camera ray, 0 where it meets nothing); an empty "
                  "dict when no scene is ready",
                  SceneConsole());

    // The factory runs under SceneCallLock and ConsoleRedirect, so creating a session waits for
    // other sessions' calls, and any output from it goes through sys.stdout.
    sessions.def(py::init(&newSession), "a new session with no scene loaded yet", SceneConsole());
    const char* closeDoc = "release the scene and free everything the session holds; it cannot be used again. "
                           "Idempotent";
    // close and shutdown are the same function and skip requireOpen, so closing an already closed
    // session raises nothing.
    sessions.def("close", &shutdown, closeDoc, SceneConsole());
    sessions.def("shutdown", &shutdown, closeDoc, SceneConsole());
    // It reads isOpen with no guard, so it can be checked at any time, including after close.
    sessions.def_property_readonly("closed", [](const Session& self) { return !self.isOpen(); },
                                   "whether close() has run");
    // The reference policy hands back the existing Python object for self without taking a second
    // ownership of the Session.
    sessions.def("__enter__", [](Session& self) -> Session& {
        requireOpen(self);
        return self;
    }, py::return_value_policy::reference);
    // The exception details arrive as py::args and the method returns None, so an exception raised
    // in the with block still propagates after the session is shut down.
    sessions.def(
        "__exit__", [](Session& self, const py::args&) { shutdown(self); }, SceneConsole());
}
