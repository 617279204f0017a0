#pragma once

#include <vector>

#include "Utility/Vector3.h"

namespace ZendralAlgorithm {

struct DataMapperManagerView;
struct VolumeInfoView;

// The outline of what the transfer function shows, for framing: the corners (volume
// coordinates, each voxel half a spacing either side of its centre) of the cells of a coarse grid that hold voxels whose
// combined opacity reaches kVisibleOpacity and border on a cell that holds none. Cells beyond the few outermost shown voxels along
// each axis are left out, so that stray noise voxels do not widen the frame. A large volume is
// looked at on every second (third, ...) voxel. Empty when nothing shows.
std::vector<Vector3f> visibleOutline(const VolumeInfoView& volume, const DataMapperManagerView& dataMapper);

// Opacity per benchmark step from which a voxel counts as shown.
constexpr float kVisibleOpacity = 0.03f;
// Share of the shown voxels left out at each end of each axis.
constexpr double kVisibleOutlierShare = 0.001;
// Cells across the volume's longest side.
constexpr int kOutlineCells = 96;

}  // namespace ZendralAlgorithm
