#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace ZendralAlgorithm {
class ScenePreset;
}

namespace pyzendral {

// The scene description's surface tables: [[texture]], [[material]], [[mesh]] and [[sphere]].
// Each table given replaces its list in the description; a mesh or sphere with a colour and
// no material gets a diffuse material of that colour.
bool isSurfaceTable(const std::string& table);
// Checks one table (and, with write, writes it); the first mistake as "table.key: what".
std::string applySurfaceTable(ZendralAlgorithm::ScenePreset& preset, const std::string& table,
                              const pybind11::handle& value, bool write);
// The surface tables as the description holds them now.
void readSurfaceTables(pybind11::dict& out, const ZendralAlgorithm::ScenePreset& preset);
// {table: {key: {"type", "doc", ["range"]}}} of the surface tables.
void describeSurfaceTables(pybind11::dict& out);

}  // namespace pyzendral
