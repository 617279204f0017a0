#include "Volume/SeriesGeometry.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ZendralAlgorithm {

namespace {

// Slices closer than this along the normal are taken as one position.
constexpr double kSamePosition = 1.0e-3;  // mm
// A stack whose slices all lie within this fraction of their mean gap of an even grid is regular.
constexpr double kRegularTolerance = 0.1;
// Below this angle positions are taken as untilted: the shear is rounding in the stored positions.
constexpr double kSmallestTilt = 0.01;  // degrees
// Resampling never makes more than this many grid slices per gap of the source.
constexpr double kMostSlicesPerGap = 4.0;
constexpr double kRadiansToDegrees = 57.29577951308232;

bool isWholeMultiple(double gap, double unit)
{
    const double ratio = gap / unit;
    return std::fabs(ratio - std::round(ratio)) <= kRegularTolerance;
}

}  // namespace

StackPlan planStack(const std::optional<std::array<double, 6>>& orientation,
                    const std::vector<std::optional<Vector3d>>& positions)
{
    StackPlan plan;
    plan.order.resize(positions.size());
    std::iota(plan.order.begin(), plan.order.end(), std::size_t(0));
    const bool allPlaced =
        std::all_of(positions.begin(), positions.end(), [](const std::optional<Vector3d>& p) { return p.has_value(); });
    if (!orientation || positions.empty() || !allPlaced)
        return plan;

    const std::array<double, 6>& o = *orientation;
    const Vector3d row = normalize(Vector3d{o[0], o[1], o[2]});
    Vector3d column = Vector3d{o[3], o[4], o[5]};
    column = normalize(column - row * dot(column, row));  // stored cosines are rounded
    const Vector3d normal = normalize(cross(row, column));
    if (lengthSquared(row) == 0.0 || lengthSquared(normal) == 0.0)
        return plan;

    std::vector<double> depth(positions.size());
    for (std::size_t k = 0; k < positions.size(); ++k)
        depth[k] = dot(*positions[k], normal);
    const bool ascending = std::is_sorted(depth.begin(), depth.end());
    const bool descending = std::is_sorted(depth.begin(), depth.end(), std::greater<double>());
    if (!ascending && !descending) {
        plan.reordered = true;
        std::stable_sort(plan.order.begin(), plan.order.end(),
                         [&](std::size_t a, std::size_t b) { return depth[a] < depth[b]; });
    }
    std::vector<std::size_t> kept;
    for (std::size_t k : plan.order) {
        if (!kept.empty() && std::fabs(depth[k] - depth[kept.back()]) <= kSamePosition)
            ++plan.duplicates;
        else
            kept.push_back(k);
    }
    plan.order = kept;

    const Vector3d first = *positions[kept.front()];
    plan.frame.known = true;
    plan.frame.origin = first;
    plan.frame.axes = {row, column, normal};
    const std::size_t n = kept.size();
    if (n < 2)
        return plan;

    const double along = depth[kept.back()] - depth[kept.front()];
    const double sign = along < 0.0 ? -1.0 : 1.0;
    plan.reversed = along < 0.0;
    std::vector<double> u(n);  // distance from the first kept slice along the stack
    for (std::size_t k = 0; k < n; ++k)
        u[k] = sign * (depth[kept[k]] - depth[kept.front()]);
    const double total = u.back();
    const double mean = total / double(n - 1);
    plan.smallestGap = plan.largestGap = u[1] - u[0];
    double worst = 0.0;
    for (std::size_t k = 1; k < n; ++k) {
        const double gap = u[k] - u[k - 1];
        plan.smallestGap = std::min(plan.smallestGap, gap);
        plan.largestGap = std::max(plan.largestGap, gap);
        worst = std::max(worst, std::fabs(u[k] - double(k) * mean));
    }

    if (worst <= kRegularTolerance * mean) {
        plan.sliceSpacing = mean;
    } else {
        plan.resampled = true;
        const double finest = std::max(plan.smallestGap, total / (kMostSlicesPerGap * double(n - 1)));
        // No grid step longer than the finest gap: every source slice stays resolved.
        const std::size_t slices = static_cast<std::size_t>(std::ceil(total / finest - 1.0e-9)) + 1;
        plan.sliceSpacing = total / double(slices - 1);
        std::size_t k = 0;
        for (std::size_t m = 0; m < slices; ++m) {
            const double t = m + 1 == slices ? total : double(m) * plan.sliceSpacing;
            while (k + 2 < n && u[k + 1] <= t)
                ++k;
            const double f = (t - u[k]) / (u[k + 1] - u[k]);
            plan.blend.emplace_back(k, static_cast<float>(std::clamp(f, 0.0, 1.0)));
        }
        bool wholeMultiples = true;
        std::size_t missing = 0;
        for (std::size_t i = 1; i < n; ++i) {
            const double gap = u[i] - u[i - 1];
            wholeMultiples = wholeMultiples && isWholeMultiple(gap, plan.smallestGap);
            missing += static_cast<std::size_t>(std::llround(gap / plan.smallestGap)) - 1;
        }
        plan.missingSlices = wholeMultiples ? missing : 0;
    }

    // In-plane drift of the positions per millimetre along the normal: the gantry tilt.
    const Vector3d last = *positions[kept.back()];
    const Vector3d drift = (last - normal * dot(last, normal)) - (first - normal * dot(first, normal));
    Vector3d shear = drift / along;
    plan.tiltDegrees = std::atan(length(shear)) * kRadiansToDegrees;
    if (plan.tiltDegrees < kSmallestTilt) {
        plan.tiltDegrees = 0.0;
        shear = {0.0, 0.0, 0.0};
    }
    plan.frame.axes[2] = (normal + shear) * sign;
    return plan;
}

// Image Position (Patient) projected on the slice normal of Image Orientation (Patient).
std::optional<double> positionOnNormal(const std::optional<Vector3d>& position,
                                       const std::optional<std::array<double, 6>>& orientation)
{
    if (!position || !orientation)
        return std::nullopt;
    const std::array<double, 6>& o = *orientation;
    const Vector3d n = cross(Vector3d{o[0], o[1], o[2]}, Vector3d{o[3], o[4], o[5]});
    const double size = length(n);
    if (!(size > 0.0) || !std::isfinite(size))
        return std::nullopt;
    return dot(*position, n) / size;
}

// Orientations of one series agree to the precision scanners store them with.
bool sameOrientation(const std::array<double, 6>& a, const std::array<double, 6>& b)
{
    for (int i = 0; i < 6; ++i) {
        if (std::fabs(a[i] - b[i]) > 1.0e-3)
            return false;
    }
    return true;
}

}  // namespace ZendralAlgorithm
