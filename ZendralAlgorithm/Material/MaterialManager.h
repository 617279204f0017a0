#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Device/DeviceTexture.h"
#include "Material/MaterialManagerView.h"
#include "Material/MaterialPreset.h"
#include "Material/TexturePreset.h"

namespace ZendralAlgorithm {

class ScenePreset;

// Turns the texture and material presets into the fixed tables of MaterialManagerView:
// loads image textures (and uploads them as filtered textures on the device path) and
// resolves each material's texture names. Owns the pixels and the device textures.
class MaterialManager {
public:
    using PathFormatter = std::function<std::string(PathType, const std::string&)>;

    MaterialManager();
    ~MaterialManager();
    MaterialManager(const MaterialManager&) = delete;
    MaterialManager& operator=(const MaterialManager&) = delete;

    bool init(const ScenePreset& preset);  // Scene/SceneMemberInit.cpp
    // Textures first, then materials; false with one error line. Expects a fresh or released
    // manager (the counts start where they are).
    bool init(const std::vector<std::vector<TexturePreset>>& textureGroups,
              const std::vector<std::vector<MaterialPreset>>& materialGroups, const PathFormatter& formatPath,
              bool onGpu);
    // Frees every image on both sides; device refusals are logged and skipped.
    void release();
    // Release and empty tables, for a new initialisation.
    void reset();
    static void logDestroyed();

    const MaterialManagerView& view() const { return m_view; }

private:
    bool addTexture(const TexturePreset& preset, const PathFormatter& formatPath, bool onGpu, TextureRef& ref);
    bool loadImage(const std::string& path, bool color, bool onGpu, ImageTexture& image, int slot);
    bool addMaterial(const MaterialPreset& preset, const std::vector<std::string>& names,
                     const std::vector<TextureRef>& refs, Material& material);

    MaterialManagerView m_view;
    // Per image slot, single-channel first: its pixels and device texture.
    std::vector<std::unique_ptr<unsigned char[]>> m_pixels;
    std::vector<zdl::DeviceTexture> m_textures;
};

}  // namespace ZendralAlgorithm
