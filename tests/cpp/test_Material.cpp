/*
 * Tests the texture and material presets and the manager that turns groups of presets into lookup
 * tables. Most preset tests run code inside textsOf, which returns the lines logged meanwhile, and
 * compare them exactly. Every preset logs one line when destroyed, and check() logs one error line
 * per problem it finds. The MaterialManager tests fill vectors of groups of presets, call init
 * with a path resolver and a device flag, and then read counts, references and sampled values
 * through view(). The anonymous-namespace helpers build constant textures, colour textures and
 * Lambertian materials for those tables.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Material/MaterialManager.h"
#include "Material/MaterialPreset.h"
#include "Material/TexturePreset.h"
#include "Utility/ImageFiles.h"

#include "LogCapture.h"

using namespace ZendralAlgorithm;
using namespace testlog;

namespace {

using Lines = std::vector<std::string>;

// Each destroyed preset logs exactly one of these two lines, so the tests count destructions by
// counting them.
const std::string kDestroyTexture = "Info: Destroy TexturePreset Object";
const std::string kDestroyMaterial = "Info: Destroy MaterialPreset Object";

}  // namespace

TEST(TexturePreset, LifecycleLinesAndDefaults)
{
    // Every field is first set away from its default so that reset() visibly restores each one;
    // the only logged line is the destruction at the end of the lambda.
    EXPECT_EQ(textsOf([] {
                  TexturePreset texture;
                  texture.name = "skin";
                  texture.type = 1;
                  texture.hostValue = 0.25f;
                  texture.pathType = PathType::None;
                  texture.filePath = "a.png";
                  texture.channel = 3;
                  texture.constantColor = {0.0f, 0.5f, 0.0f};
                  texture.constantValue = 0.0f;
                  // After reset the preset holds an empty name, type 0, host value 1, an Absolute
                  // path type, one channel, white colour and constant 1.
                  texture.reset();
                  EXPECT_EQ(texture.name, "");
                  EXPECT_EQ(texture.type, 0);
                  EXPECT_EQ(texture.hostValue, 1.0f);
                  EXPECT_EQ(texture.pathType, PathType::Absolute);
                  EXPECT_EQ(texture.filePath, "");
                  EXPECT_EQ(texture.channel, 1);
                  EXPECT_EQ(texture.constantColor, (Spectrum3{1.0f, 1.0f, 1.0f}));
                  EXPECT_EQ(texture.constantValue, 1.0f);
              }),
              Lines{kDestroyTexture});  // no creation line for textures
}

// check() keeps going after the first problem and logs one line for each, in a fixed order: name,
// channel, path type, file path.
TEST(TexturePreset, CheckCollectsEveryProblem)
{
    const std::string badName = "Error: Invalid name in TexturePreset";
    const std::string badChannel = "Error: In TexturePreset, channel should be 1 or 3";
    const std::string noneType = "Error: pathType cannot be none";
    const std::string badPath = "Error: Invalid filePath for map in TexturePreset";

    // Each case mutates a preset already named "t", then gives the expected result of check() and
    // the expected error lines in order.
    struct Case {
        const char* what;
        std::function<void(TexturePreset&)> set;
        bool ok;
        Lines lines;
    } cases[] = {
        {"constant gray", [](auto&) {}, true, {}},
        {"constant colour, path unused", [](auto& p) { p.channel = 3; p.pathType = PathType::None; }, true, {}},
        {"image", [](auto& p) { p.type = 1; p.filePath = "Textures/a.png"; p.pathType = PathType::Resources; }, true,
         {}},
        {"empty name", [](auto& p) { p.name.clear(); }, false, {badName}},
        {"channel 0", [](auto& p) { p.channel = 0; }, false, {badChannel}},
        {"channel 4", [](auto& p) { p.channel = 4; }, false, {badChannel}},
        {"image path type none", [](auto& p) { p.type = 1; p.filePath = "a.png"; p.pathType = PathType::None; }, false,
         {noneType}},
        {"three errors in one check",
         [](auto& p) {
             // An empty name, channel 2 and type 1 with no file path give three errors; the
             // default path type raises no path-type error here.
             p.name.clear();
             p.channel = 2;
             p.type = 1;
         },
         false, {badName, badChannel, badPath}},
        {"all four",
         [](auto& p) {
             // Adding pathType None to an image with no path yields both the path-type and the
             // file-path errors, so all four appear.
             p.name.clear();
             p.channel = -1;
             p.type = 1;
             p.pathType = PathType::None;
         },
         false, {badName, badChannel, noneType, badPath}},
        {"type 2 is not an image", [](auto& p) { p.type = 2; }, true, {}},
    };
    // A fresh preset per case keeps one case's settings out of the next.
    for (const Case& c : cases) {
        Lines lines = textsOf([&] {
            TexturePreset preset;
            preset.name = "t";
            c.set(preset);
            EXPECT_EQ(preset.check(), c.ok) << c.what;
        });
        // The last captured line is always the destruction line, so popping it leaves only the
        // lines check() wrote.
        lines.pop_back();  // the preset's own destruction line
        EXPECT_EQ(lines, c.lines) << c.what;
    }
}

TEST(MaterialPreset, LifecycleLinesAndDefaults)
{
    // reset() on a material must clear the type, the name, every presence flag and all seven
    // texture names.
    EXPECT_EQ(textsOf([] {
                  MaterialPreset material;
                  material.type = MaterialType_Glasses;
                  material.name = "glass";
                  material.hasDiffTex = material.hasSpecTex = material.hasRoughnessTex = true;
                  material.hasAuxTex = material.hasAlphaTex = material.hasEtaInTex = true;
                  material.diffTexName = material.specTexName = material.roughnessTexName = "t";
                  material.auxTexName = material.alphaTexName = material.etaInTexName = material.etaOutTexName = "t";
                  material.reset();
                  EXPECT_EQ(material.type, MaterialType_Lambertian);
                  EXPECT_EQ(material.name, "");
                  EXPECT_FALSE(material.hasDiffTex || material.hasSpecTex || material.hasRoughnessTex ||
                               material.hasAuxTex || material.hasAlphaTex || material.hasEtaInTex);
                  // Walks pointers to all seven name slots so that none is skipped.
                  for (const std::string* slot : {&material.diffTexName, &material.specTexName,
                                                  &material.roughnessTexName, &material.auxTexName,
                                                  &material.alphaTexName, &material.etaInTexName,
                                                  &material.etaOutTexName})
                      EXPECT_EQ(*slot, "");
              }),
              Lines{kDestroyMaterial});
}

// Each material type needs a fixed set of texture names; check() fails with the type's own message
// when any one of them is empty.
TEST(MaterialPreset, CheckRequiresTheNamesOfItsType)
{
    // The enum order must match the order of the pointers in slotOf, and SlotCount (7) bounds the
    // loop over all slots.
    enum Slot { Diff, Specular, Roughness, Aux, Alpha, EtaIn, EtaOut, SlotCount };
    // Returns a reference so that assigning to the result writes into the material itself.
    const auto slotOf = [](MaterialPreset& m, int slot) -> std::string& {
        std::string* slots[] = {&m.diffTexName,  &m.specTexName,   &m.roughnessTexName, &m.auxTexName,
                                &m.alphaTexName, &m.etaInTexName, &m.etaOutTexName};
        return *slots[slot];
    };
    // type is an int so that values outside the enum (9, -1) can be cast in and tested.
    struct Case {
        int type;
        std::vector<int> required;
        const char* message;
    } cases[] = {
        {0, {Diff, Alpha}, "For Lambertian material, diffTexName and alphaTexName are needed in MaterialPreset"},
        {1, {Diff, Specular, Roughness, Alpha},
         "For AlphaWithPhong material, diffTexName, specTexName, roughnessTexName and alphaTexName are needed in "
         "MaterialPreset"},
        {2, {Specular, Alpha}, "For Mirror material, specTexName and alphaTexName are needed in MaterialPreset"},
        {3, {Diff, Specular, Alpha},
         "For DifSpecMixed material, diffTexName, specTexName and alphaTexName are needed in MaterialPreset"},
        {4, {EtaIn, EtaOut, Specular, Alpha},
         "For Glasses material, etaInTexName, etaOutTexName, specTexName and alphaTexName are needed in "
         "MaterialPreset"},
        {5, {Specular, Alpha}, "For Metal material, specTexName and alphaTexName are needed in MaterialPreset"},
        {6, {Specular, Alpha}, "For Plastics material, specTexName and alphaTexName are needed in MaterialPreset"},
        {7, {Specular, Alpha}, "For FrostedGlass material, specTexName and alphaTexName are needed in MaterialPreset"},
        {8, {Diff, Alpha}, "For Color material, diffTexName and alphaTexName are needed in MaterialPreset"},
        // Unknown types are held to Lambertian's needs.
        {9, {Diff, Alpha}, "For Lambertian material, diffTexName and alphaTexName are needed in MaterialPreset"},
        {-1, {Diff, Alpha}, "For Lambertian material, diffTexName and alphaTexName are needed in MaterialPreset"},
    };
    for (const Case& c : cases) {
        // Exactly the required names, no presence flags: the check looks at names only.
        Lines lines = textsOf([&] {
            // Only the required names are set and no presence flag is set, yet check() passes and
            // logs nothing but the destruction.
            MaterialPreset material;
            material.type = static_cast<MaterialType>(c.type);
            for (int slot : c.required)
                slotOf(material, slot) = "tex";
            EXPECT_TRUE(material.check()) << "type " << c.type;
        });
        EXPECT_EQ(lines, Lines{kDestroyMaterial}) << "type " << c.type;

        // Any one required name missing fails with the type's message.
        for (int missing : c.required) {
            // Every slot except one is filled; for type 4, leaving EtaOut empty must still fail
            // with the Glasses message.
            lines = textsOf([&] {
                MaterialPreset material;
                material.type = static_cast<MaterialType>(c.type);
                for (int slot = 0; slot < SlotCount; ++slot)
                    slotOf(material, slot) = slot == missing ? "" : "tex";
                // Setting the presence flags shows that they do not stand in for a missing name.
                material.hasDiffTex = material.hasSpecTex = material.hasAlphaTex = material.hasEtaInTex = true;
                EXPECT_FALSE(material.check()) << "type " << c.type << " slot " << missing;
            });
            // The single error line is the message prefixed with "Error: ", followed by the
            // destruction line.
            EXPECT_EQ(lines, (Lines{std::string("Error: ") + c.message, kDestroyMaterial}))
                << "type " << c.type << " slot " << missing;
        }
    }
}

TEST(MaterialPreset, GroupsOfPresetsLogEachDestructionOnce)
{
    // The scene description keeps lists of lists; growing them must not log.
    std::vector<std::vector<TexturePreset>> textureGroups;
    // Growing both vectors reallocates and moves presets, and push_back takes a temporary
    // MaterialPreset; the empty expected list shows that none of this logs.
    std::vector<std::vector<MaterialPreset>> materialGroups;
    EXPECT_EQ(textsOf([&] {
                  for (int g = 0; g < 5; ++g) {
                      textureGroups.emplace_back();
                      materialGroups.emplace_back();
                      for (int i = 0; i < 9; ++i) {
                          textureGroups.back().emplace_back();
                          textureGroups.back().back().name = std::to_string(g) + "/" + std::to_string(i);
                          materialGroups.back().push_back(MaterialPreset{});
                      }
                  }
              }),
              Lines{});
    // The last name written survives the reallocations.
    EXPECT_EQ(textureGroups[4][8].name, "4/8");

    // Clearing destroys each of the 5 x 9 = 45 presets of each kind once: all texture lines come
    // first because the textures are cleared first.
    Lines lines = textsOf([&] {
        textureGroups.clear();
        materialGroups.clear();
    });
    Lines expected(45, kDestroyTexture);
    expected.insert(expected.end(), 45, kDestroyMaterial);
    EXPECT_EQ(lines, expected);
}

// ---- The material tables ----

namespace {

// Channel and type keep their defaults, which the manager test counts as a constant float texture.
TexturePreset constantTexture(const std::string& name, float value)
{
    TexturePreset t;
    t.name = name;
    t.constantValue = value;
    return t;
}

// Channel 3 makes the constant a colour rather than a single value.
TexturePreset colourTexture(const std::string& name, Spectrum3 colour)
{
    TexturePreset t;
    t.name = name;
    t.channel = 3;
    t.constantColor = colour;
    return t;
}

// Sets both the presence flags and the names that a Lambertian material needs for its diffuse and
// alpha slots.
MaterialPreset lambertian(const std::string& name, const std::string& diffuse, const std::string& alpha)
{
    MaterialPreset m;
    m.name = name;
    m.hasDiffTex = m.hasAlphaTex = true;
    m.diffTexName = diffuse;
    m.alphaTexName = alpha;
    return m;
}

// Path resolver that ignores the path type and returns the path unchanged.
std::string asIs(PathType, const std::string& path)
{
    return path;
}

}  // namespace

TEST(MaterialManager, TablesReferencesAndHostValues)
{
    // Two groups share one name list; an RGB alpha of black has alpha 0.
    std::vector<std::vector<TexturePreset>> textures(2);
    // Materials may name textures from any group: material "a" in group 0 uses "red" from group 1.
    textures[0].push_back(constantTexture("half", 0.5f));
    textures[0].push_back(colourTexture("black", {0, 0, 0}));
    textures[1].push_back(colourTexture("red", {1, 0, 0}));
    std::vector<std::vector<MaterialPreset>> materials(2);
    materials[0].push_back(lambertian("a", "red", "half"));
    materials[1].push_back(lambertian("b", "half", "black"));
    MaterialPreset metal;
    // The Metal preset has neither flags nor names, and init accepts it.
    metal.type = MaterialType_Metal;  // no flags: passes initialisation
    materials[1].push_back(std::move(metal));
    MaterialManager manager;
    // quietly hides the log; false keeps everything on the host.
    ASSERT_TRUE(testlog::quietly([&] { return manager.init(textures, materials, asIs, false); }));
    const MaterialManagerView& v = manager.view();
    // One float constant ("half") and two colour constants ("black", "red"); colour indices follow
    // the order of appearance, so black is 0 and red is 1.
    EXPECT_EQ(v.constantFloatCount, 1);
    EXPECT_EQ(v.constantColorCount, 2);
    EXPECT_EQ(v.materialCount, 3);
    EXPECT_EQ(v.materials[0].diff.kind, TextureRef::ConstantColor);
    EXPECT_EQ(v.materials[0].diff.index, 1u);
    // Material 0 takes its alpha from "half", giving 0.5; material 1 takes it from black, giving
    // 0.
    EXPECT_FLOAT_EQ(v.alpha(0, 0, 0), 0.5f);
    EXPECT_EQ(v.alpha(1, 0, 0), 0.0f);
    // A red constant read as a single value gives 0.299, the red weight of the usual luma formula.
    EXPECT_FLOAT_EQ(v.textureValue(v.materials[0].diff, 0, 0), 0.299f);
    // A slot that was never set refers to constant float 0, and has() reports it as absent.
    EXPECT_EQ(v.materials[2].alpha.kind, TextureRef::ConstantFloat);  // absent slot: (0, 0)
    EXPECT_FALSE(v.materials[2].has(Material::Alpha));
}

TEST(MaterialManager, LimitsAndMessages)
{
    // error is compared with the last error line only, since earlier lines may come from the same
    // failure.
    struct Case {
        const char* what;
        std::function<void(std::vector<std::vector<TexturePreset>>&, std::vector<std::vector<MaterialPreset>>&)> fill;
        bool ok;
        std::string error;
    } cases[] = {
        {"256 constants", [](auto& t, auto&) { for (int i = 0; i < 256; ++i) t[0].push_back(constantTexture(std::to_string(i), 1)); }, true, ""},
        {"257 constants", [](auto& t, auto&) { for (int i = 0; i < 257; ++i) t[0].push_back(constantTexture(std::to_string(i), 1)); }, false,
         "The number of such textures has exceeded the maximum quantity"},
        {"129 materials", [](auto& t, auto& m) {
             // 129 Lambertian materials spread over three groups exceed the material limit, while
             // a single shared texture stays within limits.
             t[0].push_back(constantTexture("one", 1));
             m.resize(3);
             for (int i = 0; i < 129; ++i) m[i % 3].push_back(lambertian(std::to_string(i), "one", "one"));
         }, false, "The system currently does not support defining so many material"},
        {"channel 2", [](auto& t, auto&) { t[0].push_back(constantTexture("x", 1)); t[0][0].channel = 2; }, false,
         "The type and channel of the material do not meet the requirements"},
        {"Lambertian without alpha", [](auto& t, auto& m) {
             t[0].push_back(constantTexture("one", 1));
             m.resize(1);
             m[0].push_back(lambertian("l", "one", "one"));
             // With the alpha name set but its flag cleared, init reports the Lambertian material
             // as lacking textures, so init relies on the flags.
             m[0][0].hasAlphaTex = false;
         }, false, "The texture contained in Lambertian material is insufficient"},
        {"unknown type", [](auto&, auto& m) { m.resize(1); m[0].emplace_back(); m[0][0].type = MaterialType(9); }, false,
         "Unknown material type"},
        {"missing image", [](auto& t, auto&) {
             // Type 1 turns the constant into an image texture, and a file that does not exist
             // makes loading fail.
             t[0].push_back(constantTexture("img", 1));
             t[0][0].type = 1;
             t[0][0].filePath = "/nonexistent/texture.png";
         }, false, "Image loading error"},
    };
    // Fresh vectors per case; textures starts with one group, which the fill lambdas index as
    // t[0].
    for (const Case& c : cases) {
        std::vector<std::vector<TexturePreset>> textures(1);
        std::vector<std::vector<MaterialPreset>> materials;
        testlog::quietly([&] { c.fill(textures, materials); });
        MaterialManager manager;
        bool ok = false;
        // capture keeps every logged line; messages(lines, 'E') then keeps only the error lines.
        const auto lines = testlog::capture([&] { ok = manager.init(textures, materials, asIs, false); });
        EXPECT_EQ(ok, c.ok) << c.what;
        const auto errors = testlog::messages(lines, 'E');
        if (c.ok)
            EXPECT_TRUE(errors.empty()) << c.what;
        else
            EXPECT_EQ(errors.back(), c.error) << c.what;
        // Destroying the presets quietly keeps their destruction lines out of the output of later
        // cases.
        testlog::quietly([&] { textures.clear(); materials.clear(); });
    }
}

TEST(MaterialManager, ImageTexturesOnBothPaths)
{
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "zendral_texture.png";
    // Two texels: black and white; an RGB texture of a grey file repeats the grey.
    const unsigned char rgba[8] = {0, 0, 0, 255, 255, 255, 255, 255};
    // A 2 x 1 image of a black texel and a white texel, four bytes per texel.
    ASSERT_TRUE(savePngRGBA8(file.string(), rgba, 2, 1));
    // The same checks run on the host path and then on the device path.
    for (bool onGpu : {false, true}) {
        std::vector<std::vector<TexturePreset>> textures(1);
        // A single-channel texture of type 1 becomes a grey image; its hostValue of 0.25 is what
        // the host reads back.
        textures[0].push_back(constantTexture("grey", 1));
        textures[0][0].type = 1;
        textures[0][0].filePath = file.string();
        textures[0][0].hostValue = 0.25f;
        // The three-channel texture of type 1 loads the same file as a colour image.
        textures[0].push_back(colourTexture("rgb", {}));
        textures[0][1].type = 1;
        textures[0][1].filePath = file.string();
        MaterialManager manager;
        ASSERT_TRUE(testlog::quietly([&] { return manager.init(textures, {}, asIs, onGpu); }));
        const MaterialManagerView& v = manager.view();
        ASSERT_EQ(v.grayImageCount, 1);
        ASSERT_EQ(v.colorImageCount, 1);
        EXPECT_EQ(v.grayImages[0].width, 2u);
        EXPECT_EQ(v.colorImages[0].pixels[4], 255);
        EXPECT_EQ(v.colorImages[0].pixels[3], 255);
        // On both paths the host reads a grey image as its hostValue (0.25) instead of sampling
        // the texels.
        EXPECT_FLOAT_EQ(v.textureValue({TextureRef::ImageGray, 0}, 0, 0), 0.25f);
        EXPECT_EQ(v.grayImages[0].onDevice, onGpu);
        // Only the device path creates a texture handle and marks the image as on the device.
        EXPECT_EQ(v.grayImages[0].texture != 0, onGpu);
        if (onGpu) {
            // Half a texel in u is 0.5 / width, which is 0.25 for the 2-texel row.
            EXPECT_FLOAT_EQ(v.grayImages[0].halfTexelU, 0.25f);
            // Texel centres: u = 0.25 reads black, 0.75 white, 0.5 half way (linear filter).
            EXPECT_NEAR(v.value({TextureRef::ImageGray, 0}, 0.25f, 0.5f), 0.0f, 1e-6f);
            EXPECT_NEAR(v.color({TextureRef::ImageColor, 0}, 0.75f, 0.5f).g, 1.0f, 1e-6f);
            // u = 0.5 lies midway between the texel centres at 0.25 and 0.75, so linear filtering
            // returns the mean of 0 and 1.
            EXPECT_NEAR(v.value({TextureRef::ImageGray, 0}, 0.5f, 0.5f), 0.5f, 1e-3f);
        }
        testlog::quietly([&] { textures.clear(); });
    }
    // Deletes the temporary PNG after both paths have run.
    std::filesystem::remove(file);
}
