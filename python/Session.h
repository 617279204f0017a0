#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include <pybind11/pybind11.h>

#include "Scene/ScenePreset.h"
#include "Scene/Scene_zendral.h"
#include "Visualizer/Visualizer.h"
#include "Volume/VolumeArray.h"

namespace pyzendral {

// One scene and everything it needs: its description, the scene (which owns the film and the
// random state), the visualizer, the seed and the arrays an in-memory scene reads. The module's
// functions act on defaultSession(); pyzendral_core.Session holds sessions of its own, so one
// process can hold several volumes.
class Session {
public:
    Session() = default;
    // A session freed by Python (the GIL held) releases its scene through Python's streams and
    // lets go of its arrays; the default session, destroyed at exit, touches no Python object.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Creates the scene's objects; false (nothing kept) when there is no memory for them.
    bool open();
    bool isOpen() const { return initialised; }
    // Frees what the scene loaded; the objects stay for the next scene.
    void release();
    // release(), then the objects destroyed in the reverse order of their creation. Idempotent.
    void close();

    // Gates: when closed they print their message and return false.
    bool requireInitialised() const;
    bool requireReady() const;

    // Keeps an array and its owner for the scenes built until dropHeldArrays; the held copy,
    // whose address the volume files may take.
    const ZendralAlgorithm::VolumeArray& holdArray(const ZendralAlgorithm::VolumeArray& array,
                                                   const pybind11::object& owner);
    void dropHeldArrays();  // with the GIL held

    std::shared_ptr<ZendralAlgorithm::ScenePreset> scenePreset;
    std::shared_ptr<ZendralAlgorithm::Scene_zendral> scene;
    std::shared_ptr<ZendralAlgorithm::Visualizer> visualizer;
    bool initialised = false;
    bool ready = false;
    // Set by set_seed: every scene built afterwards draws from it instead of the clock
    // (scene->random(), seeded with it where each scene is set up).
    std::optional<std::uint32_t> seed;

private:
    // The arrays an in-memory scene reads, each with a strong reference to the Python object
    // owning its memory: kept until the next scene or release, so that a scene description
    // can build the scene again from them. Never freed at exit, when Python is gone.
    struct HeldArray {
        ZendralAlgorithm::VolumeArray array;
        PyObject* owner = nullptr;
    };
    std::deque<HeldArray> m_heldArrays;
};

// The session of the module's own functions; init() opens it.
Session& defaultSession();

}  // namespace pyzendral
