/*
 * Resets a sphere set, and validates it by running each random preset's own check.
 */
#include "Shape/SphereSetPreset.h"

namespace ZendralAlgorithm {

void SphereSetPreset::reset() { *this = SphereSetPreset{}; }

bool SphereSetPreset::check() const
{
    for (const RandomSpherePreset& random : randomSpheres) {
        if (!random.check())
            return false;
    }
    return true;
}

}  // namespace ZendralAlgorithm
