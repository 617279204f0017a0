#include "Volume/OctreeSettings.h"

#include "Utility/Log.h"

namespace ZendralAlgorithm {

bool OctreeSettings::check() const
{
    // The octree's level tables stop at level 7.
    if (topLevel > MaxTopLevel) {
        ZLOG_ERROR("topLevel cannot be greater than or equal to 8.");
        return false;
    }
    if (topLevel < MinTopLevel) {
        ZLOG_ERROR("topLevel cannot be less than 4.");
        return false;
    }
    return true;
}

}  // namespace ZendralAlgorithm
