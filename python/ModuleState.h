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

// The process-global objects and flags that every module function shares.
struct ModuleState {
    std::shared_ptr<ZendralAlgorithm::ScenePreset> scenePreset;
    std::shared_ptr<ZendralAlgorithm::Scene_zendral> scene;
    std::shared_ptr<ZendralAlgorithm::Visualizer> visualizer;
    bool initialised = false;
    bool ready = false;
    // Set by set_seed: every scene built afterwards draws from it instead of the clock
    // (scene->random(), seeded with it where each scene is set up).
    std::optional<std::uint32_t> seed;
    // The arrays an in-memory scene reads, each with a strong reference to the Python object
    // owning its memory: kept until the next scene or release, so that a scene description
    // can build the scene again from them. Never freed at exit, when Python is gone.
    struct HeldArray {
        ZendralAlgorithm::VolumeArray array;
        PyObject* owner = nullptr;
    };
    std::deque<HeldArray> heldArrays;
};

// Keeps an array and its owner for the scenes built until dropHeldArrays; the held copy,
// whose address the volume files may take.
const ZendralAlgorithm::VolumeArray& holdArray(const ZendralAlgorithm::VolumeArray& array,
                                               const pybind11::object& owner);
void dropHeldArrays();  // with the GIL held

ModuleState& moduleState();

// Gates: when closed they print their message and return false.
bool requireInitialised();
bool requireReady();

}  // namespace pyzendral
