#pragma once

namespace ZendralAlgorithm {

struct DataMapperManagerView;
struct VisualizerConfigView;
struct VolumeInfoView;

// The iso value of a transfer function, as a normalised intensity: the first position
// where the intensity channel's opacity reaches 0.5; without one, the data clamp centre
// mapped to the intensity channel.
float isoValueOf(const DataMapperManagerView& dataMapper, const VolumeInfoView& volume,
                 const VisualizerConfigView& config);

}  // namespace ZendralAlgorithm
