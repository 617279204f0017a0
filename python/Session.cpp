/*
 * Manages a session's preset, scene and visualizer, and the Python arrays its in-memory scenes
 * read. open creates all three objects or none, release frees what was loaded but keeps the
 * objects, and close releases and then destroys them. holdArray keeps a copy of each array in a
 * deque, with a strong reference to its owner, and dropHeldArrays gives those references back.
 */
#include "Session.h"

#include <iostream>
#include <new>

#include "ConsoleRedirect.h"
#include "SharedDevice.h"

namespace py = pybind11;

namespace pyzendral {

using namespace ZendralAlgorithm;

Session::~Session()
{
    // At process exit Python is gone or the GIL is not held, so close is skipped and the held
    // references are never given back.
    if (!Py_IsInitialized() || !PyGILState_Check())
        return;
    // Freed by the garbage collector, perhaps while an exception is on its way.
    py::error_scope pending;
    SceneCallLock turn;
    ConsoleRedirect console;
    close();
}

bool Session::open()
{
    if (initialised)
        return true;
    // A failed make_shared throws bad_alloc; it is swallowed here and the null pointers below are
    // what reports the failure.
    try {
        scenePreset = std::make_shared<ScenePreset>();
        scene = std::make_shared<Scene_zendral>();
        visualizer = std::make_shared<Visualizer>();
    } catch (const std::bad_alloc&) {
    }
    // Any partial creation is undone, so a failed open keeps nothing and initialised stays false.
    if (!scenePreset || !scene || !visualizer) {
        visualizer.reset();
        scene.reset();
        scenePreset.reset();
        return false;
    }
    initialised = true;
    return true;
}

void Session::release()
{
    if (scene)
        scene->release();
    if (visualizer)
        visualizer->release();
    if (scenePreset) {
        scenePreset->release();
        scenePreset->volume.volumeFile.clear();  // no file may point at a dropped array
    }
    // Runs after the volume files are cleared, so no file is left pointing at a dropped array.
    dropHeldArrays();
    ready = false;
}

void Session::close()
{
    release();
    visualizer.reset();
    scene.reset();
    scenePreset.reset();
    initialised = false;
}

bool Session::requireInitialised() const
{
    if (initialised)
        return true;
    std::cout << "Uninitialized zendral environment. Please using [pyzendral.init()] to initialize the zendral!";
    return false;
}

bool Session::requireReady() const
{
    if (ready)
        return true;
    std::cout << "zendral scene is not ready for rendering!" << std::endl;
    return false;
}

const VolumeArray& Session::holdArray(const VolumeArray& array, const py::object& owner)
{
    HeldArray held{array, owner.ptr()};
    Py_XINCREF(held.owner);
    // A deque's emplace_back leaves earlier elements where they are, so addresses already handed
    // to volume files stay valid.
    return m_heldArrays.emplace_back(held).array;
}

void Session::dropHeldArrays()
{
    for (HeldArray& held : m_heldArrays)
        Py_XDECREF(held.owner);
    m_heldArrays.clear();
}

Session& defaultSession()
{
    static Session session;
    return session;
}

}  // namespace pyzendral
