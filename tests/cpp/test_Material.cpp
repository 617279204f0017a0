#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Material/MaterialPreset.h"
#include "Material/TexturePreset.h"

#include "LogCapture.h"

using namespace ZendralAlgorithm;
using namespace testlog;

namespace {

using Lines = std::vector<std::string>;

const std::string kDestroyTexture = "Info: Destroy TexturePreset Object";
const std::string kDestroyMaterial = "Info: Destroy MaterialPreset Object";

}  // namespace

TEST(TexturePreset, LifecycleLinesAndDefaults)
{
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

TEST(TexturePreset, CheckCollectsEveryProblem)
{
    const std::string badName = "Error: Invalid name in TexturePreset";
    const std::string badChannel = "Error: In TexturePreset, channel should be 1 or 3";
    const std::string noneType = "Error: pathType cannot be none";
    const std::string badPath = "Error: Invalid filePath for map in TexturePreset";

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
             p.name.clear();
             p.channel = 2;
             p.type = 1;
         },
         false, {badName, badChannel, badPath}},
        {"all four",
         [](auto& p) {
             p.name.clear();
             p.channel = -1;
             p.type = 1;
             p.pathType = PathType::None;
         },
         false, {badName, badChannel, noneType, badPath}},
        {"type 2 is not an image", [](auto& p) { p.type = 2; }, true, {}},
    };
    for (const Case& c : cases) {
        Lines lines = textsOf([&] {
            TexturePreset preset;
            preset.name = "t";
            c.set(preset);
            EXPECT_EQ(preset.check(), c.ok) << c.what;
        });
        lines.pop_back();  // the preset's own destruction line
        EXPECT_EQ(lines, c.lines) << c.what;
    }
}

TEST(MaterialPreset, LifecycleLinesAndDefaults)
{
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
                  for (const std::string* slot : {&material.diffTexName, &material.specTexName,
                                                  &material.roughnessTexName, &material.auxTexName,
                                                  &material.alphaTexName, &material.etaInTexName,
                                                  &material.etaOutTexName})
                      EXPECT_EQ(*slot, "");
              }),
              Lines{kDestroyMaterial});
}

TEST(MaterialPreset, CheckRequiresTheNamesOfItsType)
{
    enum Slot { Diff, Spec, Roughness, Aux, Alpha, EtaIn, EtaOut, SlotCount };
    const auto slotOf = [](MaterialPreset& m, int slot) -> std::string& {
        std::string* slots[] = {&m.diffTexName,  &m.specTexName,   &m.roughnessTexName, &m.auxTexName,
                                &m.alphaTexName, &m.etaInTexName, &m.etaOutTexName};
        return *slots[slot];
    };
    struct Case {
        int type;
        std::vector<int> required;
        const char* message;
    } cases[] = {
        {0, {Diff, Alpha}, "For Lambertian material, diffTexName and alphaTexName are needed in MaterialPreset"},
        {1, {Diff, Spec, Roughness, Alpha},
         "For AlphaWithPhong material, diffTexName, specTexName, roughnessTexName and alphaTexName are needed in "
         "MaterialPreset"},
        {2, {Spec, Alpha}, "For Mirror material, specTexName and alphaTexName are needed in MaterialPreset"},
        {3, {Diff, Spec, Alpha},
         "For DifSpecMixed material, diffTexName, specTexName and alphaTexName are needed in MaterialPreset"},
        {4, {EtaIn, EtaOut, Spec, Alpha},
         "For Glasses material, etaInTexName, etaOutTexName, specTexName and alphaTexName are needed in "
         "MaterialPreset"},
        {5, {Spec, Alpha}, "For Metal material, specTexName and alphaTexName are needed in MaterialPreset"},
        {6, {Spec, Alpha}, "For Plastics material, specTexName and alphaTexName are needed in MaterialPreset"},
        {7, {Spec, Alpha}, "For FrostedGlass material, specTexName and alphaTexName are needed in MaterialPreset"},
        {8, {Diff, Alpha}, "For Color material, diffTexName and alphaTexName are needed in MaterialPreset"},
        // Unknown types are held to Lambertian's needs.
        {9, {Diff, Alpha}, "For Lambertian material, diffTexName and alphaTexName are needed in MaterialPreset"},
        {-1, {Diff, Alpha}, "For Lambertian material, diffTexName and alphaTexName are needed in MaterialPreset"},
    };
    for (const Case& c : cases) {
        // Exactly the required names, no presence flags: the check looks at names only.
        Lines lines = textsOf([&] {
            MaterialPreset material;
            material.type = static_cast<MaterialType>(c.type);
            for (int slot : c.required)
                slotOf(material, slot) = "tex";
            EXPECT_TRUE(material.check()) << "type " << c.type;
        });
        EXPECT_EQ(lines, Lines{kDestroyMaterial}) << "type " << c.type;

        // Any one required name missing fails with the type's message.
        for (int missing : c.required) {
            lines = textsOf([&] {
                MaterialPreset material;
                material.type = static_cast<MaterialType>(c.type);
                for (int slot = 0; slot < SlotCount; ++slot)
                    slotOf(material, slot) = slot == missing ? "" : "tex";
                material.hasDiffTex = material.hasSpecTex = material.hasAlphaTex = material.hasEtaInTex = true;
                EXPECT_FALSE(material.check()) << "type " << c.type << " slot " << missing;
            });
            EXPECT_EQ(lines, (Lines{std::string("Error: ") + c.message, kDestroyMaterial}))
                << "type " << c.type << " slot " << missing;
        }
    }
}

TEST(MaterialPreset, GroupsOfPresetsLogEachDestructionOnce)
{
    // The scene description keeps lists of lists; growing them must not log.
    std::vector<std::vector<TexturePreset>> textureGroups;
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
    EXPECT_EQ(textureGroups[4][8].name, "4/8");

    Lines lines = textsOf([&] {
        textureGroups.clear();
        materialGroups.clear();
    });
    Lines expected(45, kDestroyTexture);
    expected.insert(expected.end(), 45, kDestroyMaterial);
    EXPECT_EQ(lines, expected);
}
