#pragma once

#include <string>

#include "Device/DeviceTexture.h"
#include "Light/Distribution2D.h"
#include "Light/HdrEnvironmentLightView.h"
#include "Utility/HostArray.h"
#include "Utility/Spectrum.h"

namespace ZendralAlgorithm {

class HdrEnvironmentLightPreset;
class ScenePreset;

// The light at infinity around the scene: constant radiances, or equirectangular images
// for the illumination and the background with a sampling distribution over the
// illumination. Owns the images, their textures and the distribution; view() is what the
// scene record carries.
class HdrEnvironmentLight {
public:
    // Environment images are kept within this many texels; the distribution has its own size.
    static constexpr unsigned int MaxImageWidth = 2000;
    static constexpr unsigned int MaxImageHeight = 1000;
    static constexpr unsigned int DistributionWidth = 400;
    static constexpr unsigned int DistributionHeight = 200;

    HdrEnvironmentLight() = default;
    HdrEnvironmentLight(const HdrEnvironmentLight&) = delete;
    HdrEnvironmentLight& operator=(const HdrEnvironmentLight&) = delete;

    static void logDestroyed();

    // The image paths are the preset's, already formatted by their path types.
    bool init(const HdrEnvironmentLightPreset& preset, const std::string& lightPath,
              const std::string& backgroundPath, bool useGpu);
    bool init(const ScenePreset& preset);
    void release();

    const HdrEnvironmentLightView& view() const { return m_view; }
    const Distribution2D& distribution() const { return m_distribution; }
    const Spectrum4* lightPixels() const { return m_lightPixels.get(); }
    const Spectrum4* backgroundPixels() const { return m_backgroundPixels.get(); }

private:
    bool loadImage(const std::string& path, HostArray<Spectrum4>& pixels, EnvironmentImageView& image);
    bool uploadImage(const HostArray<Spectrum4>& pixels, zdl::DeviceTexture& texture, EnvironmentImageView& image,
                     zdl::AddressMode rowMode);

    HdrEnvironmentLightView m_view;
    HostArray<Spectrum4> m_lightPixels;
    HostArray<Spectrum4> m_backgroundPixels;
    zdl::DeviceTexture m_lightTexture;
    zdl::DeviceTexture m_backgroundTexture;
    Distribution2D m_distribution;
};

}  // namespace ZendralAlgorithm
