/*
 * reset restores mode 0 and flag 1 and empties the lists; release empties only the lists.
 */
#include "Light/VisLightPresets.h"

namespace ZendralAlgorithm {

VisLightPresets::VisLightPresets() { reset(); }

void VisLightPresets::reset()
{
    visLightMode = 0;
    visLightFlag = 1;
    release();
}

void VisLightPresets::release()
{
    pointLights.clear();
    quadAreaLights.clear();
    directionalLights.clear();
}

}  // namespace ZendralAlgorithm
