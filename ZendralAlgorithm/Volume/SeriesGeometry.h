#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "Utility/Vector3.h"

namespace ZendralAlgorithm {

// Where a volume lies in the patient frame (DICOM LPS, millimetres): voxel (i, j, k) of a grid
// with spacing (sx, sy, sz) sits at origin + i·sx·axes[0] + j·sy·axes[1] + k·sz·axes[2].
// axes[0] and axes[1] are the row and column directions of the slices; axes[2] points along the
// stack, against the slice normal when the stack runs that way, and leans by the shear of a
// tilted gantry (its component along the normal stays ±1, so sz is the distance between slice
// planes). Without positions the frame is unknown and the identity stands in.
struct PatientFrame {
    bool known = false;
    Vector3d origin{0.0, 0.0, 0.0};
    std::array<Vector3d, 3> axes{Vector3d{1.0, 0.0, 0.0}, Vector3d{0.0, 1.0, 0.0}, Vector3d{0.0, 0.0, 1.0}};
};

// How the sorted slices of a series stack into a regular grid, from Image Orientation
// (Patient) and each slice's Image Position (Patient).
struct StackPlan {
    PatientFrame frame;
    // Source slice (index into the sorted slices) of each slice kept, in stacking order.
    std::vector<std::size_t> order;
    bool reordered = false;         // the sort order did not follow the positions
    std::size_t duplicates = 0;     // slices at the position of an earlier one, left out
    bool reversed = false;          // the stack runs against the slice normal
    double sliceSpacing = 0.0;      // distance between grid slices along the normal; 0 for one slice
    double tiltDegrees = 0.0;       // angle of the stack against the normal (gantry tilt)

    // Unequal gaps: the grid is resampled along the stack. Per grid slice, the kept slice
    // below it (an index into order) and the weight of the one above.
    bool resampled = false;
    std::vector<std::pair<std::size_t, float>> blend;
    double smallestGap = 0.0;
    double largestGap = 0.0;
    std::size_t missingSlices = 0;  // when every gap is a whole multiple of the smallest

    std::size_t gridSlices() const { return resampled ? blend.size() : order.size(); }
};

// Plans the stack of slices given in their sorted order. Without an orientation, or without a
// position for every slice, the frame stays unknown and the order is kept as it is.
StackPlan planStack(const std::optional<std::array<double, 6>>& orientation,
                    const std::vector<std::optional<Vector3d>>& positions);

// Fills grid slice m of target (sliceElements floats each) from the kept slices: slice(k) gives
// the floats of kept slice k (an index into plan.order).
template <class SliceOf>
void blendStack(const StackPlan& plan, std::size_t sliceElements, std::size_t m, SliceOf slice, float* target)
{
    const auto [k, f] = plan.blend[m];
    const float* lo = slice(k);
    float* out = target + m * sliceElements;
    if (f == 0.0f || f == 1.0f) {  // on a source slice: its values unchanged
        const float* on = f == 0.0f ? lo : slice(k + 1);
        std::copy(on, on + sliceElements, out);
        return;
    }
    const float* hi = slice(k + 1);
    for (std::size_t i = 0; i < sliceElements; ++i)
        out[i] = lo[i] + f * (hi[i] - lo[i]);
}

// Image Position (Patient) projected on the slice normal of Image Orientation (Patient).
std::optional<double> positionOnNormal(const std::optional<Vector3d>& position,
                                       const std::optional<std::array<double, 6>>& orientation);

// Orientations of one series agree to the precision scanners store them with.
bool sameOrientation(const std::array<double, 6>& a, const std::array<double, 6>& b);

}  // namespace ZendralAlgorithm
