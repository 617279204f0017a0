#pragma once

#include <type_traits>

#include "Device/TextureFetch.h"
#include "Utility/HostDevice.h"
#include "Utility/Spectrum.h"

namespace ZendralAlgorithm {

// An equirectangular RGBA float image of the environment as kernels read it: through its
// texture when it was uploaded, else through a sampler over the host texels that follows
// the same fetch rules (bilinear, normalised coordinates, the texture's address modes).
struct EnvironmentImageView {
    unsigned int width = 0;
    unsigned int height = 0;
    float invWidth = 0.0f;
    float invHeight = 0.0f;
    zdl::TextureObject texture = 0;
    zdl::HostTexture hostSampler;

    ZDL_HOST_DEVICE bool empty() const { return width == 0 || height == 0; }

    // u across the columns, v down the rows, both normalised.
    ZDL_HOST_DEVICE Spectrum3 lookup(float u, float v) const
    {
#if ZDL_GPU_CODE
        const zdl::Float4 t = zdl::fetch2D<zdl::Float4>(texture, u, v);
#else
        const zdl::Float4 t = texture ? zdl::fetch2D<zdl::Float4>(texture, u, v) : hostSampler.sample(u, v, 0.0f);
#endif
        return {t.x, t.y, t.z};
    }
};

static_assert(std::is_trivially_copyable_v<EnvironmentImageView>);

}  // namespace ZendralAlgorithm
