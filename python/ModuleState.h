#pragma once

#include <memory>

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
};

ModuleState& moduleState();

// Gates: when closed they print their message and return false.
bool requireInitialised();
bool requireReady();

}  // namespace pyzendral
