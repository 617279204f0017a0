#include "SceneBuild.h"

#include <iostream>

#include "Session.h"

namespace pyzendral {

using namespace ZendralAlgorithm;

bool buildSceneFromDescription(Session& session, bool keepVolume)
{
    ScenePreset& preset = *session.scenePreset;
    const bool sceneBuilt = keepVolume ? session.scene->initKeepingVolume(preset) : session.scene->init(preset);
    // What the volume load found belongs to the description, also after a failed init.
    session.scene->volumeLoadReport().applyTo(preset.volume);
    if (!sceneBuilt) {
        std::cout << "zendral scene is not initialized correctly!" << std::endl;
        return false;
    }
    if (!session.visualizer->init(preset))
        return false;
    session.visualizer->setScene(session.scene);
    session.scene->setRenderable(true);
    session.ready = true;
    return true;
}

}  // namespace pyzendral
