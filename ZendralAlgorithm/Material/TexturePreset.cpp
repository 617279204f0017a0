#include "Material/TexturePreset.h"

#include "Utility/Log.h"

namespace ZendralAlgorithm {

TexturePreset::TexturePreset() { reset(); }

// Only the destruction of a texture preset is reported.
void TexturePreset::logCreated() {}

void TexturePreset::logDestroyed() { ZLOG_INFO("Destroy TexturePreset Object"); }

void TexturePreset::reset()
{
    name.clear();
    type = 0;
    hostValue = 1.0f;
    pathType = PathType::Absolute;
    filePath.clear();
    channel = 1;
    // Opaque white, so that a default texture used as alpha does not hide its surface.
    constantColor = {1.0f, 1.0f, 1.0f};
    constantValue = 1.0f;
}

bool TexturePreset::check() const
{
    bool result = true;
    if (name.empty()) {
        ZLOG_ERROR("Invalid name in TexturePreset");
        result = false;
    }
    if (channel != 1 && channel != 3) {
        ZLOG_ERROR("In TexturePreset, channel should be 1 or 3");
        result = false;
    }
    if (type != 1)
        return result;

    // The path matters only for an image.
    if (pathType == PathType::None) {
        ZLOG_ERROR("pathType cannot be none");
        result = false;
    }
    if (filePath.empty()) {
        ZLOG_ERROR("Invalid filePath for map in TexturePreset");
        result = false;
    }
    return result;
}

}  // namespace ZendralAlgorithm
