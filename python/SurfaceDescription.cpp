// The surface tables of the scene description: textures, materials, meshes and spheres.
#include "SurfaceDescription.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Material/ConstantMaterial.h"
#include "Scene/ScenePreset.h"
#include "Utility/StringUtil.h"

namespace py = pybind11;

namespace pyzendral {

using namespace ZendralAlgorithm;

namespace {

// Marks a range with no bound. Infinite values still pass the inclusive check in checkValue, and
// NaN never does.
constexpr double kAny = std::numeric_limits<double>::infinity();

// Texture and material groups: the user's own, then those made for coloured meshes and spheres.
enum Group { UserGroup = 0, MeshGroup = 1, SphereGroup = 2, GroupCount = 3 };


// One key a table accepts: its name, the type checkValue enforces, an inclusive range [lo, hi]
// used only by numeric types, and the text describeSurfaceTables reports.
struct Key {
    const char* name;
    const char* type;  // "string", "float", "int", "float[3]"
    double lo, hi;
    const char* doc;
};

// Returns the key list of a surface table, or an empty list for any other name; isSurfaceTable
// relies on that empty result. The lists are built once and kept for the whole process.
const std::vector<Key>& keysOf(const std::string& table)
{
    static const std::vector<Key> texture = {
        {"name", "string", 0, 0, "name the materials use"},
        {"value", "float", -kAny, kAny, "a constant single value"},
        {"color", "float[3]", 0, kAny, "a constant colour (RGB)"},
        {"file", "string", 0, 0, "an image (PNG, JPEG, ...); with channel 1 its first channel"},
        {"channel", "int", 1, 3, "image: 1 single channel or 3 RGB (default 3)"},
        {"host_value", "float", -kAny, kAny, "image: the value it stands for on the CPU path (default 1)"},
    };
    static const std::vector<Key> material = {
        {"name", "string", 0, 0, "name the meshes and spheres use"},
        {"type", "string", 0, 0,
         "Lambertian, AlphaWithPhong, Mirror, DifSpecMixed, Glasses, Metal, Plastics, FrostedGlass or Color"},
        {"diffuse", "string", 0, 0, "texture of the diffuse colour"},
        {"specular", "string", 0, 0, "texture of the specular colour (mirror, glass and metal tint)"},
        {"roughness", "string", 0, 0, "texture of the roughness (0 smooth .. 1 rough)"},
        {"alpha", "string", 0, 0, "texture of the alpha (0 cuts the surface away; default opaque)"},
        {"aux", "string", 0, 0, "auxiliary texture"},
        {"eta_in", "string", 0, 0, "glass: texture of the index of refraction inside"},
        {"eta_out", "string", 0, 0, "glass: texture of the index of refraction outside"},
    };
    static const std::vector<Key> mesh = {
        {"file", "string", 0, 0, "model file: OBJ, STL, PLY, glTF/GLB or any format Assimp reads"},
        {"material", "string", 0, 0, "material name (or give color)"},
        {"color", "float[3]", 0, 1, "diffuse colour (RGB) when no material is named"},
        {"frame", "string", 0, 0,
         "coordinates of the file: LPS (default, millimetres in the patient frame, as segmentation tools "
         "export), RAS, or Volume"},
        {"translation", "float[3]", -900000, 900000, "moves the mesh, in the file's units"},
        {"rotation_x", "float", -360, 360, "degrees about x (after rotation_y)"},
        {"rotation_y", "float", -360, 360, "degrees about y"},
        {"scale", "float[3]", -kAny, kAny, "scales the mesh before it is moved"},
    };
    static const std::vector<Key> sphere = {
        {"center", "float[3]", -900000, 900000, "centre in the volume's coordinates"},
        {"radius", "float", 0, 900000, "radius in the volume's coordinates"},
        {"material", "string", 0, 0, "material name (or give color)"},
        {"color", "float[3]", 0, 1, "diffuse colour (RGB) when no material is named"},
    };
    static const std::vector<Key> none;
    if (table == "texture")
        return texture;
    if (table == "material")
        return material;
    if (table == "mesh")
        return mesh;
    if (table == "sphere")
        return sphere;
    return none;
}

// One entry's values by key, checked against its keys.
struct Entry {
    // Refers to the caller's own dict (borrowed in readEntries), so the entry reads the values the
    // user passed without copying them.
    py::dict values;

