#pragma once

namespace ZendralAlgorithm {

struct SceneRecord;

// Pieces the further offline renderers share with the ray caster and each other.

// The ray caster's host path: the host path of the volume renderers of types 1 to 3.
using HostPathFunction = void (*)(SceneRecord& scene);
HostPathFunction rayCastingHostPath();

// Brings the scene's majorant grid up to date on the device path (the kernels of
// the path tracers and the iso-surface renderer read it).
bool prepareMajorantGrid(SceneRecord& scene);

}  // namespace ZendralAlgorithm
