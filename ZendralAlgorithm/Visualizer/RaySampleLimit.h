#pragma once

#include <cstdint>

#include "Utility/HostDevice.h"

namespace ZendralAlgorithm {

// Samples (steps, tentative collisions) along one ray at the most: far beyond any volume at
// any sensible step, and an end to rays whose step is lost against t (t + step == t), whose
// box is unbounded, or whose medium is too large or too dense to cross.
constexpr std::int64_t kMaxRaySamples = std::int64_t(1) << 20;

// One ray's samples, counted in 64 bits so no count wraps; false once the bound is spent.
struct RaySampleBudget {
    std::int64_t taken = 0;

    ZDL_HOST_DEVICE bool take() { return ++taken <= kMaxRaySamples; }
};

}  // namespace ZendralAlgorithm
