/*
 * Holds the field table of every preset section the scene description can set: key, type, range,
 * doc, and the getter and setter of the preset member, mostly built with the helpers number,
 * array, text, colour, pair and pathType. Each table is a function-local static built on the first
 * call and returned by reference, so describe, values and fill walk one shared vector. Members
 * nested in the volume preset (bound, the octree settings, the histogram bin count) get
 * hand-written or wrapped accessors so the volume table stays flat. kVolumeLoadFields marks the
 * volume keys whose change makes volumeCanStay reload the volume.
 */
#include "SceneDescriptionTables.h"

namespace pyzendral {

using namespace ZendralAlgorithm;

// In the camera table, exposure stops at 0.999, so the 1 - exposure that its doc's formula divides
// by is never below 0.001.
const std::vector<Field<CameraPreset>>& cameraFields()
{
    using C = CameraPreset;
    // Built once on the first call; later calls return the same vector, so every caller sees the
    // same entries in the same order.
    static const std::vector<Field<C>> f = {
        number("cameraType", "int", 0, 1, "0 perspective, 1 orthographic", &C::cameraType),
        array("position", "float[3]", -900000, 900000, "camera position in the world", &C::position),
        number("rotationX", "float", -360, 360, "turn about x, degrees", &C::rotationX),
        number("rotationY", "float", -360, 360, "turn about y, degrees", &C::rotationY),
        number("exposure", "float", 0, 0.999, "tone-mapping exposure: 1 - exp(-v / (1 - exposure))", &C::exposure),
        number("fov", "float", 0.1, 179, "vertical field of view, degrees", &C::fov),
        number("orthoScale", "float", 1e-6, kAny, "half height of the orthographic view", &C::orthoScale),
        number("lensRadius", "float", 0, kAny, "thin-lens radius; 0 is a pinhole", &C::lensRadius),
        number("focalDistance", "float", 0, kAny, "distance of the plane in focus", &C::focalDistance),
        number("backgroundLensRadius", "float", 0, kAny, "handed to the camera unchanged", &C::backgroundLensRadius),
        number("cameraFlag", "bool", 0, 1, "handed to the camera and the kernels unchanged", &C::cameraFlag),
    };
    return f;
}

// In the film table, the int bounds 2147483647 and 4294967295 match signed and unsigned 32-bit
// integers. readValue checks them as doubles, which hold those values exactly.
const std::vector<Field<FilmPreset>>& filmFields()
{
    using F = FilmPreset;
    // type takes RGB or GBuffers, and the text is stored as the caller spelled it.
    static const std::vector<Field<F>> f = {
        number("width", "int", 128, 2048, "film width in pixels", &F::width),
        number("height", "int", 128, 2048, "film height in pixels", &F::height),
        number("alphaOutput", "bool", 0, 1, "accumulated opacity into the output alpha (else 255)", &F::alphaOutput),
        number("maxPasses", "int", 1, 2147483647, "passes after which the average stops", &F::maxPasses),
        number("passLimitEnabled", "bool", 0, 1, "stop at maxPasses", &F::passLimitEnabled),
        text("type", "what the film holds", &F::type, {"RGB", "GBuffers"}),
        number("filmFlag", "bool", 0, 1, "handed to the film for the kernels unchanged", &F::filmFlag),
        number("kernelValue", "float", -kAny, kAny, "handed to the film for the kernels unchanged", &F::kernelValue),
        number("imageKind", "int", -2147483648.0, 2147483647, "handed to the film unchanged", &F::imageKind),
        number("seeded", "bool", 0, 1, "seed the random numbers with seed instead of the clock", &F::seeded),
        number("seed", "int", 0, 4294967295.0, "the seed: the same seed, the same image", &F::seed),
    };
    return f;
}

// In the filter table, FilterRadius starts at 1 and Outlier_K at 0.1, while FilterMode 0 turns the
// filter off.
const std::vector<Field<FilterPreset>>& filterFields()
{
    using F = FilterPreset;
    static const std::vector<Field<F>> f = {
        number("FilterMode", "int", 0, 2147483647, "outlier-removal filter mode; 0 off", &F::FilterMode),
        number("FilterRadius", "int", 1, 2147483647, "neighbourhood radius in pixels", &F::FilterRadius),
        number("Outlier_K", "float", 0.1, kAny, "a pixel further than K deviations from its neighbours is an outlier",
               &F::Outlier_K),
        number("OutlierMode", "int", 0, 2147483647, "how outliers are found", &F::OutlierMode),
    };
    return f;
}

// In the visualizer table, stepLength holds two steps, one for the first pass and one for the
// later ones, each between 1e-3 and 100 voxels. The ten kernel settings take any 32-bit signed
// value.
const std::vector<Field<VisualizerPreset>>& visualizerFields()
{
    using V = VisualizerPreset;
    // rendererType stops at 7; 4 is accepted even though it renders nothing.
    static const std::vector<Field<V>> f = {
        // The real-time renderer (8) needs a record attached from C++; a description cannot give it yet.
        number("rendererType", "int", 0, 7,
               "0 ray casting, 1 null-scattering path tracing (realistic), 2 iso-surface, 3 non-photorealistic, "
               "5 to 7 mesh path tracing; 4 renders nothing",
               &V::rendererType),
        text("device", "the device kernels (GPU) or the deterministic host path (CPU)", &V::device, {"GPU", "CPU"}),
        array("stepLength", "float[2]", 1e-3, 100, "ray-marching step in voxels: first pass, later passes", &V::stepLength),
        number("stepLengthBenchMark", "float", 1e-3, 100, "step length the opacities are defined for", &V::stepLengthBenchMark),
        number("dataClampCenter", "float", -kAny, kAny, "data value of the iso-surface when no transfer function sets it", &V::dataClampCenter),
        number("kernelSetting1", "int", -2147483648.0, 2147483647, "handed to the kernels unchanged", &V::kernelSetting1),
        number("kernelSetting2", "int", -2147483648.0, 2147483647, "handed to the kernels unchanged", &V::kernelSetting2),
        number("kernelSetting3", "int", -2147483648.0, 2147483647, "handed to the kernels unchanged", &V::kernelSetting3),
        number("kernelSetting4", "int", -2147483648.0, 2147483647, "handed to the kernels unchanged", &V::kernelSetting4),
        number("kernelSetting5", "int", -2147483648.0, 2147483647, "handed to the kernels unchanged", &V::kernelSetting5),
        number("kernelSetting6", "int", -2147483648.0, 2147483647, "handed to the kernels unchanged", &V::kernelSetting6),
        number("kernelSetting7", "int", -2147483648.0, 2147483647, "handed to the kernels unchanged", &V::kernelSetting7),
        number("kernelSetting8", "int", -2147483648.0, 2147483647, "handed to the kernels unchanged", &V::kernelSetting8),
        number("kernelSetting9", "int", -2147483648.0, 2147483647, "handed to the kernels unchanged", &V::kernelSetting9),
        number("kernelSetting10", "int", -2147483648.0, 2147483647, "handed to the kernels unchanged", &V::kernelSetting10),
        number("kernelFlag1", "bool", 0, 1, "handed to the kernels unchanged", &V::kernelFlag1),
        number("kernelFlag2", "bool", 0, 1, "handed to the kernels unchanged", &V::kernelFlag2),
        number("kernelFlag3", "bool", 0, 1, "handed to the kernels unchanged", &V::kernelFlag3),
        number("kernelFlag4", "bool", 0, 1, "handed to the kernels unchanged", &V::kernelFlag4),
        number("kernelFlag5", "bool", 0, 1, "handed to the kernels unchanged", &V::kernelFlag5),
        number("kernelValue", "float", -kAny, kAny, "handed to the kernels unchanged", &V::kernelValue),
        number("showSliceAxis", "int", 0, 2, "axis of the slice views", &V::showSliceAxis),
        number("shading", "bool", 0, 1,
               "ray casting (GPU device): light the samples at edges by the intensity gradient (Blinn-Phong "
               "under the vis lights, or a key light from the viewer's upper left); 0 shows the transfer "
               "function's colours unlit",
               &V::shading),
    };
    return f;
}

namespace {

// Lists the volume keys whose change means reading the volume again. isVolumeLoadField compares
// exactly, so each name must match its key in volumeFields. Keys not listed, such as rotationX,
// viewRotation or clipPlane, change without a reload; bound and translation are added by
// volumeCanStay itself.
constexpr const char* kVolumeLoadFields[] = {"Scale", "ResizeScale", "resizeSpacing", "MaxGradientMagnitude",
                                             "structure", "traversal", "deviceSetting", "deviceValue", "dataClamp",
                                             "permute", "flip", "perturbation", "octreeTopLevel", "histogramBins",
                                             "resolution_load", "voxelPacing_load", "octreeFlagA", "octreeFlagB",
                                             "octreeSettingA", "octreeValuePair", "octreeSettingB"};

}  // namespace

// A linear, case-sensitive search of kVolumeLoadFields; an unknown key gives false.
bool isVolumeLoadField(const std::string& key)
{
    for (const char* name : kVolumeLoadFields)
        if (key == name)
            return true;
    return false;
}

namespace {

// A field of the volume's octree record, read and written through the volume preset.
Field<MedicalVolumeDataPreset> octree(const Field<OctreeSettings>& inner)
{
    // The inner getter and setter are copied into the lambdas by value and applied to v.octree.
    // OctreeSettings members can thus reuse number and array while keeping their key, type, range
    // and doc.
    return {inner.key, inner.type, inner.lo, inner.hi, inner.doc,
            [get = inner.get](const MedicalVolumeDataPreset& v) { return get(v.octree); },
            [set = inner.set](MedicalVolumeDataPreset& v, const std::vector<double>& n, const std::string& t) {
                set(v.octree, n, t);
            },
            inner.choices};
}

}  // namespace

// Volume keys: placement first (rotations, viewRotation, translation, bound, clipPlane), then the
// ones marked loading, which kVolumeLoadFields lists.
const std::vector<Field<MedicalVolumeDataPreset>>& volumeFields()
{
    using V = MedicalVolumeDataPreset;
    // octreeTopLevel takes its range from OctreeSettings' own limits, and histogramBins runs from
    // 1 to 65536. Both write through uint32_t casts into nested records.
    static const std::vector<Field<V>> f = {
        number("rotationX", "float", -360, 360, "turn of the volume about x, degrees", &V::rotationX),
        number("rotationY", "float", -360, 360, "turn of the volume about y, degrees", &V::rotationY),
        array("viewRotation", "float[9]", -1, 1, "rotation from the patient frame into the world, row by row", &V::viewRotation),
        array("translation", "float[3]", -900000, 900000, "offset of the volume in the world", &V::translation),
        {"bound", "float[6]", 0, 1, "crop box: lower corner then upper corner, fractions of the extent",
         [](const V& v) { return pybind11::cast(std::vector<float>{v.bound[0][0], v.bound[0][1], v.bound[0][2], v.bound[1][0], v.bound[1][1], v.bound[1][2]}); },
         [](V& v, const std::vector<double>& n, const std::string&) {
             // The six numbers fill the two corners in order: i = 4 goes to bound[1][1], the
             // second coordinate of the upper corner.
             for (int i = 0; i < 6; ++i)
                 v.bound[i / 3][i % 3] = float(n[i]);
         }},
        array("clipPlane", "float[4]", -kAny, kAny,
              "clip plane of the device renderers: normal (LPS) then offset in mm from the volume's centre; the "
              "normal's side is cut away; a zero normal for none",
              &V::clipPlane),
        array("dataClamp", "float[2]", -kAny, kAny, "lower and upper data value kept (loading)", &V::dataClamp),
        number("Scale", "float", 1e-6, kAny, "scene units per millimetre (loading)", &V::Scale),
        number("ResizeScale", "float", 1e-6, kAny, "resampling factor of the loaded grid (loading)", &V::ResizeScale),
        number("resizeSpacing", "bool", 0, 1, "resample to equal spacing on every axis (loading)", &V::resizeSpacing),
        number("MaxGradientMagnitude", "float", 1e-6, kAny, "gradient magnitude mapped to 1 (loading)", &V::MaxGradientMagnitude),
        text("structure", "storage of the volume (loading)", &V::structure, {"Texture3D", "Octree"}),
        text("traversal", "how the device renderers step through it (loading)", &V::traversal,
             {"Traversal_Voxel", "Traversal_3D_DDA", "Traversal_Octree"}),
        number("deviceSetting", "int", -2147483648.0, 2147483647, "handed to the device renderers unchanged (loading)", &V::deviceSetting),
        number("deviceValue", "float", -kAny, kAny, "handed to the device renderers unchanged (loading)", &V::deviceValue),
        array("permute", "int[3]", 0, 2, "source axis of each new axis, all three different (loading)", &V::permute),
        array("flip", "bool[3]", 0, 1, "mirror each axis (loading)", &V::flip),
        array("perturbation", "float[4]", -kAny, kAny, "noise perturbation handed to the device renderers (loading)", &V::perturbation),
        {"octreeTopLevel", "int", OctreeSettings::MinTopLevel, OctreeSettings::MaxTopLevel, "finest octree level (loading)",
         [](const V& v) { return pybind11::cast(v.octree.topLevel); },
         [](V& v, const std::vector<double>& n, const std::string&) { v.octree.topLevel = static_cast<uint32_t>(n[0]); }},
        array("resolution_load", "int[3]", 0, 4294967295.0, "voxels along x, y, z of raw files and generated volumes (loading)",
              &V::resolution_load),
        array("voxelPacing_load", "float[3]", 0, MaxVoxelSpacingMm, "voxel spacing of raw data, before Scale (loading)", &V::voxelPacing_load),
        octree(number("octreeFlagA", "bool", 0, 1, "octree flag handed to the device renderers (loading)", &OctreeSettings::flagA)),
        octree(number("octreeFlagB", "bool", 0, 1, "octree flag handed to the device renderers (loading)", &OctreeSettings::flagB)),
        octree(number("octreeSettingA", "int", -2147483648.0, 2147483647,
                      "octree setting handed to the device renderers (loading)", &OctreeSettings::settingA)),
        octree(array("octreeValuePair", "float[2]", -kAny, kAny, "octree values handed to the device renderers (loading)",
                     &OctreeSettings::valuePair)),
        octree(number("octreeSettingB", "int", -2147483648.0, 2147483647,
                      "octree setting handed to the device renderers (loading)", &OctreeSettings::settingB)),
        {"histogramBins", "int", 1, 65536, "bins of the channels' histograms (loading)",
         [](const V& v) { return pybind11::cast(v.histograms.binCount); },
         [](V& v, const std::vector<double>& n, const std::string&) { v.histograms.binCount = static_cast<uint32_t>(n[0]); }},
    };
    // The reference stays valid for the rest of the program, so volumeCanStay can read this table
    // before and after applyTo and compare the same keys.
    return f;
}

// In the environment table, lightPathType and backgroundPathType go through pathType, so only 0, 1
// and 2 are accepted. Both weights take equation or square.
const std::vector<Field<HdrEnvironmentLightPreset>>& environmentFields()
{
    using E = HdrEnvironmentLightPreset;
    // scale is a pair from 0 with no upper bound, and both colour fields take RGB values from 0
    // upwards through colour.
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
        text("lightWeight", "weighting name", &E::lightWeight, {"equation", "square"}),
        text("backgroundFilePath", "background image; empty shows the illumination image", &E::backgroundFilePath),
        pathType("backgroundPathType", "path type of backgroundFilePath", &E::backgroundPathType),
        text("backgroundWeight", "weighting name", &E::backgroundWeight, {"equation", "square"}),
        pair("lightRotation", -360, 360,
             "turn of the environment (illumination and background) about x and y, degrees: the image turns "
             "about y first, then about x",
             &E::lightRotation),
        number("backgroundOptionFlag", "int", 0, 1, "handed to the light as a flag", &E::backgroundOptionFlag),
        pair("backgroundRotation", -360, 360,
             "further turn of the background alone, degrees: about y first, then about x, before lightRotation",
             &E::backgroundRotation),
    };
    return f;
}

