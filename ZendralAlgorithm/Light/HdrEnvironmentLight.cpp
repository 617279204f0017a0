#include "Light/HdrEnvironmentLight.h"

#include <cmath>

#include "Device/DeviceError.h"
#include "Light/HdrEnvironmentLightPreset.h"
#include "Utility/ImageFiles.h"
#include "Utility/Log.h"
#include "Utility/StringUtil.h"

namespace ZendralAlgorithm {

namespace {

// The sampler over host texels, with the address modes the uploaded texture gets.
zdl::HostTexture hostSampler(const Spectrum4* pixels, unsigned int width, unsigned int height,
                             zdl::AddressMode rowMode)
{
    zdl::HostTexture sampler;
    sampler.texels = reinterpret_cast<const unsigned char*>(pixels);
    sampler.format = zdl::ChannelFormat::Float4;
    sampler.dimensions = 2;
    sampler.size[0] = static_cast<int>(width);
    sampler.size[1] = static_cast<int>(height);
    sampler.desc.addressMode[0] = zdl::AddressMode::Wrap;
    sampler.desc.addressMode[1] = rowMode;
    sampler.desc.addressMode[2] = zdl::AddressMode::Wrap;
    sampler.desc.filterMode = zdl::FilterMode::Linear;
    sampler.desc.readMode = zdl::ReadMode::ElementType;
    sampler.desc.normalizedCoords = true;
    return sampler;
}

// A resampled copy can ring below zero, and a file can hold NaN or infinity: neither is a weight.
void keepUsableWeights(Spectrum4* texels, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        float* channel[3] = {&texels[i].r, &texels[i].g, &texels[i].b};
        for (float* c : channel)
            *c = std::isfinite(*c) && *c > 0.0f ? *c : 0.0f;
    }
}

// The last four characters name the format, in any letter case; a shorter path has none.
bool hasEnding(const std::string& path, const char* ending)
{
    return path.size() >= 4 && stringEquals(path.substr(path.size() - 4), ending, false);
}

// The distribution's weights are luminances times the sine of each row's polar angle; their
// sum over the sum of the sines is the luminance averaged over the sphere.
float meanLuminance(const Distribution2D& distribution)
{
    double sines = 0.0;
    for (unsigned int i = 0; i < distribution.rowCount; ++i)
        sines += std::sin((i + 0.5) * 3.14159265358979 / distribution.rowCount);
    sines *= distribution.columnCount;
    return sines > 0.0 ? static_cast<float>(distribution.marginalIntegral / sines) : 0.0f;
}

}  // namespace

void HdrEnvironmentLight::logDestroyed()
{
    ZLOG_INFO("Destroy HdrEnvironmentLight Object");
}

bool HdrEnvironmentLight::loadImage(const std::string& path, HostArray<Spectrum4>& pixels, EnvironmentImageView& image)
{
    const bool png = hasEnding(path, ".png"), hdr = hasEnding(path, ".hdr"), exr = hasEnding(path, ".exr");
    if (!png && !hdr && !exr) {
        ZLOG_ERROR("Reading this type of data format is not supported");
        return false;
    }
    // A file refused by its header is the one line naming it; nothing is decoded.
    const ImageFileCheck check = checkImageFile(path, ImageUse::Environment);
    if (!check.ok) {
        ZLOG_ERROR(check.problem);
        return false;
    }
    if (check.format == ImageFormat::OpenExr && check.channels < 3) {
        ZLOG_ERROR("environment image " + path + " has fewer than three full-resolution half or float channels");
        return false;
    }
    unsigned int width = 0, height = 0;
    std::unique_ptr<Spectrum4[]> loaded;
    ImageReadFailure failure;  // the reader's own line gives way to the one naming the file
    if (png)
        loaded = loadImageRGBAFloat(path, width, height, MaxImageWidth, MaxImageHeight);
    else if (hdr)
        loaded = loadHdrImageRGBAFloat(path, width, height, MaxImageWidth, MaxImageHeight);
    else
        loaded = loadExrImageRGBAFloat(path, width, height, MaxImageWidth, MaxImageHeight);
    if (!loaded || width == 0 || height == 0) {
        ZLOG_ERROR("environment image " + path + " could not be decoded" +
                   (failure.message == "Unable to apply for sufficient memory." ? ": not enough memory" : ""));
        return false;
    }
    pixels = std::move(loaded);
    image.width = width;
    image.height = height;
    image.invWidth = 1.0f / static_cast<float>(width);
    image.invHeight = 1.0f / static_cast<float>(height);
    return true;
}