    bool has(const char* key) const { return values.contains(key); }
    // A missing key reads as an empty string, so the writers treat an empty and an absent name or
    // file alike.
    std::string text(const char* key) const { return has(key) ? values[key].cast<std::string>() : std::string(); }
    float number(const char* key, float fallback) const { return has(key) ? values[key].cast<float>() : fallback; }
    // Assumes readEntries has already checked that the value holds exactly three numbers; that
    // check keeps i within the array.
    std::array<float, 3> triple(const char* key, std::array<float, 3> fallback) const
    {
        if (!has(key))
            return fallback;
        std::array<float, 3> out{};
        int i = 0;
        for (const py::handle item : values[key])
            out[i++] = item.cast<float>();
        return out;
    }
};

// Returns "" when the value fits the key, or else the reason. A Python bool is refused wherever a
// number is expected, even though it is an int in Python. "int" accepts only integers, while
// "float" and "float[3]" accept integers and floats. For example, channel 2 passes, channel 4 is
// "value out of range" and channel True is "expected an integer".
std::string checkValue(const Key& key, const py::handle& value)
{
    const std::string type = key.type;
    if (type == "string")
        return py::isinstance<py::str>(value) ? "" : "expected a string";
    std::vector<py::handle> items;
    if (type == "float[3]") {
        // Only a list or a tuple counts as a triple; other iterables are refused before they are
        // iterated.
        if (!py::isinstance<py::list>(value) && !py::isinstance<py::tuple>(value))
            return "expected a list of 3 numbers";
        for (const py::handle item : value)
            items.push_back(item);
        if (items.size() != 3)
            return "expected 3 numbers, got " + std::to_string(items.size());
    } else {
        items.push_back(value);
    }
    for (const py::handle item : items) {
        const bool integer = py::isinstance<py::int_>(item) && !py::isinstance<py::bool_>(item);
        if (type == "int" ? !integer : !(integer || py::isinstance<py::float_>(item)))
            return type == "int" ? "expected an integer" : "expected a number";
        const double v = item.cast<double>();
        // Written as a negated conjunction so that NaN, which fails both comparisons, is reported
        // as out of range.
        if (!(v >= key.lo && v <= key.hi))
            return "value out of range";
    }
    return "";
}

// The entries of a list table, each checked key by key.
std::string readEntries(const std::string& table, const py::handle& value, std::vector<Entry>& entries)
{
    // Stops at the first mistake. An entry is appended only after all of its keys have passed, and
    // the caller discards the list when an error comes back.
    if (!py::isinstance<py::list>(value))
        return table + ": expected a list of tables";
    for (const py::handle item : value) {
        if (!py::isinstance<py::dict>(item))
            return table + ": expected a list of tables";
        Entry entry{py::reinterpret_borrow<py::dict>(item)};
        for (const auto& [keyHandle, v] : entry.values) {
            const std::string name = py::str(keyHandle);
            const Key* key = nullptr;
            // A linear scan of the table's keys; the lists are short and hold no duplicate names.
            for (const Key& k : keysOf(table))
                if (name == k.name)
                    key = &k;
            if (!key)
                return table + "." + name + ": unknown key";
            const std::string error = checkValue(*key, v);
            if (!error.empty())
                return table + "." + name + ": " + error;
        }
        entries.push_back(entry);
    }
    return "";
}

// Grows the outer vector to GroupCount, so any Group index is valid. Groups that already exist
// keep their contents, and the vector never shrinks.
template <class T>
std::vector<T>& group(std::vector<std::vector<T>>& groups, Group g)
{
    if (groups.size() < GroupCount)
        groups.resize(GroupCount);
    return groups[g];
}

TexturePreset constantTexture(const std::string& name, float value)
{
    TexturePreset t;
    t.name = name;
    t.constantValue = value;
    return t;
}

// A diffuse material of one colour.
void addColourMaterial(ScenePreset& preset, Group g, const std::string& name, const std::array<float, 3>& colour)
{
    // Puts the generated texture and material into group g's own lists, which keeps them apart
    // from the user's group.
    addConstantMaterial(group(preset.textureGroups, g), group(preset.materialGroups, g), name, MaterialType_Lambertian,
                        {colour[0], colour[1], colour[2]});
}

// Builds the whole list before it touches the preset. A nameless texture therefore returns an
// error with nothing changed, and with write false the function only checks. A file takes
// precedence over color, and color over value. A constant colour sets channel 3, which
// readSurfaceTables uses to tell a colour from a single value.
std::string writeTextures(ScenePreset& preset, const std::vector<Entry>& entries, bool write)
{
    std::vector<TexturePreset> out;
    for (const Entry& e : entries) {
        if (e.text("name").empty())
            return "texture.name: every texture needs a name";
        TexturePreset& t = out.emplace_back();
        t.name = e.text("name");
        if (e.has("file")) {
            t.type = 1;
            t.filePath = e.text("file");
            t.pathType = PathType::Absolute;
            t.channel = static_cast<std::int32_t>(e.number("channel", 3));
            t.hostValue = e.number("host_value", 1.0f);
        } else if (e.has("color")) {
            const auto c = e.triple("color", {1, 1, 1});
            t.channel = 3;
            t.constantColor = {c[0], c[1], c[2]};
        } else {
            t.constantValue = e.number("value", 1.0f);
        }
    }
    if (write)
        group(preset.textureGroups, UserGroup) = std::move(out);
    return "";
}

std::string writeMaterials(ScenePreset& preset, const std::vector<Entry>& entries, bool write)
{
    std::vector<MaterialPreset> out;
    for (const Entry& e : entries) {
        if (e.text("name").empty())
            return "material.name: every material needs a name";
        // A missing type gives index 0, the first name in kMaterialTypeNames. The name is matched
        // without regard to case, and an unknown name gives a negative index, which is reported.
        const int type = e.has("type") ? indexOfIgnoringCase(e.text("type"), kMaterialTypeNames) : 0;
        if (type < 0)
            return "material.type: unknown type \"" + e.text("type") + "\"";
        MaterialPreset& m = out.emplace_back();
        m.name = e.text("name");
        m.type = static_cast<MaterialType>(type);
        // Records whether the key was given, and its texture name (empty when it was not given).
        const auto slot = [&](const char* key, bool& flag, std::string& name) {
            flag = e.has(key);
            name = e.text(key);
        };
        slot("diffuse", m.hasDiffTex, m.diffTexName);
        slot("specular", m.hasSpecTex, m.specTexName);
        slot("roughness", m.hasRoughnessTex, m.roughnessTexName);
        slot("aux", m.hasAuxTex, m.auxTexName);
        slot("eta_in", m.hasEtaInTex, m.etaInTexName);
        // eta_out has no flag of its own. readSurfaceTables writes it back only when eta_in is
        // set.
        m.etaOutTexName = e.text("eta_out");
        slot("alpha", m.hasAlphaTex, m.alphaTexName);
        // Every material ends up with an alpha texture, so that readSurfaceTables can hide the
        // default by its name "opaque".
        if (!m.hasAlphaTex) {  // opaque unless told otherwise
            m.hasAlphaTex = true;
            m.alphaTexName = "opaque";
        }
    }
    if (write) {
        group(preset.materialGroups, UserGroup) = std::move(out);
        // The texture every material without an alpha of its own uses.
        auto& own = group(preset.textureGroups, SphereGroup);
        // The shared "opaque" texture lives in the sphere group and is added only once.
        // writeSpheres keeps it when it clears that group.
        if (std::none_of(own.begin(), own.end(), [](const TexturePreset& t) { return t.name == "opaque"; }))
            own.push_back(constantTexture("opaque", 1.0f));
    }
    return "";
}

// Each mesh gets a group of its own holding just that mesh. A mesh given only a colour uses a
// material named after its 1-based position; for example, the second entry becomes "mesh 2".
// readSurfaceTables relies on that name to report the colour back.
std::string writeMeshes(ScenePreset& preset, const std::vector<Entry>& entries, bool write)
{
    std::vector<MedicalMeshDataPresetGroup> out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.text("file").empty())
            return "mesh.file: every mesh needs a file";
        // Exactly one of material and color must be given: giving both, or neither, is refused.
        if (e.has("material") == e.has("color"))
            return "mesh: give either material or color";
        MedicalMeshDataPreset mesh;
        mesh.filePath = e.text("file");
        mesh.frame = e.has("frame") ? e.text("frame") : "LPS";
        // The frame name is checked through frameValue; any name other than those in the message
        // yields a negative value.
        if (mesh.frameValue() < 0)
            return "mesh.frame: expected LPS, RAS or Volume, got \"" + mesh.frame + "\"";
        mesh.translation = e.triple("translation", {0, 0, 0});
        mesh.rotationX = e.number("rotation_x", 0.0f);
        mesh.rotationY = e.number("rotation_y", 0.0f);
        mesh.scale = e.triple("scale", {1, 1, 1});
        mesh.materialName = e.has("material") ? e.text("material") : "mesh " + std::to_string(i + 1);
        MedicalMeshDataPresetGroup& g = out.emplace_back();
        g.meshes.push_back(mesh);
        // Without a colour the group colour stays white, since the material named by the user
        // decides the look.
        const auto c = e.triple("color", {1, 1, 1});
        g.groupColor = {c[0], c[1], c[2]};
    }
    // Counted after every entry has been built, so a list of ten or more meshes writes nothing.
    if (out.size() > 9)
        return "mesh: at most 9 meshes";
    if (write) {
        // Removes the colour materials of the previous mesh list before it makes new ones, so
        // stale "mesh N" materials do not remain.
        group(preset.textureGroups, MeshGroup).clear();
        group(preset.materialGroups, MeshGroup).clear();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].has("color"))
                addColourMaterial(preset, MeshGroup, "mesh " + std::to_string(i + 1), entries[i].triple("color", {}));
        preset.meshGroups = std::move(out);
    }
    return "";
}

