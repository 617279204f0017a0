/*
 * Turns texture presets into entries in the view's fixed constant and image tables, then resolves
 * each material preset's texture names to those entries. Every image is read into host pixels kept
 * per slot. On the device path it is also uploaded to a wrapping, linearly filtered texture whose
 * handles go into the view. release frees both sides and clears the view's image pointers; reset
 * also zeroes the tables, and init depends on the counts starting at zero.
 */
#include "Material/MaterialManager.h"

#include <algorithm>

#include "Device/DeviceError.h"
#include "Utility/ImageFiles.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

namespace {

// Single-channel images use slots 0 to 255 and colour images use 256 to 511.
constexpr int kImageSlots = 2 * MaterialManagerView::kMaxTextures;

// The texture slots a material type needs flagged, and the message when one is missing.
struct TypeNeeds {
    bool diff, specular, roughness, alpha, etaIn;
    const char* message;
};

// Indexed by the material type's value; types past these five rows get no slot check in
// addMaterial.
const TypeNeeds kTypeNeeds[] = {
    {true, false, false, true, false, "The texture contained in Lambertian material is insufficient"},
    {true, true, true, true, false, "The texture contained in AlphaWithPhong material is insufficient"},
    {false, true, false, true, false, "The texture contained in Mirror material is insufficient"},
    {true, true, false, true, false, "The texture contained in DifSpecMixed material is insufficient"},
    {false, true, false, true, true, "The texture contained in Glasses material is insufficient"},
};

}  // namespace

// Starts with 512 empty pixel buffers and 512 device textures, one per image slot.
MaterialManager::MaterialManager() : m_pixels(kImageSlots), m_textures(kImageSlots)
{
    ZLOG_INFO("Create Texture and Material Objects");
}

MaterialManager::~MaterialManager()
{
    // Destruction frees every image even when reset was never called.
    release();
}

void MaterialManager::logDestroyed()
{
    ZLOG_INFO("Destroy Texture and Material Objects");
}

void MaterialManager::release()
{
    for (int slot = 0; slot < kImageSlots; ++slot) {
        m_pixels[slot].reset();
        m_textures[slot].release(true, zdl::kMemcpyError);
    }
    // Clears the view's copies of the freed pointers and handles so no table entry points at
    // released memory.
    for (ImageTexture* table : {m_view.grayImages, m_view.colorImages})
        for (int i = 0; i < MaterialManagerView::kMaxTextures; ++i) {
            table[i].pixels = nullptr;
            table[i].deviceArray = nullptr;
            table[i].texture = 0;
        }
}

void MaterialManager::reset()
{
    release();
    // Zeroes every count, so the next init fills the tables from index 0.
    m_view = MaterialManagerView();
}

bool MaterialManager::init(const std::vector<std::vector<TexturePreset>>& textureGroups,
                           const std::vector<std::vector<MaterialPreset>>& materialGroups,
                           const PathFormatter& formatPath, bool onGpu)
{
    ZLOG_INFO("Init Texture and Material Objects");
    // names and refs run in parallel: refs[i] is the reference of the texture named names[i], in
    // preset order across all groups.
    std::vector<std::string> names;
    std::vector<TextureRef> refs;
    for (const auto& group : textureGroups)
        for (const TexturePreset& preset : group) {
            names.push_back(preset.name);
            TextureRef ref;
            // The first failing texture stops init; textures added before it stay loaded and
            // counted.
            if (!addTexture(preset, formatPath, onGpu, ref))
                return false;
            refs.push_back(ref);
        }

    std::size_t total = 0;
    for (const auto& group : materialGroups)
        total += group.size();
    // The total is checked before any material is written, so materials[m++] below stays inside
    // the table.
    if (total > static_cast<std::size_t>(MaterialManagerView::kMaxMaterials)) {
        ZLOG_ERROR("The system currently does not support defining so many material");
        return false;
    }
    // Set before the materials are filled, so if a later material fails, the count still covers
    // it.
    m_view.materialCount = static_cast<std::int32_t>(total);
    int m = 0;
    for (const auto& group : materialGroups)
        for (const MaterialPreset& preset : group)
            if (!addMaterial(preset, names, refs, m_view.materials[m++]))
                return false;
    return true;
}