bool HdrEnvironmentLight::uploadImage(const HostArray<Spectrum4>& pixels, zdl::DeviceTexture& texture,
                                      EnvironmentImageView& image, zdl::AddressMode rowMode)
{
    zdl::TextureDesc desc;
    desc.addressMode[0] = zdl::AddressMode::Wrap;
    desc.addressMode[1] = rowMode;
    desc.addressMode[2] = zdl::AddressMode::Wrap;
    desc.filterMode = zdl::FilterMode::Linear;
    desc.readMode = zdl::ReadMode::ElementType;
    desc.normalizedCoords = true;
    if (!texture.create(zdl::ChannelFormat::Float4, {image.width, image.height, 0}, desc, zdl::kMemcpyError))
        return false;
    const std::size_t rowBytes = std::size_t(image.width) * sizeof(Spectrum4);
    if (!ZDL_CHECK(zdl::memcpy2DToArray(texture.array(), 0, 0, pixels.get(), rowBytes, rowBytes, image.height,
                                        zdl::CopyKind::HostToDevice),
                   zdl::kMemcpyError))
        return false;
    image.texture = texture.texture();
    return true;
}

bool HdrEnvironmentLight::init(const HdrEnvironmentLightPreset& preset, const std::string& lightPath,
                               const std::string& backgroundPath, bool useGpu)
{
    ZLOG_INFO("Init HdrEnvironmentLight Object");
    release();
    HdrEnvironmentLightView& v = m_view;
    v = HdrEnvironmentLightView();
    v.enabled = preset.useEnvironmentMap;
    v.lightOptionFlag = preset.lightOptionFlag == 1;
    v.backgroundFromImage = preset.backgroundMode != 0 && preset.useEnvironmentMap != 0;
    v.illuminationFromImage = preset.lightMode != 0 && preset.useEnvironmentMap != 0;
    v.scale = preset.scale;
    v.constantBackgroundRadiance = preset.constantBackgroundRadiance;
    v.constantIlluminationRadiance = preset.constantIlluminationRadiance;
    if (v.enabled == 0)
        return true;  // a constant environment has no images and no device resources

    if (!loadImage(lightPath, m_lightPixels, v.lightImage) ||
        !loadImage(backgroundPath, m_backgroundPixels, v.backgroundImage))
        return false;
    v.lightImage.hostSampler =
        hostSampler(m_lightPixels.get(), v.lightImage.width, v.lightImage.height, zdl::AddressMode::Mirror);
    v.backgroundImage.hostSampler =
        hostSampler(m_backgroundPixels.get(), v.backgroundImage.width, v.backgroundImage.height, zdl::AddressMode::Wrap);

    std::unique_ptr<Spectrum4[]> small = resizeRGBAFloat(m_lightPixels.get(), v.lightImage.width, v.lightImage.height,
                                                         DistributionWidth, DistributionHeight);
    if (!small) {
        ZLOG_ERROR("Resize Error");
        return false;
    }
    keepUsableWeights(small.get(), std::size_t(DistributionWidth) * DistributionHeight);
    const bool built = m_distribution.build(small.get(), DistributionWidth, DistributionHeight);
    small.reset();
    if (!built || !m_distribution.writeCheckImages())
        return false;

    // Image to world: turned about y first, then about x.
    v.lightRotationX = RotateX(preset.lightRotation.x);
    v.lightRotationY = RotateY(preset.lightRotation.y);
    v.lightTransform = v.lightRotationX * v.lightRotationY;
    v.lightTransformInverse = inverse(v.lightTransform);
    v.backgroundOptionFlag = preset.backgroundOptionFlag == 1;
    // The background turns with the light, so what is seen is what lights the scene; its own
    // rotation turns it further (in the image's frame).
    v.backgroundRotationX = RotateX(preset.backgroundRotation.x);
    v.backgroundRotationY = RotateY(preset.backgroundRotation.y);
    v.backgroundTransform = v.lightTransform * v.backgroundRotationX * v.backgroundRotationY;
    v.backgroundTransformInverse = inverse(v.backgroundTransform);
    v.distribution = m_distribution.view();
    v.meanIlluminationLuminanceValue = meanLuminance(m_distribution) * v.scale.x;
    if (!useGpu)
        return true;  // the host path reads the host texels and tables

    v.onDevice = true;
    const bool uploaded =
        uploadImage(m_lightPixels, m_lightTexture, v.lightImage, zdl::AddressMode::Mirror) &&
        uploadImage(m_backgroundPixels, m_backgroundTexture, v.backgroundImage, zdl::AddressMode::Wrap) &&
        m_distribution.upload();
    v.distribution = m_distribution.view();
    return uploaded;
}

void HdrEnvironmentLight::release()
{
    m_lightPixels.reset();
    m_backgroundPixels.reset();
    if (m_view.onDevice) {
        m_lightTexture.release(true, zdl::kMemcpyError);
        m_backgroundTexture.release(true, zdl::kMemcpyError);
    }
    m_distribution.release();
    const bool onDevice = m_view.onDevice;
    m_view = HdrEnvironmentLightView();
    m_view.onDevice = onDevice;
}

}  // namespace ZendralAlgorithm
