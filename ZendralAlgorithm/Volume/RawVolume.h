#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Volume/VolumeSize.h"

namespace ZendralAlgorithm {

// Reads a headerless raw volume: X·Y·Z little-endian elements of the type given by
// dataFormat (the VolumeFile codes 0..6), x fastest, then y, then z. On success data
// holds X·Y·Z floats converted by value; on failure one error line is written and data
// is left untouched. Only a regular file is read (a FIFO or a device is refused), and
// only its first X·Y·Z elements: a file shorter than the volume fails before any
// allocation; a longer one is read from its start.
bool readRawVolume(const std::string& path, int32_t dataFormat, VolumeResolution resolution,
                   std::unique_ptr<float[]>& data);

}  // namespace ZendralAlgorithm
