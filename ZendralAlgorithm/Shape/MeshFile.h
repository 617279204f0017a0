#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Shape/Triangle.h"
#include "Utility/Transform.h"

namespace ZendralAlgorithm {

// Model files come from strangers: larger ones are refused before they are read.
constexpr std::uint64_t kMaxMeshFileBytes = std::uint64_t(2) << 30;
constexpr std::size_t kMaxMeshTriangles = 50'000'000;

// Reads one model file (any format Assimp reads: OBJ, STL, PLY, glTF/GLB, ...) and appends its
// triangles, placed by M, with the given material. Node transformations in the file are
// ignored. Returns "" when read, else why not (one line; the file is not named in it).
std::string readMeshFile(const std::string& path, std::vector<Triangle>& triangles, const Transform& M,
                         std::int32_t materialIndex);

// readMeshFile with the outcome logged: False with one error line naming the file.
bool loadMeshFile(const std::string& path, std::vector<Triangle>& triangles, const Transform& M,
                  std::int32_t materialIndex);

}  // namespace ZendralAlgorithm
