/*
 * Binds three lists of the scene preset to Python tables through static field descriptions: volume
 * files, generated volumes and the data mapper's dpmcltf SLTF list. Each table has one field list,
 * built on first use. The shared fillList, valuesList and describe helpers use that list to check
 * and write a Python value, read the preset back, or describe the keys. Writing replaces the whole
 * list, and only after the whole table passed its check. Reading leaves volume_file out while any
 * entry is held in memory.
 */
#include "VolumeSourceDescription.h"

#include <algorithm>
#include <vector>

#include "SceneDescriptionField.h"
#include "TransferFunctionDescription.h"
#include "Scene/ScenePreset.h"

namespace py = pybind11;

namespace pyzendral {

using namespace ZendralAlgorithm;

namespace {

// Upper bound for each resolution_load component; it equals 2^32 − 1.
constexpr double kLargestCount = 4294967295.0;

const std::vector<Field<VolumeFile>>& volumeFileFields()
{
    using F = VolumeFile;
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid across calls.
    static const std::vector<Field<F>> f = {
        enumeration("VolumeType", 0, 3, "channel the file supplies: 0 intensity, 2 mask 1, 3 mask 2", &F::VolumeType),
        number("fileType", "int", 0, 2, "0 raw file, 1 DICOM series (2 has no reader)", &F::fileType),
        text("filePath", "raw file", &F::filePath),
        text("dicomFolder", "folder of a DICOM series", &F::dicomFolder),
        pathType("pathType", "1 as given (default; the reader makes paths absolute), 0 relative to the working "
                             "folder, 2 under Resources/", &F::pathType),
        number("dataFormat", "int", 0, 7,
               "raw element type: 0 uint8, 1 int8, 2 uint16, 3 int16, 4 uint32, 5 int32, 6 float32; 7 none (a series)",
               &F::dataFormat),
        array("resolution_load", "int[3]", 0, kLargestCount, "raw voxels along x, y, z (0, 0, 0 takes the volume's)",
              &F::resolution_load),
        number("filterMode", "int", -2147483648.0, 2147483647,
               "0 nearest, 1 linear (default), other values keep the channel's previous mode", &F::filterMode),
    };
    return f;
}

const std::vector<Field<PreGenVolume>>& generatedVolumeFields()
{
    using G = PreGenVolume;
    // Static like the volume_file fields; generator is given zero and copyIntensity as its two
    // choices.
    static const std::vector<Field<G>> f = {
        enumeration("VolumeType", 1, 3, "channel made: 1 gradient magnitude, 2 mask 1, 3 mask 2", &G::VolumeType),
        text("generator", "how it is made", &G::generator, {"zero", "copyIntensity"}),
        array("resolution_load", "int[3]", 0, kLargestCount, "voxels along x, y, z; the volume's resolution",
              &G::resolution_load),
        number("filterMode", "int", -2147483648.0, 2147483647, "as in volume_file", &G::filterMode),
    };
    return f;
}

// A new entry of a scene file names its path in full.
VolumeFile volumeFilePrototype()
{
    VolumeFile file;
    file.pathType = PathType::Absolute;
    return file;
}

// True when at least one entry has fileType InMemory. An empty list gives false, so a preset with
// no files still reports an empty volume_file table.
bool fromMemory(const std::vector<VolumeFile>& files)
{
    return std::any_of(files.begin(), files.end(), [](const VolumeFile& f) { return f.fileType == VolumeFile::InMemory; });
}

}  // namespace

bool isVolumeSourceTable(const std::string& table)
{
    return table == "volume_file" || table == "generated_volume" || table == "dpmcltf";
}

std::string applyVolumeSourceTable(ScenePreset& preset, const std::string& table, const py::handle& value, bool write)
{
    std::string error;
    // Any name other than the first two falls into the dpmcltf branch, so only names that
    // isVolumeSourceTable accepts reach their intended list.
    if (table == "volume_file") {
        std::vector<VolumeFile> files;
        // The table is parsed into a local list, so a failed check leaves the preset as it was;
        // with write false the table is only checked. Only volume_file passes a prototype, the
        // entry whose pathType is Absolute.
        error = fillList(table, volumeFileFields(), value, files, volumeFilePrototype());
        if (error.empty() && write)
            preset.volume.volumeFile = std::move(files);
    } else if (table == "generated_volume") {
        std::vector<PreGenVolume> generated;
        error = fillList(table, generatedVolumeFields(), value, generated);
        if (error.empty() && write)
            preset.volume.preGenVol = std::move(generated);
    } else {
        std::vector<SLTFPreset> sltfs;
        error = fillList(table, sltfFields(), value, sltfs);
        if (error.empty() && write)
            preset.dataMapper.dpmcltf = std::move(sltfs);
    }
    return error;
}

void readVolumeSourceTables(py::dict& out, const ScenePreset& preset)
{
    if (!fromMemory(preset.volume.volumeFile))
        out["volume_file"] = valuesList(volumeFileFields(), preset.volume.volumeFile);
    out["generated_volume"] = valuesList(generatedVolumeFields(), preset.volume.preGenVol);
    out["dpmcltf"] = valuesList(sltfFields(), preset.dataMapper.dpmcltf);
}

void describeVolumeSourceTables(py::dict& out)
{
    out["volume_file"] = describe(volumeFileFields());
    out["generated_volume"] = describe(generatedVolumeFields());
    out["dpmcltf"] = describe(sltfFields());
}

}  // namespace pyzendral
