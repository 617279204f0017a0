#pragma once

// The transfer function as scene-description tables: [data_mapper] (mode, shading model,
// channel combination) and [[sltf]] (each SLTF's nodes and per-node values), so that a
// description carries it inline instead of naming a file.
#include <string>
#include <vector>

#include "SceneDescriptionField.h"
#include "DataMapper/DataMapperManagerPreset.h"

namespace pyzendral {

const std::vector<Field<ZendralAlgorithm::DataMapperManagerPreset>>& dataMapperFields();
const std::vector<Field<ZendralAlgorithm::SLTFPreset>>& sltfFields();

// Reads a list of SLTF tables into sltfs; the first mistake, or "" when every SLTF can pass the
// data mapper's check as it is (enough nodes rising from 0 to 1, a value per node, one SLTF
// per channel).
std::string readSltfs(const pybind11::handle& value, std::vector<ZendralAlgorithm::SLTFPreset>& sltfs);

}  // namespace pyzendral
