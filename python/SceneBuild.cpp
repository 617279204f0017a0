#include "SceneBuild.h"

#include <iostream>

#include "ModuleState.h"

namespace pyzendral {

using namespace ZendralAlgorithm;

bool buildSceneFromDescription(bool keepVolume)
{
    ModuleState& state = moduleState();
    ScenePreset& preset = *state.scenePreset;
    const bool sceneBuilt = keepVolume ? state.scene->initKeepingVolume(preset) : state.scene->init(preset);
    // What the volume load found belongs to the description, also after a failed init.
    state.scene->volumeLoadReport().applyTo(preset.volume);
    if (!sceneBuilt) {
        std::cout << "zendral scene is not initialized correctly!" << std::endl;
        return false;
    }
    if (!state.visualizer->init(preset))
        return false;
    state.visualizer->setScene(state.scene);
    state.scene->setRenderable(true);
    state.ready = true;
    return true;
}

}  // namespace pyzendral
