#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Scene/ScenePreset.h"
#include "Scene/Scene_zendral.h"
#include "Visualizer/Visualizer.h"

namespace pyzendral {

// The process-global objects and flags that every module function shares.
struct ModuleState {
    std::shared_ptr<ZendralAlgorithm::ScenePreset> scenePreset;
    std::shared_ptr<ZendralAlgorithm::Scene_zendral> scene;
    std::shared_ptr<ZendralAlgorithm::Visualizer> visualizer;
    bool initialised = false;
    bool ready = false;
    // Set by set_seed: every scene built afterwards draws from it instead of the clock.
    std::optional<std::uint32_t> seed;
};

ModuleState& moduleState();

// Gates: when closed they print their message and return false.
bool requireInitialised();
bool requireReady();

}  // namespace pyzendral