// Puts every sphere into one set. Without a center the sphere sits at the origin, and without a
// radius the radius is 1.
std::string writeSpheres(ScenePreset& preset, const std::vector<Entry>& entries, bool write)
{
    SphereSetPreset set;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.has("material") == e.has("color"))
            return "sphere: give either material or color";
        SpherePreset& s = set.spheres.emplace_back();
        s.center = e.triple("center", {0, 0, 0});
        s.radius = e.number("radius", 1.0f);
        s.materialName = e.has("material") ? e.text("material") : "sphere " + std::to_string(i + 1);
    }
    if (write) {
        auto& textures = group(preset.textureGroups, SphereGroup);
        // Keeps only the shared "opaque" texture, which materials without an alpha of their own
        // use, and drops the colour textures of earlier spheres.
        textures.erase(std::remove_if(textures.begin(), textures.end(),
                                      [](const TexturePreset& t) { return t.name != "opaque"; }),
                       textures.end());
        group(preset.materialGroups, SphereGroup).clear();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].has("color"))
                addColourMaterial(preset, SphereGroup, "sphere " + std::to_string(i + 1),
                                  entries[i].triple("color", {}));
        preset.sphereSets.clear();
        // An empty sphere list leaves no set, and readSurfaceTables then reports no spheres.
        if (!set.spheres.empty())
            preset.sphereSets.push_back(std::move(set));
    }
    return "";
}

}  // namespace

