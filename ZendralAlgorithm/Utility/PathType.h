#pragma once

#include <cstdint>

namespace ZendralAlgorithm {

// How a preset's file path is turned into the path that is opened. Stored as a
// 32-bit value next to every path; values outside 0..3 stay representable so that
// the path formatter can report them.
enum class PathType : int32_t {
    Relative = 0,   // joined to the scene preset's base directory
    Absolute = 1,   // used as given
    Resources = 2,  // under "Resources/"
    None = 3,       // not allowed
};

}  // namespace ZendralAlgorithm
