// The scene description as a dictionary of tables: every field a user may set, with its
// type, range and meaning, read back and written from Python.
#include <pybind11/stl.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "ModuleFunctions.h"
#include "ModuleState.h"
#include "SceneBuild.h"
#include "SurfaceDescription.h"
#include "Scene/ScenePresetCheck.h"

namespace py = pybind11;

namespace pyzendral {

using namespace ZendralAlgorithm;

namespace {

constexpr double kAny = std::numeric_limits<double>::infinity();

// One settable field: where it lives, how it converts and what it means.
template <class Owner>
struct Field {
    const char* key;
    const char* type;  // "float", "int", "bool", "string", "float[N]", "int[N]"
    double lo, hi;     // range of every number
    const char* doc;
    std::function<py::object(const Owner&)> get;
    std::function<void(Owner&, const std::vector<double>&, const std::string&)> set;
};

// Numbers of a value, or an error text naming what was expected.
std::string readNumbers(const py::handle& value, const std::string& type, double lo, double hi,
                        std::vector<double>& numbers, std::string& text)
{
    const bool isBool = type == "bool", isString = type == "string", isInt = type.rfind("int", 0) == 0;
    const std::size_t count = type.find('[') == std::string::npos ? 1 : std::stoul(type.substr(type.find('[') + 1));
    if (isString) {
        if (!py::isinstance<py::str>(value))
            return "expected a string";
        text = value.cast<std::string>();
        return "";
    }
    std::vector<py::handle> items;
    if (count == 1) {
        items.push_back(value);
    } else {
        if (!py::isinstance<py::list>(value) && !py::isinstance<py::tuple>(value))
            return "expected a list of " + std::to_string(count) + " numbers";
        for (const py::handle item : value)
            items.push_back(item);
        if (items.size() != count)
            return "expected " + std::to_string(count) + " numbers, got " + std::to_string(items.size());
    }
    for (const py::handle item : items) {
        if (isBool) {
            if (!py::isinstance<py::bool_>(item))
                return "expected true or false";
            numbers.push_back(item.cast<bool>() ? 1.0 : 0.0);
            continue;
        }
        if (py::isinstance<py::bool_>(item) || !(py::isinstance<py::int_>(item) || (!isInt && py::isinstance<py::float_>(item))))
            return isInt ? "expected an integer" : "expected a number";
        const double v = item.cast<double>();
        if (!std::isfinite(v) || v < lo || v > hi) {
            std::string range = "within ";
            range += (lo == -kAny ? std::string("-inf") : py::str(py::float_(lo)).cast<std::string>());
            range += " .. " + (hi == kAny ? std::string("inf") : py::str(py::float_(hi)).cast<std::string>());
            return "value out of range: " + py::str(item).cast<std::string>() + " is not " + range;
        }
        numbers.push_back(v);
    }
    return "";
}

template <class Owner, class T>
Field<Owner> number(const char* key, const char* type, double lo, double hi, const char* doc, T Owner::*member)
{
    return {key, type, lo, hi, doc, [member](const Owner& o) { return py::cast(o.*member); },
            [member](Owner& o, const std::vector<double>& v, const std::string&) { o.*member = static_cast<T>(v[0]); }};
}

template <class Owner>
Field<Owner> text(const char* key, const char* doc, std::string Owner::*member)
{
    return {key, "string", 0, 0, doc, [member](const Owner& o) { return py::cast(o.*member); },
            [member](Owner& o, const std::vector<double>&, const std::string& s) { o.*member = s; }};
}

template <class Owner, class T, std::size_t N>
Field<Owner> array(const char* key, const char* type, double lo, double hi, const char* doc,
                   std::array<T, N> Owner::*member)
{
    return {key, type, lo, hi, doc, [member](const Owner& o) { return py::cast(std::vector<T>((o.*member).begin(), (o.*member).end())); },
            [member](Owner& o, const std::vector<double>& v, const std::string&) {
                for (std::size_t i = 0; i < N; ++i)
                    (o.*member)[i] = static_cast<T>(v[i]);
            }};
}

template <class Owner>
Field<Owner> colour(const char* key, const char* doc, Spectrum3 Owner::*member)
{
    return {key, "float[3]", 0.0, kAny, doc,
            [member](const Owner& o) { return py::cast(std::vector<float>{(o.*member).r, (o.*member).g, (o.*member).b}); },
            [member](Owner& o, const std::vector<double>& v, const std::string&) {
                o.*member = {float(v[0]), float(v[1]), float(v[2])};
            }};
}

template <class Owner>
Field<Owner> pair(const char* key, double lo, double hi, const char* doc, Vector2<float> Owner::*member)
{
    return {key, "float[2]", lo, hi, doc,
            [member](const Owner& o) { return py::cast(std::vector<float>{(o.*member).x, (o.*member).y}); },
            [member](Owner& o, const std::vector<double>& v, const std::string&) { o.*member = {float(v[0]), float(v[1])}; }};
}

template <class Owner>
Field<Owner> pathType(const char* key, const char* doc, PathType Owner::*member)
{
    return {key, "int", 0, 2, doc, [member](const Owner& o) { return py::cast(static_cast<int>(o.*member)); },
            [member](Owner& o, const std::vector<double>& v, const std::string&) { o.*member = static_cast<PathType>(int(v[0])); }};
}

const std::vector<Field<CameraPreset>>& cameraFields()
{
    static const std::vector<Field<CameraPreset>> f = {
        number("cameraType", "int", 0, 1, "0 perspective, 1 orthographic", &CameraPreset::cameraType),
        array("position", "float[3]", -900000, 900000, "camera position in the world", &CameraPreset::position),
        number("rotationX", "float", -360, 360, "turn about x, degrees", &CameraPreset::rotationX),
        number("rotationY", "float", -360, 360, "turn about y, degrees", &CameraPreset::rotationY),
        number("exposure", "float", 0, 0.999, "tone-mapping exposure: 1 - exp(-v / (1 - exposure))", &CameraPreset::exposure),
        number("fov", "float", 0.1, 179, "vertical field of view, degrees", &CameraPreset::fov),
        number("orthoScale", "float", 1e-6, kAny, "half height of the orthographic view", &CameraPreset::orthoScale),
        number("lensRadius", "float", 0, kAny, "thin-lens radius; 0 is a pinhole", &CameraPreset::lensRadius),
        number("focalDistance", "float", 0, kAny, "distance of the plane in focus", &CameraPreset::focalDistance),
    };
    return f;
}

const std::vector<Field<FilmPreset>>& filmFields()
{
    static const std::vector<Field<FilmPreset>> f = {
        number("width", "int", 128, 2048, "film width in pixels", &FilmPreset::width),
        number("height", "int", 128, 2048, "film height in pixels", &FilmPreset::height),
        number("alphaOutput", "bool", 0, 1, "accumulated opacity into the output alpha (else 255)", &FilmPreset::alphaOutput),
        number("maxPasses", "int", 1, 2147483647, "passes after which the average stops", &FilmPreset::maxPasses),
        number("passLimitEnabled", "bool", 0, 1, "stop at maxPasses", &FilmPreset::passLimitEnabled),
    };
    return f;
}

const std::vector<Field<VisualizerPreset>>& visualizerFields()
{
    static const std::vector<Field<VisualizerPreset>> f = {
        number("rendererType", "int", 0, 7, "0 ray casting, 1 null-scattering path tracing (realistic), 5 meshes and spheres alone, 6 volume with meshes and spheres, 7 full scene (surfaces tinted by their group colour)", &VisualizerPreset::rendererType),
        text("device", "\"GPU\" (the device kernels) or \"CPU\" (the deterministic host path)", &VisualizerPreset::device),
        array("stepLength", "float[2]", 1e-3, 100, "ray-marching step in voxels: first pass, later passes", &VisualizerPreset::stepLength),
        number("stepLengthBenchMark", "float", 1e-3, 100, "step length the opacities are defined for", &VisualizerPreset::stepLengthBenchMark),
        number("dataClampCenter", "float", -kAny, kAny, "data value of the iso-surface when no transfer function sets it", &VisualizerPreset::dataClampCenter),
    };
    return f;
}

const std::vector<Field<MedicalVolumeDataPreset>>& volumeFields()
{
    using V = MedicalVolumeDataPreset;
    static const std::vector<Field<V>> f = {
        number("rotationX", "float", -360, 360, "turn of the volume about x, degrees", &V::rotationX),
        number("rotationY", "float", -360, 360, "turn of the volume about y, degrees", &V::rotationY),
        array("viewRotation", "float[9]", -1, 1, "rotation from the patient frame into the world, row by row", &V::viewRotation),
        array("translation", "float[3]", -900000, 900000, "offset of the volume in the world", &V::translation),
        {"bound", "float[6]", 0, 1, "crop box: lower corner then upper corner, fractions of the extent",
         [](const V& v) { return py::cast(std::vector<float>{v.bound[0][0], v.bound[0][1], v.bound[0][2], v.bound[1][0], v.bound[1][1], v.bound[1][2]}); },
         [](V& v, const std::vector<double>& n, const std::string&) {
             for (int i = 0; i < 6; ++i)
                 v.bound[i / 3][i % 3] = float(n[i]);
         }},
        array("dataClamp", "float[2]", -kAny, kAny, "lower and upper data value kept", &V::dataClamp),
    };
    return f;
}

const std::vector<Field<HdrEnvironmentLightPreset>>& environmentFields()
{
    using E = HdrEnvironmentLightPreset;
    static const std::vector<Field<E>> f = {
        number("useEnvironmentMap", "int", 0, 1, "0 constant radiances, 1 images", &E::useEnvironmentMap),
        number("lightMode", "int", 0, 1, "1 takes the illumination from the image", &E::lightMode),
        number("backgroundMode", "int", 0, 1, "1 shows the background image", &E::backgroundMode),
        number("lightOptionFlag", "int", 0, 1, "handed to the light as a flag", &E::lightOptionFlag),
        pair("scale", 0, kAny, "scale of the illumination and of the background", &E::scale),
        colour("constantBackgroundRadiance", "radiance of the constant background (RGB)", &E::constantBackgroundRadiance),
        colour("constantIlluminationRadiance", "radiance of the constant illumination (RGB)", &E::constantIlluminationRadiance),
        text("lightFilePath", "illumination image: .hdr, .exr or .png, equirectangular", &E::lightFilePath),
        pathType("lightPathType", "0 relative to the scene folder, 1 as given, 2 under Resources/", &E::lightPathType),
        text("lightWeight", "\"equation\" or \"square\"", &E::lightWeight),
        text("backgroundFilePath", "background image; empty shows the illumination image", &E::backgroundFilePath),
        pathType("backgroundPathType", "path type of backgroundFilePath", &E::backgroundPathType),
        text("backgroundWeight", "\"equation\" or \"square\"", &E::backgroundWeight),
        pair("lightRotation", -360, 360, "turn of the illumination about x then y, degrees", &E::lightRotation),
        number("backgroundOptionFlag", "int", 0, 1, "handed to the light as a flag", &E::backgroundOptionFlag),
        pair("backgroundRotation", -360, 360, "turn of the background about x then y, degrees", &E::backgroundRotation),
    };
    return f;
}

// A visualisation light of any kind: the union of their fields, with kind naming which.
struct VisLight {
    std::string kind = "directional";
    Spectrum3 color{1.0f, 1.0f, 1.0f};
    float intensity = 1.0f;
    float theta = 0.0f;
    float phi = 0.0f;
    float distance = 0.0f;
    float lightParameter = 0.0f;
    Vector2<float> size{1.0f, 1.0f};
};

const std::vector<Field<VisLight>>& visLightFields()
{
    static const std::vector<Field<VisLight>> f = {
        text("kind", "\"directional\", \"point\" or \"quad\"", &VisLight::kind),
        colour("color", "colour (RGB)", &VisLight::color),
        number("intensity", "float", 0, kAny, "radiance is color x intensity", &VisLight::intensity),
        number("theta", "float", -360, 360, "direction towards the light: degrees from +y", &VisLight::theta),
        number("phi", "float", -360, 360, "direction towards the light: degrees from +x towards +z", &VisLight::phi),
        number("distance", "float", 0, 900000, "point and quad lights: distance from the volume", &VisLight::distance),
        number("lightParameter", "float", -kAny, kAny, "point lights: handed to the light unchanged", &VisLight::lightParameter),
        pair("size", 0, 900000, "quad lights: width and height", &VisLight::size),
    };
    return f;
}

template <class Owner>
py::dict describe(const std::vector<Field<Owner>>& fields)
{
    py::dict out;
    for (const auto& f : fields) {
        py::dict d;
        d["type"] = f.type;
        d["doc"] = f.doc;
        if (std::string(f.type) != "string" && std::string(f.type) != "bool")
            d["range"] = py::make_tuple(f.lo, f.hi);
        out[f.key] = d;
    }
    return out;
}

template <class Owner>
py::dict values(const std::vector<Field<Owner>>& fields, const Owner& owner)
{
    py::dict out;
    for (const auto& f : fields)
        out[f.key] = f.get(owner);
    return out;
}

// Reads one table into owner (or, without owner, only checks it); returns the first mistake
// as "table.key: what".
template <class Owner>
std::string fill(const std::string& table, const std::vector<Field<Owner>>& fields, const py::handle& value, Owner* owner)
{
    if (!py::isinstance<py::dict>(value))
        return table + ": expected a table";
    for (const auto& [keyHandle, item] : py::reinterpret_borrow<py::dict>(value)) {
        const std::string key = py::str(keyHandle);
        const Field<Owner>* field = nullptr;
        for (const auto& f : fields)
            if (key == f.key)
                field = &f;
        if (!field)
            return table + "." + key + ": unknown key";
        std::vector<double> numbers;
        std::string text;
        const std::string error = readNumbers(item, field->type, field->lo, field->hi, numbers, text);
        if (!error.empty())
            return table + "." + key + ": " + error;
        if (owner)
            field->set(*owner, numbers, text);
    }
    return "";
}

VisLight visLightOf(const Vis_DirectionalLightPreset& p) { return {"directional", p.color, p.intensity, p.theta, p.phi}; }
VisLight visLightOf(const Vis_PointLightPreset& p) { return {"point", p.color, p.intensity, p.theta, p.phi, p.distance, p.lightParameter}; }
VisLight visLightOf(const Vis_QuadAreaLightPreset& p) { return {"quad", p.color, p.intensity, p.theta, p.phi, p.distance, 0.0f, p.size}; }

// Writes the description into preset; the first mistake is returned and nothing is written.
std::string applyTo(ScenePreset& preset, const py::dict& description)
{
    std::vector<VisLight> lights;
    bool replaceLights = false;
    // The first round only checks; the second writes.
    for (int round = 0; round < 2; ++round) {
        const bool write = round == 1;
        for (const auto& [tableHandle, value] : description) {
            const std::string table = py::str(tableHandle);
            std::string error;
            if (table == "camera")
                error = fill(table, cameraFields(), value, write ? &preset.camera : nullptr);
            else if (table == "film")
                error = fill(table, filmFields(), value, write ? &preset.film : nullptr);
            else if (table == "visualizer")
                error = fill(table, visualizerFields(), value, write ? &preset.visualizer : nullptr);
            else if (table == "volume")
                error = fill(table, volumeFields(), value, write ? &preset.volume : nullptr);
            else if (table == "environment")
                error = fill(table, environmentFields(), value, write ? &preset.environmentLight : nullptr);
            else if (table == "vis_light") {
                if (write)
                    continue;
                replaceLights = true;
                if (!py::isinstance<py::list>(value))
                    return "vis_light: expected a list of tables";
                for (const py::handle item : value) {
                    VisLight light;
                    error = fill(table, visLightFields(), item, &light);
                    if (error.empty() && light.kind != "directional" && light.kind != "point" && light.kind != "quad")
                        error = "vis_light.kind: expected \"directional\", \"point\" or \"quad\", got \"" + light.kind + "\"";
                    if (!error.empty())
                        break;
                    lights.push_back(light);
                }
            } else if (isSurfaceTable(table))
                error = applySurfaceTable(preset, table, value, write);
            else
                error = table + ": unknown table";
            if (!error.empty())
                return error;
        }
        if (!write && replaceLights) {
            std::size_t counts[3] = {0, 0, 0};
            for (const VisLight& l : lights)
                ++counts[l.kind == "directional" ? 0 : (l.kind == "point" ? 1 : 2)];
            for (std::size_t c : counts)
                if (c > 5)
                    return "vis_light: at most 5 lights of each kind";
        }
    }
    if (replaceLights) {
        VisLightPresets& v = preset.visLights;
        v.directionalLights.clear();
        v.pointLights.clear();
        v.quadAreaLights.clear();
        for (const VisLight& l : lights) {
            if (l.kind == "directional") {
                Vis_DirectionalLightPreset& p = v.directionalLights.emplace_back();
                p.color = l.color, p.intensity = l.intensity, p.theta = l.theta, p.phi = l.phi;
            } else if (l.kind == "point") {
                Vis_PointLightPreset& p = v.pointLights.emplace_back();
                p.color = l.color, p.intensity = l.intensity, p.theta = l.theta, p.phi = l.phi;
                p.distance = l.distance, p.lightParameter = l.lightParameter;
            } else {
                Vis_QuadAreaLightPreset& p = v.quadAreaLights.emplace_back();
                p.color = l.color, p.intensity = l.intensity, p.theta = l.theta, p.phi = l.phi;
                p.distance = l.distance, p.size = l.size;
            }
        }
    }
    return "";
}

}  // namespace

py::dict sceneDescriptionFields()
{
    py::dict out;
    out["camera"] = describe(cameraFields());
    out["film"] = describe(filmFields());
    out["visualizer"] = describe(visualizerFields());
    out["volume"] = describe(volumeFields());
    out["environment"] = describe(environmentFields());
    out["vis_light"] = describe(visLightFields());
    describeSurfaceTables(out);
    return out;
}

py::dict sceneDescription()
{
    py::dict out;
    if (!requireInitialised())
        return out;
    const ScenePreset& p = *moduleState().scenePreset;
    out["camera"] = values(cameraFields(), p.camera);
    out["film"] = values(filmFields(), p.film);
    out["visualizer"] = values(visualizerFields(), p.visualizer);
    out["volume"] = values(volumeFields(), p.volume);
    out["environment"] = values(environmentFields(), p.environmentLight);
    py::list lights;
    for (const auto& l : p.visLights.directionalLights)
        lights.append(values(visLightFields(), visLightOf(l)));
    for (const auto& l : p.visLights.pointLights)
        lights.append(values(visLightFields(), visLightOf(l)));
    for (const auto& l : p.visLights.quadAreaLights)
        lights.append(values(visLightFields(), visLightOf(l)));
    out["vis_light"] = lights;
    readSurfaceTables(out, p);
    return out;
}

bool applySceneDescription(const py::dict& description)
{
    if (!requireReady())
        return false;
    ModuleState& state = moduleState();
    ScenePreset& preset = *state.scenePreset;
    const std::string error = applyTo(preset, description);
    if (!error.empty()) {
        std::cout << "scene description: " << error << std::endl;
        return false;
    }
    state.ready = false;
    state.scene->release();
    state.visualizer->release();
    if (!checkScenePreset(preset))
        return false;
    return buildSceneFromDescription();
}

}  // namespace pyzendral
