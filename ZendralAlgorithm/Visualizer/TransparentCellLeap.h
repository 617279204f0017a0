#pragma once

#include <math.h>

#include <cstdint>

#include "Utility/FloatLimits.h"
#include "Utility/HostDevice.h"
#include "Utility/Sampling.h"
#include "Scene/MajorantGridView.h"
#include "Volume/VolumeInfoView.h"

namespace ZendralAlgorithm {

// Empty-space skipping for the kernels' marcher, whose sample k lies at
// t0 + k · step: the cube of transparent cells around a sample (see
// TransparentCellSkip) is left by moving k to the first sample past the cube's
// exit, one multiplication instead of a walk of additions. Positions are taken
// in cell units (o and d scaled per axis once per ray), so a lookup is a few
// multiply-adds and a clamp. The rounding of t0 + k · step stays far inside the
// voxel of margin that every cell's bound keeps. Within visible cells the grid's
// masks of 2-voxel blocks tell which samples still cannot add anything.
class TransparentCellLeap {
public:
    // One ray o + t·d with samples t0 + k · step; the grid may have no reach
    // array (nothing is skipped).
    ZDL_HOST_DEVICE TransparentCellLeap(const MajorantGridView& grid, const VolumeInfoView& volume, bool enabled,
                                        const Vector3f& o, const Vector3f& d, float t0, float step)
        : m_reach(enabled && step > 0.0f ? grid.transparentReach.get() : nullptr),
          m_blocks(m_reach ? grid.visibleBlocks.get() : nullptr), m_t0(t0), m_step(step), m_stepInv(1.0f / step),
          m_countX(grid.cellCount.x), m_countXY(grid.cellCount.x * grid.cellCount.y)
    {
        const float voxelInv[3] = {volume.voxelSpacingInv.x, volume.voxelSpacingInv.y, volume.voxelSpacingInv.z};
        const unsigned int resolution[3] = {volume.resolution.x, volume.resolution.y, volume.resolution.z};
        for (int k = 0; k < 3; ++k) {
            m_voxelO[k] = o[k] * voxelInv[k];
            m_voxelD[k] = d[k] * voxelInv[k];
            m_lastVoxel[k] = resolution[k] > 0 ? static_cast<float>(resolution[k] - 1) : 0.0f;
        }
        const int count[3] = {grid.cellCount.x, grid.cellCount.y, grid.cellCount.z};
        const float sizeInv[3] = {grid.cellSizeInv.x, grid.cellSizeInv.y, grid.cellSizeInv.z};
        for (int k = 0; k < 3; ++k) {
            m_o[k] = o[k] * sizeInv[k];
            m_d[k] = d[k] * sizeInv[k];
            // An axis the ray does not move along never bounds a cube: its exit is infinitely far.
            m_dInv[k] = m_d[k] != 0.0f ? 1.0f / m_d[k] : kNoBoundary;
            m_forward[k] = m_d[k] >= 0.0f;
            m_last[k] = static_cast<float>(count[k] - 1);
        }
    }

    // Where sample k lies along the ray.
    ZDL_HOST_DEVICE float position(int k) const { return m_t0 + static_cast<float>(k) * m_step; }

    // Before sample k: true after moving k past every sample of the transparent
    // cube around it (k is then the next sample to consider).
    ZDL_HOST_DEVICE bool skip(int& k)
    {
        if (!m_reach || k < m_nextCheck)
            return false;
        const float t = position(k);
        int cell[3];
        for (int a = 0; a < 3; ++a)  // past the grid the edge cell goes on; NaN gives cell 0
            cell[a] = static_cast<int>(sampling::clampf(m_o[a] + m_d[a] * t, 0.0f, m_last[a]));
        const int reach = m_reach[cell[0] + m_countX * cell[1] + m_countXY * cell[2]];
        const int radius = reach > 0 ? reach - 1 : 0;
        float exit = kNoBoundary;
        for (int a = 0; a < 3; ++a) {
            const int face = m_forward[a] ? cell[a] + radius + 1 : cell[a] - radius;
            exit = sampling::minf(exit, (static_cast<float>(face) - m_o[a]) * m_dInv[a]);
        }
        // The first sample at or past the exit; at least the next one.
        const float beyond = ceilf((exit - m_t0) * m_stepInv);
        const float current = static_cast<float>(k);
        const int next = beyond > current ? (beyond < 2.0e9f ? static_cast<int>(beyond) : 2000000000) : k + 1;
        if (reach == 0) {
            m_nextCheck = next;  // a visible cell: look again once past it
            return false;
        }
        k = next;
        return true;
    }

    // Whether sample k lies in a block of voxels where every lookup gives opacity 0
    // (the voxel whose corner the trilinear read starts from names the block).
    ZDL_HOST_DEVICE bool inTransparentBlock(int k) const
    {
        if (!m_blocks)
            return false;
        constexpr int Cv = MajorantGridView::BlockCellVoxels;
        const float t = position(k);
        int voxel[3];
        for (int a = 0; a < 3; ++a)
            voxel[a] = static_cast<int>(sampling::clampf(m_voxelO[a] + m_voxelD[a] * t, 0.0f, m_lastVoxel[a]));
        const int cell = voxel[0] / Cv + m_countX * (voxel[1] / Cv) + m_countXY * (voxel[2] / Cv);
        const int bit = (voxel[0] % Cv) / 2 + (Cv / 2) * ((voxel[1] % Cv) / 2 + (Cv / 2) * ((voxel[2] % Cv) / 2));
        return ((m_blocks[cell] >> bit) & 1u) == 0;
    }

private:
    const std::uint8_t* m_reach;
    const std::uint64_t* m_blocks;
    float m_voxelO[3], m_voxelD[3], m_lastVoxel[3];
    float m_t0, m_step, m_stepInv;
    int m_countX, m_countXY;
    float m_o[3], m_d[3], m_dInv[3], m_last[3];
    bool m_forward[3];
    int m_nextCheck = 0;
};

}  // namespace ZendralAlgorithm
