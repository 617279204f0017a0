#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the mesh reader process (zendral-mesh-reader) hands back on its standard output:
//   "ZMSHRPL" and a version byte (8 bytes)
//   u32 kind: 0 a mesh, 1 a refusal
//   u64 a: vertex count, or the refusal's length in bytes
//   u64 b: triangle count (0 for a refusal)
// then the refusal's text, or the vertices (8 floats each: position, normal, uv) and the
// triangles (3 u32 vertex indices each). Numbers in the machine's own byte order: both ends
// run on the same machine. The parent trusts nothing in it before decodeMeshReply has passed.
namespace ZendralAlgorithm {

constexpr char kMeshReplyMagic[8] = {'Z', 'M', 'S', 'H', 'R', 'P', 'L', '1'};
constexpr std::size_t kMeshReplyHeaderBytes = 8 + 4 + 8 + 8;
constexpr std::size_t kMeshReplyVertexFloats = 8;
constexpr std::size_t kMeshReplyVertexBytes = kMeshReplyVertexFloats * sizeof(float);
constexpr std::size_t kMeshReplyTriangleBytes = 3 * sizeof(std::uint32_t);
constexpr std::size_t kMeshReplyMaxRefusalBytes = 4096;
// Exit status of the reader when an allocation failed under its memory limit.
constexpr int kMeshReaderExitOutOfMemory = 3;

// A mesh as plain arrays: vertices of kMeshReplyVertexFloats floats, triangles of 3 indices.
struct MeshArrays {
    std::vector<float> vertices;
    std::vector<std::uint32_t> triangles;

    std::size_t vertexCount() const { return vertices.size() / kMeshReplyVertexFloats; }
    std::size_t triangleCount() const { return triangles.size() / 3; }
};

// The reply for a mesh, or for a refusal (its text cut to kMeshReplyMaxRefusalBytes).
std::vector<std::uint8_t> encodeMeshReply(const MeshArrays& mesh);
std::vector<std::uint8_t> encodeMeshRefusal(const std::string& reason);

struct DecodedMeshReply {
    enum Kind { Mesh, Refusal, Damaged } kind = Damaged;
    MeshArrays mesh;     // Mesh
    std::string reason;  // Refusal: what is wrong with the file (one line); Damaged: with the reply
};

// Reads a reply of untrusted bytes. A Mesh has sizes that match the bytes, every index
// below the vertex count and finite positions; normals and uvs that are not finite (a
// degenerate face's normal) become 0. More than maxTriangles triangles or a position that
// is no finite number are the file's fault: a Refusal.
DecodedMeshReply decodeMeshReply(const std::uint8_t* data, std::size_t size, std::size_t maxTriangles);

}  // namespace ZendralAlgorithm
