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

// Model files are imported by a process of their own (zendral-mesh-reader, installed with the
// module) under these limits: Assimp's crash, hang or flood on a damaged file ends that
// process only.
constexpr double kMeshReaderSeconds = 30.0;
constexpr std::uint64_t kMeshReaderMebibytes = 4096;
// Below that cap, memory in proportion to the file: an importer that needs more for a small
// file is reading counts the file cannot hold (valid meshes take a few times their size).
constexpr std::uint64_t kMeshReaderMinMebibytes = 512;
constexpr std::uint64_t kMeshReaderBytesPerFileByte = 32;
constexpr const char* kMeshReaderName = "zendral-mesh-reader";

struct MeshReader {
    std::string program;  // the reader's path
    double seconds = kMeshReaderSeconds;
    std::uint64_t mebibytes = kMeshReaderMebibytes;
};

// The reader installed beside the module (the build tree's for the C++ tests); the
// environment variable ZENDRAL_MESH_READER names another.
MeshReader defaultMeshReader();

// Reads one model file (any format Assimp reads: OBJ, STL, PLY, glTF/GLB, ...) and appends its
// triangles, placed by M, with the given material. Node transformations in the file are
// ignored. Returns "" when read, else why not (one line; the file is not named in it). When the
// importer itself failed the reason starts with "could not be read: ".
std::string readMeshFile(const std::string& path, std::vector<Triangle>& triangles, const Transform& M,
                         std::int32_t materialIndex, const MeshReader& reader = defaultMeshReader());

// The line for a file readMeshFile refused: "mesh file PATH: REASON", or
// "mesh file PATH could not be read: ..." when the importer failed.
std::string meshFileError(const std::string& path, const std::string& reason);

// readMeshFile with the outcome logged: False with one error line naming the file.
bool loadMeshFile(const std::string& path, std::vector<Triangle>& triangles, const Transform& M,
                  std::int32_t materialIndex);

}  // namespace ZendralAlgorithm