bool MaterialManager::addTexture(const TexturePreset& preset, const PathFormatter& formatPath, bool onGpu,
                                 TextureRef& ref)
{
    // A kind is full at 256 entries; the error is logged here so each branch only has to return.
    const auto full = [](std::int32_t count) {
        if (count < MaterialManagerView::kMaxTextures)
            return false;
        ZLOG_ERROR("The number of such textures has exceeded the maximum quantity");
        return true;
    };
    MaterialManagerView& v = m_view;
    if (preset.channel == 1 && preset.type == 0) {
        if (full(v.constantFloatCount))
            return false;
        v.constantFloats[v.constantFloatCount] = preset.constantValue;
        // The reference's index is the count before the increment, which is the entry just
        // written.
        ref = {TextureRef::ConstantFloat, static_cast<std::uint32_t>(v.constantFloatCount++)};
        return true;
    }
    if (preset.channel == 3 && preset.type == 0) {
        if (full(v.constantColorCount))
            return false;
        const Spectrum3& c = preset.constantColor;
        // Colour constants get an alpha component of 1.
        v.constantColors[v.constantColorCount] = {c.r, c.g, c.b, 1.0f};
        ref = {TextureRef::ConstantColor, static_cast<std::uint32_t>(v.constantColorCount++)};
        return true;
    }
    if ((preset.channel == 1 || preset.channel == 3) && preset.type == 1) {
        const bool color = preset.channel == 3;
        std::int32_t& count = color ? v.colorImageCount : v.grayImageCount;
        if (full(count))
            return false;
        ImageTexture& image = (color ? v.colorImages : v.grayImages)[count];
        // For example, the third colour image (count 2) uses slot 256 + 2 = 258.
        const int slot = (color ? MaterialManagerView::kMaxTextures : 0) + count;
        if (!loadImage(formatPath(preset.pathType, preset.filePath), color, onGpu, image, slot))
            return false;
        image.hostValue = preset.hostValue;
        // The count advances only after a successful load, so a failed image takes no table entry.
        ref = {color ? TextureRef::ImageColor : TextureRef::ImageGray, static_cast<std::uint32_t>(count++)};
        return true;
    }
    // Every other channel and type combination is rejected, including channels other than 1 and 3.
    ZLOG_ERROR("The type and channel of the material do not meet the requirements");
    return false;
}