// The training-image table holds a text folder plus plain ints, bools and a float, with no
// choices.
const std::vector<Field<DL_GenerateImageData_Preset>>& trainingImageFields()
{
    using D = DL_GenerateImageData_Preset;
    static const std::vector<Field<D>> f = {
        text("outputDirectory", "folder the training images go to", &D::outputDirectory),
        number("modeSetting", "int", -2147483648.0, 2147483647, "kept for the generation", &D::modeSetting),
        number("settingA", "int", -2147483648.0, 2147483647, "handed to the generator", &D::settingA),
        number("settingB", "int", -2147483648.0, 2147483647, "handed to the generator", &D::settingB),
        number("flagA", "bool", 0, 1, "handed to the generator", &D::flagA),
        number("flagB", "bool", 0, 1, "handed to the generator", &D::flagB),
        number("valueSetting", "float", -kAny, kAny, "kept for the generation", &D::valueSetting),
    };
    return f;
}

// Keys of one light row. readVisLights lowercases kind before writeVisLights sorts the rows by it.
const std::vector<Field<VisLight>>& visLightFields()
{
    // writeVisLights copies distance and size only into point and quad lights, and lightParameter
    // only into point lights, so other kinds ignore them.
    static const std::vector<Field<VisLight>> f = {
        text("kind", "which light", &VisLight::kind, {"directional", "point", "quad"}),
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

}  // namespace pyzendral
