/*
 * Python-facing queries: the metadata and a copy of the intensities of a ready session's volume,
 * the chosen device backend, and checks of mesh and image files. A session that is not ready gives
 * an empty dict or None. A bad file or argument raises ValueError with the reader's reason.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <pybind11/numpy.h>

#include "Device/DeviceApi.h"
#include "Shape/MeshFile.h"
#include "Utility/ImageFiles.h"
#include "ModuleFunctions.h"
#include "Session.h"

namespace py = pybind11;

namespace pyzendral {

using namespace ZendralAlgorithm;

namespace {

py::tuple triple(float a, float b, float c)
{
    return py::make_tuple(a, b, c);
}

}  // namespace

py::dict volumeInfo(Session& session)
{
    py::dict info;
    if (!session.requireReady())
        return info;
    const MedicalVolumeDataPreset& preset = session.scenePreset->volume;
    const VolumeInfoView& volume = session.scene->volume().volumeInfo;
    const float scale = preset.Scale;
    // The stored spacing carries preset.Scale, so dividing by it reports the preset's own units;
    // the affine below uses this unscaled spacing.
    const Vector3f spacing = volume.voxelSpacing / scale;

    info["modality"] = preset.modality;
    info["resolution"] = py::make_tuple(volume.resolution.x, volume.resolution.y, volume.resolution.z);
    info["spacing"] = triple(spacing.x, spacing.y, spacing.z);
    info["intensity_range"] = py::make_tuple(volume.intensityMin, volume.intensityMax);
    // Voxel counts per bin of the intensity range (the stored bins are log2(count + 1)).
    py::list counts;
    for (float bin : preset.histograms.bins[0])
        counts.append(std::round(std::exp2(static_cast<double>(bin)) - 1.0));
    info["histogram"] = counts;
    // Voxel index (i, j, k, 1) to the patient frame (LPS, mm).
    const Matrix4x4& axes = volume.patientAxes.m;
    py::list affine;
    for (int row = 0; row < 3; ++row) {
        // Each row is an axis-direction component times that axis's spacing, plus the origin: with
        // identity axes, spacing (0.5, 0.5, 2) and origin (10, 0, 0), voxel (2, 0, 1) maps to (11,
        // 0, 2).
        affine.append(py::make_tuple(axes.m[row][0] * spacing.x, axes.m[row][1] * spacing.y,
                                     axes.m[row][2] * spacing.z, volume.patientOrigin[row]));
    }
    affine.append(py::make_tuple(0.0f, 0.0f, 0.0f, 1.0f));
    info["affine"] = affine;
    info["patient_frame"] = volume.patientFramed;
    // The mask channels: labels in mask 1, the body mask in mask 2.
    info["labels"] = volume.hasMask1;
    info["body_mask"] = volume.hasMask2;
    return info;
}

py::object volumeArray(Session& session)
{
    if (!session.requireReady())
        return py::none();
    const VolumeInfoView& volume = session.scene->volume().volumeInfo;
    if (!volume.hasIntensity || !volume.intensityData)
        return py::none();
    const Vector3u res = volume.resolution;
    // Shape [Z, Y, X], so array[k, j, i] is voxel (i, j, k), the same convention volumeArrayOf
    // reads.
    py::array_t<float> array({static_cast<py::ssize_t>(res.z), static_cast<py::ssize_t>(res.y),
                              static_cast<py::ssize_t>(res.x)});
    // A copy of x * y * z floats in order, so the array does not depend on the session after it
    // returns.
    std::copy_n(volume.intensityData, std::size_t(res.x) * res.y * res.z, array.mutable_data());
    return std::move(array);
}

py::dict deviceInfo()
{
    const zdl::DeviceSelection& selection = zdl::selectDevice();
    py::dict info;
    info["backend"] = selection.backend == zdl::Backend::Cuda ? "cuda" : "host";
    info["cuda_devices"] = selection.cudaDeviceCount;
    info["host_threads"] = zdl::hostThreadCount();
    return info;
}

py::dict meshInfo(const std::string& path)
{
    std::vector<Triangle> triangles;
    std::string reason;
    {
        // Releasing the GIL lets other Python threads run while the reader works.
        py::gil_scoped_release waiting;  // for the reader process, up to its time limit
        reason = readMeshFile(path, triangles, Transform(), 0);
    }
    if (!reason.empty())
        throw py::value_error(meshFileError(path, reason));
    // The bounds start from the first triangle and grow by union with every triangle.
    Bounds3 bounds = triangles[0].WorldBound();
    for (const Triangle& t : triangles)
        bounds = unite(bounds, t.WorldBound());
    py::dict info;
    info["triangles"] = triangles.size();
    info["bounds"] = py::make_tuple(triple(bounds.min.x, bounds.min.y, bounds.min.z),
                                    triple(bounds.max.x, bounds.max.y, bounds.max.z));
    return info;
}

py::dict imageInfo(const std::string& path, const std::string& use)
{
    ImageUse imageUse;
    // Only the exact, lower-case words 'environment' and 'texture' are accepted.
    if (use == "environment")
        imageUse = ImageUse::Environment;
    else if (use == "texture")
        imageUse = ImageUse::Texture;
    else
        throw py::value_error("use must be 'environment' or 'texture', got '" + use + "'");
    const ImageFileCheck check = checkImageFile(path, imageUse);
    if (!check.ok)
        throw py::value_error(check.problem.empty() ? "image file " + path + " cannot be read" : check.problem);
    py::dict info;
    info["width"] = check.width;
    info["height"] = check.height;
    return info;
}

}  // namespace pyzendral
