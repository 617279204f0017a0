#pragma once

#include <math.h>

#include "DataMapper/DataMapperManagerView.h"
#include "Utility/VolumeSample.h"
#include "Device/Kernel.h"
#include "Device/TextureFetch.h"
#include "Volume/OctreeView.h"
#include "Volume/VolumeInfoView.h"

// Device-side volume kernels: the opacity of every voxel under the transfer function,
// and per-node information of one octree level derived from it. Registered with the
// runtime; no host operation launches them.
namespace ZendralAlgorithm {

// Voxel value of a data texture at voxel (x, y, z); clamped addressing keeps the
// neighbours of border voxels inside the volume.
ZDL_HOST_DEVICE inline float fetchVoxel(const VolumeInfoView& v, zdl::TextureObject texture, float x, float y, float z)
{
    return zdl::fetch3D<float>(texture, (x + 0.5f) * v.resolutionInv.x, (y + 0.5f) * v.resolutionInv.y,
                               (z + 0.5f) * v.resolutionInv.z);
}

// The normalised sample vector at voxel (x, y, z) read from the device textures; the
// gradient magnitude comes from the intensity texture by clamped central differences.
ZDL_HOST_DEVICE inline VolumeSample voxelSample(const VolumeInfoView& v, float x, float y, float z)
{
    VolumeSample s;
    if (v.hasIntensity && v.intensityTexture) {
        s.intensity = (fetchVoxel(v, v.intensityTexture, x, y, z) - v.intensityMin) * v.intensityRangeInv;
        if (v.hasGradientMagnitude) {
            const zdl::TextureObject t = v.intensityTexture;
            const float gx = fetchVoxel(v, t, x + 1.0f, y, z) - fetchVoxel(v, t, x - 1.0f, y, z);
            const float gy = fetchVoxel(v, t, x, y + 1.0f, z) - fetchVoxel(v, t, x, y - 1.0f, z);
            const float gz = fetchVoxel(v, t, x, y, z + 1.0f) - fetchVoxel(v, t, x, y, z - 1.0f);
            s.gradient = (sqrtf(gx * gx + gy * gy + gz * gz) - v.gradientMin) * v.gradientRangeInv;
        }
    }
    if (v.hasMask1 && v.maskData1Texture)
        s.mask1 = (fetchVoxel(v, v.maskData1Texture, x, y, z) - v.maskData1Min) * v.maskData1RangeInv;
    if (v.hasMask2 && v.maskData2Texture)
        s.mask2 = (fetchVoxel(v, v.maskData2Texture, x, y, z) - v.maskData2Min) * v.maskData2RangeInv;
    return s;
}

struct VolumeOpacityParams {
    const VolumeInfoView* volume;             // device copy, with its textures
    const DataMapperManagerView* dataMapper;  // device copy
    float* opacity;                       // X·Y·Z, voxel order
};

// Launched on an X by Y·Z grid: row r holds the voxels (·, r mod Y, r div Y).
ZDL_KERNEL(GetVolumeOpacity_DEVICE, VolumeOpacityParams)
{
    const VolumeInfoView& v = *params.volume;
    const unsigned int yy = y % v.resolution.y;
    const unsigned int z = y / v.resolution.y;
    const VolumeSample s = voxelSample(v, static_cast<float>(x), static_cast<float>(yy), static_cast<float>(z));
    params.opacity[x + static_cast<std::size_t>(v.resolution.x) * y] = lookupOpacity(*params.dataMapper, s);
}

struct OctreeNodesInfoParams {
    const OctreeNode* levelNodes;  // first node of the level
    int cellsPerAxis;              // 2^level
    const float* voxelOpacity;     // X·Y·Z, from GetVolumeOpacity_DEVICE
    Vector3u resolution;
    float* nodeInfo;               // one value per node of the level
};

// Launched on an E by E·E grid (E cells per axis): the largest voxel opacity over the
// voxels a node covers, which include the first voxel of its upper neighbour, so every
// texel a trilinear lookup inside the cell can touch.
ZDL_KERNEL(GenerateOctreeNodesInfo_DEVICE, OctreeNodesInfoParams)
{
    const unsigned int index = x + static_cast<unsigned int>(params.cellsPerAxis) * y;
    const OctreeNode& node = params.levelNodes[index];
    const std::size_t X = params.resolution.x, XY = X * params.resolution.y;
    float largest = 0.0f;
    for (int k = node.voxelMin.z; k <= node.voxelMax.z; ++k)
        for (int j = node.voxelMin.y; j <= node.voxelMax.y; ++j)
            for (int i = node.voxelMin.x; i <= node.voxelMax.x; ++i)
                largest = fmaxf(largest, params.voxelOpacity[i + X * j + XY * k]);
    params.nodeInfo[index] = largest;
}

}  // namespace ZendralAlgorithm
