/*
 * Holds the settings of one random sphere batch. check() tests them in a fixed order and logs one
 * error for the first problem it meets.
 */
#include "Shape/RandomSpherePreset.h"

#include "Utility/Log.h"

namespace ZendralAlgorithm {

void RandomSpherePreset::reset() { *this = RandomSpherePreset{}; }

bool RandomSpherePreset::check() const
{
    // A zero-width range, with radiusMin equal to radiusMax, passes and gives every sphere the
    // same radius.
    if (radiusMin < 0.0f || radiusMin > radiusMax) {
        ZLOG_ERROR("The range definition of radius is incorrect");
        return false;
    }
    for (int axis = 0; axis < 3; ++axis) {
        if (centerBoundMin[axis] > centerBoundMax[axis]) {
            ZLOG_ERROR("The range definition of centerBound is incorrect");
            return false;
        }
    }
    if (count > maxCount) {
        ZLOG_ERROR("The count can not exceed 10000");
        return false;
    }
    return true;
}

}  // namespace ZendralAlgorithm