bool MaterialManager::loadImage(const std::string& path, bool color, bool onGpu, ImageTexture& image, int slot)
{
    // Recorded before any check, so a failed image still carries the requested path.
    image.onDevice = onGpu;
    // Beyond the texture bounds, or damaged: the check's one line naming the file. Missing
    // and foreign files keep the readers' messages.
    const ImageFileCheck check = checkImageFile(path, ImageUse::Texture);
    // Unreadable files pass on to the loader, which reports them itself.
    if (!check.ok && !check.unreadable) {
        ZLOG_ERROR(check.problem);
        return false;
    }
    unsigned int width = 0, height = 0;
    // Colour images are read as four bytes per texel, and grey images as one.
    std::unique_ptr<unsigned char[]> pixels = color ? loadImageRGBA8(path, width, height)
                                                    : loadImageGray8(path, width, height);
    if (!pixels) {
        ZLOG_ERROR("Image loading error");
        return false;
    }
    image.width = width;
    image.height = height;
    // The raw pointer stays valid after the move, because moving the unique_ptr keeps the array
    // where it is; m_pixels keeps it alive until release.
    image.pixels = pixels.get();
    m_pixels[slot] = std::move(pixels);
    // The host path stops here, so texture stays 0 and imageValue falls back to hostValue.
    if (!onGpu)
        return true;
    // For example, a width of 256 gives 0.5 / 256 = 0.001953125.
    image.halfTexelU = 0.5f / static_cast<float>(width);
    image.halfTexelV = 0.5f / static_cast<float>(height);
    zdl::TextureDesc desc;
    for (auto& mode : desc.addressMode)
        mode = zdl::AddressMode::Wrap;
    desc.filterMode = zdl::FilterMode::Linear;
    desc.readMode = zdl::ReadMode::NormalizedFloat;
    desc.normalizedCoords = true;
    zdl::DeviceTexture& texture = m_textures[slot];
    // A depth of 0 makes this a 2D array.
    if (!texture.create(color ? zdl::ChannelFormat::UChar4 : zdl::ChannelFormat::UChar1, {width, height, 0}, desc,
                        zdl::kMemcpyError))
        return false;
    // Rows are packed, so this value serves as both the source pitch and the copied width: a
    // colour image 100 texels wide gives 400 bytes.
    const std::size_t rowBytes = std::size_t(width) * (color ? 4 : 1);
    if (!ZDL_CHECK(zdl::memcpy2DToArray(texture.array(), 0, 0, image.pixels, rowBytes, rowBytes, height,
                                        zdl::CopyKind::HostToDevice),
                   zdl::kMemcpyError))
        return false;
    // The handles reach the view only after the upload succeeds.
    image.deviceArray = texture.array();
    image.texture = texture.texture();
    return true;
}

bool MaterialManager::addMaterial(const MaterialPreset& preset, const std::vector<std::string>& names,
                                  const std::vector<TextureRef>& refs, Material& material)
{
    // Written before validation, so a rejected type is still stored in the table entry.
    material.type = preset.type;
    // Types from 0 to MaterialType_Color are accepted; anything outside that range is rejected.
    if (preset.type < 0 || preset.type > MaterialType_Color) {
        ZLOG_ERROR("Unknown material type");
        return false;
    }
    if (preset.type < static_cast<int>(std::size(kTypeNeeds))) {
        const TypeNeeds& needs = kTypeNeeds[preset.type];
        if ((needs.diff && !preset.hasDiffTex) || (needs.specular && !preset.hasSpecTex) ||
            (needs.roughness && !preset.hasRoughnessTex) || (needs.alpha && !preset.hasAlphaTex) ||
            (needs.etaIn && !preset.hasEtaInTex)) {
            ZLOG_ERROR(needs.message);
            return false;
        }
    }
    // Names are checked before initialisation; one that names no texture keeps (0, 0).
    const auto resolve = [&](bool present, const std::string& name, TextureRef& slot, std::uint32_t bit) {
        if (!present)
            return;
        material.presentSlots |= bit;
        // If two textures share a name, the first one wins.
        const auto found = std::find(names.begin(), names.end(), name);
        if (found != names.end())
            slot = refs[static_cast<std::size_t>(found - names.begin())];
    };
    resolve(preset.hasDiffTex, preset.diffTexName, material.diff, Material::Diff);
    resolve(preset.hasSpecTex, preset.specTexName, material.specular, Material::Specular);
    resolve(preset.hasAlphaTex, preset.alphaTexName, material.alpha, Material::Alpha);
    resolve(preset.hasRoughnessTex, preset.roughnessTexName, material.roughness, Material::Roughness);
    resolve(preset.hasAuxTex, preset.auxTexName, material.aux, Material::Aux);
    resolve(preset.hasEtaInTex, preset.etaInTexName, material.etaIn, Material::EtaIn);
    // etaOut has no bit of its own: it is looked up under the etaIn flag and sets the same EtaIn
    // bit.
    resolve(preset.hasEtaInTex, preset.etaOutTexName, material.etaOut, Material::EtaIn);
    return true;
}

}  // namespace ZendralAlgorithm
