#pragma once

namespace pyzendral {

class Session;

// Builds the session's scene from its checked description and makes it ready:
// scene, then visualizer. False (with the reasons on the console) leaves it not ready.
// keepVolume: the scene's loaded volume stays (its scene parts released with
// releaseKeepingVolume), for a description that changed nothing its load depends on.
bool buildSceneFromDescription(Session& session, bool keepVolume = false);

}  // namespace pyzendral
