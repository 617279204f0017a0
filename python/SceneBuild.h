#pragma once

namespace pyzendral {

// Builds the scene from the module's checked description and makes the module ready:
// scene, then visualizer. False (with the reasons on the console) leaves it not ready.
// keepVolume: the scene's loaded volume stays (its scene parts released with
// releaseKeepingVolume), for a description that changed nothing its load depends on.
bool buildSceneFromDescription(bool keepVolume = false);

}  // namespace pyzendral
