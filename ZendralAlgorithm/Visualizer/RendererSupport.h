#pragma once

#include "Utility/Spectrum.h"

namespace ZendralAlgorithm {

struct SceneRecord;

// Pieces the further offline renderers share with the ray caster and each other.

// The ray caster's host path: the host path of the volume renderers of types 1 to 3.
using HostPathFunction = void (*)(const SceneRecord& scene);
HostPathFunction rayCastingHostPath();

// A host path that computes each pixel on its own: x outer, y inner, one sample per pixel
// accumulated into the film.
using HostSampleFunction = Spectrum4 (*)(const SceneRecord& scene, unsigned int x, unsigned int y);
void accumulateHostSamples(const SceneRecord& scene, HostSampleFunction sample);

}  // namespace ZendralAlgorithm