bool isSurfaceTable(const std::string& table)
{
    return !keysOf(table).empty();
}

// Expects a table accepted by isSurfaceTable; any other name would reach writeSpheres. Errors from
// reading the entries come back before any writer runs.
std::string applySurfaceTable(ScenePreset& preset, const std::string& table, const py::handle& value, bool write)
{
    std::vector<Entry> entries;
    std::string error = readEntries(table, value, entries);
    if (!error.empty())
        return error;
    if (table == "texture")
        return writeTextures(preset, entries, write);
    if (table == "material")
        return writeMaterials(preset, entries, write);
    if (table == "mesh")
        return writeMeshes(preset, entries, write);
    return writeSpheres(preset, entries, write);
}

// Reports only the user's group of textures and materials. Colour materials made for meshes and
// spheres are hidden, and those surfaces show their colour instead.
void readSurfaceTables(py::dict& out, const ScenePreset& preset)
{
    const auto triple = [](float a, float b, float c) { return py::cast(std::vector<float>{a, b, c}); };
    // Returns null when the group does not exist yet, for example before any texture table has
    // been written.
    const auto userGroup = [](const auto& groups) -> decltype(&groups[0]) {
        return groups.size() > UserGroup ? &groups[UserGroup] : nullptr;
    };
    py::list textures, materials, meshes, spheres;
    if (const auto* group = userGroup(preset.textureGroups)) {
        for (const TexturePreset& t : *group) {
            py::dict d;
            d["name"] = t.name;
            if (t.type == 1) {
                d["file"] = t.filePath;
                d["channel"] = t.channel;
                d["host_value"] = t.hostValue;
            } else if (t.channel == 3) {
                d["color"] = triple(t.constantColor.r, t.constantColor.g, t.constantColor.b);
            } else {
                d["value"] = t.constantValue;
            }
            textures.append(d);
        }
    }
    if (const auto* group = userGroup(preset.materialGroups)) {
        for (const MaterialPreset& m : *group) {
            py::dict d;
            d["name"] = m.name;
            // A type outside the known range reads back as the first type name.
            d["type"] = kMaterialTypeNames[m.type >= 0 && m.type <= MaterialType_Color ? m.type : 0];
            const auto slot = [&](const char* key, bool flag, const std::string& name) {
                if (flag)
                    d[key] = name;
            };
            slot("diffuse", m.hasDiffTex, m.diffTexName);
            slot("specular", m.hasSpecTex, m.specTexName);
            slot("roughness", m.hasRoughnessTex, m.roughnessTexName);
            slot("aux", m.hasAuxTex, m.auxTexName);
            slot("eta_in", m.hasEtaInTex, m.etaInTexName);
            slot("eta_out", m.hasEtaInTex, m.etaOutTexName);
            // Hides the "opaque" alpha that writeMaterials supplies by default, so that reading a
            // description back and writing it again gives the same table.
            slot("alpha", m.hasAlphaTex && m.alphaTexName != "opaque", m.alphaTexName);
            materials.append(d);
        }
    }
    for (std::size_t i = 0; i < preset.meshGroups.size(); ++i) {
        const MedicalMeshDataPresetGroup& g = preset.meshGroups[i];
        for (const MedicalMeshDataPreset& mesh : g.meshes) {
            py::dict d;
            d["file"] = mesh.filePath;
            // A mesh whose material carries its generated name "mesh i+1" reads back as its group
            // colour; any other material name is reported as it stands.
            if (mesh.materialName == "mesh " + std::to_string(i + 1))
                d["color"] = triple(g.groupColor.r, g.groupColor.g, g.groupColor.b);
            else
                d["material"] = mesh.materialName;
            d["frame"] = mesh.frame;
            d["translation"] = triple(mesh.translation[0], mesh.translation[1], mesh.translation[2]);
            d["rotation_x"] = mesh.rotationX;
            d["rotation_y"] = mesh.rotationY;
            d["scale"] = triple(mesh.scale[0], mesh.scale[1], mesh.scale[2]);
            meshes.append(d);
        }
    }
    if (!preset.sphereSets.empty()) {
        // Binding the temporary to a const reference keeps it alive for the loop. Only the first
        // sphere set is read, which is the only one writeSpheres makes.
        const auto& own = preset.textureGroups.size() > SphereGroup ? preset.textureGroups[SphereGroup]
                                                                    : std::vector<TexturePreset>();
        for (std::size_t i = 0; i < preset.sphereSets[0].spheres.size(); ++i) {
            const SpherePreset& sphere = preset.sphereSets[0].spheres[i];
            py::dict d;
            d["center"] = triple(sphere.center[0], sphere.center[1], sphere.center[2]);
            d["radius"] = sphere.radius;
            // A colour is reported only when the sphere still has its generated name and the
            // sphere group holds a texture named after it plus " colour", for example "sphere 1
            // colour". Otherwise the material name is reported.
            const std::string colourName = sphere.materialName + " colour";
            const auto found = std::find_if(own.begin(), own.end(),
                                            [&](const TexturePreset& t) { return t.name == colourName; });
            if (sphere.materialName == "sphere " + std::to_string(i + 1) && found != own.end())
                d["color"] = triple(found->constantColor.r, found->constantColor.g, found->constantColor.b);
            else
                d["material"] = sphere.materialName;
            spheres.append(d);
        }
    }
    out["texture"] = textures;
    out["material"] = materials;
    out["mesh"] = meshes;
    out["sphere"] = spheres;
}

void describeSurfaceTables(py::dict& out)
{
    for (const char* table : {"texture", "material", "mesh", "sphere"}) {
        py::dict keys;
        for (const Key& k : keysOf(table)) {
            py::dict d;
            d["type"] = k.type;
            d["doc"] = k.doc;
            // String keys have no range, so only numeric keys get "range" as a (lo, hi) tuple.
            if (std::string(k.type) != "string")
                d["range"] = py::make_tuple(k.lo, k.hi);
            keys[k.name] = d;
        }
        out[table] = keys;
    }
}

}  // namespace pyzendral
