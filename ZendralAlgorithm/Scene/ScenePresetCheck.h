#pragma once

#include "Utility/LibcRandom.h"

namespace ZendralAlgorithm {

class ScenePreset;

// The three check stages a scene description passes before a scene is built
// from it: every preset's own check, the derived settings, then names, the
// transfer function against the volume's channels, and file existence. The transfer
// function's padding draws from random.
bool checkScenePreset(ScenePreset& preset, LibcRandom& random);

// Texture names unique, material names unique, every flagged texture slot naming a texture.
bool checkNames(const ScenePreset& preset);

// Every referenced file and directory exists.
bool checkPaths(const ScenePreset& preset);

}  // namespace ZendralAlgorithm
