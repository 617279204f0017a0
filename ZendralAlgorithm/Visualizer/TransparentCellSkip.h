#pragma once

#include <math.h>

#include <cstdint>

#include "Utility/FloatLimits.h"
#include "Utility/HostDevice.h"
#include "Utility/RepeatedAdd.h"
#include "Utility/Sampling.h"
#include "Scene/MajorantGridView.h"
#include "Volume/VolumeInfoView.h"

namespace ZendralAlgorithm {

// Empty-space skipping for a fixed-step marcher (t = t + step): the samples that
// fall into cells of the majorant grid where every opacity lookup gives 0 add
// nothing to front-to-back compositing, so the marcher jumps over them and lands
// bit for bit on the position its single steps would have reached. A cell's
// transparent reach r says that the cube of cells within r - 1 of it is all
// transparent, so one jump crosses the whole cube.
//
// A cell's bound covers its voxels and one more on every side, so a sample up to
// a voxel past the cube's faces still reads only values the bounds cover; a jump
// keeps its rounding drift below half of that.
class TransparentCellSkip {
public:
    // One ray o + t·d (d of unit length) marched from below tFar with a step; the
    // grid may have no reach array (nothing is skipped).
    ZDL_HOST_DEVICE TransparentCellSkip(const MajorantGridView& grid, const VolumeInfoView& volume, bool enabled,
                                        const Vector3f& o, const Vector3f& d, float step, float tFar)
        : m_grid(&grid), m_reach(enabled ? grid.transparentReach.get() : nullptr), m_o(o), m_step(step), m_tFar(tFar)
    {
        const Vector3f s = volume.voxelSpacing;
        const float margin = 0.5f * sampling::minf(s.x, sampling::minf(s.y, s.z));
        // The additions' rounding drifts by at most t · 2^-24 each, t below tFar.
        const float drift = fabsf(tFar) * 2.4e-7f;
        m_mostSteps = drift > 0.0f ? sampling::minf(floorf(margin / drift), 1.0e7f) : 1.0e7f;
        if (!(margin > 0.0f) || !(m_mostSteps >= 1.0f) || !(step > 0.0f))
            m_reach = nullptr;
        m_stepInv = 1.0f / step;
        for (int k = 0; k < 3; ++k) {
            m_d[k] = d[k];
            m_dInv[k] = d[k] != 0.0f ? 1.0f / d[k] : 0.0f;
        }
    }

    // Before the sample at t: true after moving t past every sample of the
    // transparent cube around it (t is then the next sample to consider).
    ZDL_HOST_DEVICE bool skip(float& t)
    {
        if (!m_reach || t < m_nextCheck)
            return false;
        const MajorantGridView& g = *m_grid;
        const int count[3] = {g.cellCount.x, g.cellCount.y, g.cellCount.z};
        const float size[3] = {g.cellSize.x, g.cellSize.y, g.cellSize.z};
        const float sizeInv[3] = {g.cellSizeInv.x, g.cellSizeInv.y, g.cellSizeInv.z};
        int cell[3];
        for (int k = 0; k < 3; ++k) {
            // Past the grid the edge cell goes on, as the clamped sampler repeats the edge voxels.
            const float c = floorf((m_o[k] + m_d[k] * t) * sizeInv[k]);
            cell[k] = c >= 0.0f ? (c < static_cast<float>(count[k]) ? static_cast<int>(c) : count[k] - 1) : 0;
        }
        const int reach = m_reach[g.cellIndex(cell[0], cell[1], cell[2])];
        // The ray's exit from the cube of cells within reach - 1 (the cell itself when 0);
        // an estimate well inside the margin is enough.
        const int radius = reach > 0 ? reach - 1 : 0;
        float exit = kNoBoundary;
        for (int k = 0; k < 3; ++k) {
            if (m_d[k] > 0.0f && cell[k] + radius < count[k] - 1)
                exit = sampling::minf(exit, (static_cast<float>(cell[k] + radius + 1) * size[k] - m_o[k]) * m_dInv[k]);
            else if (m_d[k] < 0.0f && cell[k] - radius > 0)
                exit = sampling::minf(exit, (static_cast<float>(cell[k] - radius) * size[k] - m_o[k]) * m_dInv[k]);
        }
        if (reach == 0) {
            m_nextCheck = exit;  // a visible cell: look again once past it
            return false;
        }
        // Samples t + k · step with k <= span lie in the cube (t itself does).
        const float span = (sampling::minf(exit, m_tFar) - t) * m_stepInv;
        const float steps = sampling::minf(span > 0.0f ? floorf(span) + 1.0f : 1.0f, m_mostSteps);
        t = repeatedAdd(t, m_step, static_cast<std::uint32_t>(steps));
        return true;
    }

private:
    const MajorantGridView* m_grid;
    const std::uint8_t* m_reach;
    Vector3f m_o;
    float m_d[3];
    float m_dInv[3];
    float m_step, m_stepInv, m_tFar;
    float m_mostSteps = 1.0f;
    float m_nextCheck = -1.0f;
};

}  // namespace ZendralAlgorithm
