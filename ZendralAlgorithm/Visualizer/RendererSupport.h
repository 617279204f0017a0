#pragma once

namespace ZendralAlgorithm {

struct SceneRecord;

// Pieces the further offline renderers share with the ray caster and each other.

// The ray caster's host path: the host path of the volume renderers of types 1 to 3.
using HostPathFunction = void (*)(const SceneRecord& scene);
HostPathFunction rayCastingHostPath();

}  // namespace ZendralAlgorithm
