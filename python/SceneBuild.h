#pragma once

namespace pyzendral {

// Builds the scene from the module's checked description and makes the module ready:
// scene, then visualizer. False (with the reasons on the console) leaves it not ready.
bool buildSceneFromDescription();

}  // namespace pyzendral
