#pragma once

// Where the volume's channels come from, as scene-description tables: [[volume_file]] (raw
// files and DICOM series), [[generated_volume]] (channels made at load) and [[dpmcltf]] (the
// data mapper's reserved SLTF list). Each table given replaces its list.
#include <pybind11/pybind11.h>

#include <string>

namespace ZendralAlgorithm {
class ScenePreset;
}

namespace pyzendral {

bool isVolumeSourceTable(const std::string& table);
// Checks one table (and, with write, writes it); the first mistake as "table.key: what".
std::string applyVolumeSourceTable(ZendralAlgorithm::ScenePreset& preset, const std::string& table,
                                   const pybind11::handle& value, bool write);
// The tables as the description holds them now. A volume given as an array from Python has no
// file to name, so volume_file is left out while any channel comes from memory.
void readVolumeSourceTables(pybind11::dict& out, const ZendralAlgorithm::ScenePreset& preset);
void describeVolumeSourceTables(pybind11::dict& out);

}  // namespace pyzendral
