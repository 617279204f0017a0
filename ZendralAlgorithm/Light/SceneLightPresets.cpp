/*
 * reset and release do the same thing here: they empty all three light lists.
 */
#include "Light/SceneLightPresets.h"

namespace ZendralAlgorithm {

void SceneLightPresets::reset() { release(); }

void SceneLightPresets::release()
{
    pointLights.clear();
    quadAreaLights.clear();
    directionalLights.clear();
}

}  // namespace ZendralAlgorithm
