#pragma once

#include "Device/Kernel.h"
#include "Device/TextureFetch.h"

// Small kernels that exercise the device layer itself: grid coverage and
// texture reads through the same fetch path the renderers use.
namespace ZendralAlgorithm {

struct CoverageParams {
    unsigned int* counts;  // width x height counters
    unsigned int width;
};

ZDL_KERNEL(CountCoverage_DEVICE, CoverageParams)
{
    params.counts[y * params.width + x] += 1;
}

struct TextureProbeParams {
    zdl::TextureObject texture;
    int dimensions;            // 1, 2 or 3
    const float* coordinates;  // three per sample
    zdl::Float4* results;      // one per sample
    unsigned int width;        // samples per row of the launch
};

ZDL_KERNEL(SampleTexture_DEVICE, TextureProbeParams)
{
    const unsigned int i = y * params.width + x;
    const float* c = params.coordinates + 3 * i;
    if (params.dimensions == 1)
        params.results[i] = zdl::fetch1D<zdl::Float4>(params.texture, c[0]);
    else if (params.dimensions == 2)
        params.results[i] = zdl::fetch2D<zdl::Float4>(params.texture, c[0], c[1]);
    else
        params.results[i] = zdl::fetch3D<zdl::Float4>(params.texture, c[0], c[1], c[2]);
}

}  // namespace ZendralAlgorithm
