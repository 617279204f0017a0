/*
 * Builds and checks the mesh reader's byte replies. Each reply is a 28-byte header (magic, u32
 * kind, two u64 counts) followed by a payload. The two encoders lay the header with one helper and
 * append raw arrays or text. decodeMeshReply reads the header back at fixed offsets and checks the
 * counts against the payload length before copying anything; only then does it check indices and
 * floats. A reply that breaks the layout is Damaged, while a well-formed one that describes an
 * unusable file is a Refusal.
 */
#include "Shape/MeshReply.h"

#include <cmath>
#include <cstring>

namespace ZendralAlgorithm {

namespace {

// Appends size raw bytes in the machine's own byte order, which is the order the decoder reads
// back.
void put(std::vector<std::uint8_t>& out, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// Lays out the 28 header bytes as magic at 0, kind at 8, a at 12 and b at 20. Reserving room for
// the payload as well lets the caller's later appends fit without growing the buffer.
std::vector<std::uint8_t> header(std::uint32_t kind, std::uint64_t a, std::uint64_t b, std::size_t payload)
{
    std::vector<std::uint8_t> out;
    out.reserve(kMeshReplyHeaderBytes + payload);
    put(out, kMeshReplyMagic, sizeof(kMeshReplyMagic));
    put(out, &kind, sizeof(kind));
    put(out, &a, sizeof(a));
    put(out, &b, sizeof(b));
    return out;
}

// Uses memcpy instead of a pointer cast, because the header offsets 12 and 20 are not aligned for
// a u64.
template <class T>
T read(const std::uint8_t* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

// The text as one printable line.
std::string oneLine(const char* text, std::size_t size)
{
    // Control characters and DEL become spaces, then leading and trailing spaces are dropped, so
    // "\tbad\nfile " becomes "bad file". Text made only of spaces or control characters gives an
    // empty string.
    std::string line(text, size);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

DecodedMeshReply damaged(const std::string& why)
{
    DecodedMeshReply reply;
    reply.kind = DecodedMeshReply::Damaged;
    reply.reason = why;
    return reply;
}

DecodedMeshReply refused(const std::string& why)
{
    DecodedMeshReply reply;
    reply.kind = DecodedMeshReply::Refusal;
    reply.reason = why;
    return reply;
}

}  // namespace

std::vector<std::uint8_t> encodeMeshReply(const MeshArrays& mesh)
{
    // Byte sizes come from the whole-vertex and whole-triangle counts, so trailing floats or
    // indices that do not fill a record are not sent.
    const std::size_t vertexBytes = mesh.vertexCount() * kMeshReplyVertexBytes;
    const std::size_t triangleBytes = mesh.triangleCount() * kMeshReplyTriangleBytes;
    std::vector<std::uint8_t> out = header(0, mesh.vertexCount(), mesh.triangleCount(), vertexBytes + triangleBytes);
    put(out, mesh.vertices.data(), vertexBytes);
    put(out, mesh.triangles.data(), triangleBytes);
    return out;
}

std::vector<std::uint8_t> encodeMeshRefusal(const std::string& reason)
{
    // Longer reasons are cut to 4096 bytes, the same limit above which the decoder calls a refusal
    // Damaged.
    const std::size_t size = std::min(reason.size(), kMeshReplyMaxRefusalBytes);
    std::vector<std::uint8_t> out = header(1, size, 0, size);
    put(out, reason.data(), size);
    return out;
}

DecodedMeshReply decodeMeshReply(const std::uint8_t* data, std::size_t size, std::size_t maxTriangles)
{
    // An empty or short buffer fails here before any field is read.
    if (size < kMeshReplyHeaderBytes || std::memcmp(data, kMeshReplyMagic, sizeof(kMeshReplyMagic)) != 0)
        return damaged("the importer's reply has no header");
    // These are the header's fixed offsets; the size check above guarantees all 28 bytes exist.
    const auto kind = read<std::uint32_t>(data + 8);
    const auto a = read<std::uint64_t>(data + 12);
    const auto b = read<std::uint64_t>(data + 20);
    const std::uint8_t* payload = data + kMeshReplyHeaderBytes;
    const std::size_t payloadBytes = size - kMeshReplyHeaderBytes;

    if (kind == 1) {
        // A refusal carries its length in a and zero in b. The payload must be exactly that long,
        // so any extra bytes make the reply Damaged.
        if (b != 0 || a > kMeshReplyMaxRefusalBytes || a != payloadBytes)
            return damaged("the importer's reply does not match its counts");
        return refused(oneLine(reinterpret_cast<const char*>(payload), payloadBytes));
    }
    if (kind != 0)
        return damaged("the importer's reply is of an unknown kind");
    // Counts first against the bytes, so no product below can overflow.
    if (a > payloadBytes / kMeshReplyVertexBytes || b > payloadBytes / kMeshReplyTriangleBytes ||
        a * kMeshReplyVertexBytes + b * kMeshReplyTriangleBytes != payloadBytes)
        return damaged("the importer's reply does not match its counts");
    // Checked only after the layout holds, so a malformed reply is reported as Damaged and not
    // blamed on the file.
    if (b > maxTriangles)
        return refused("has more than " + std::to_string(maxTriangles) + " triangles");

    // Reached only when a*32 + b*12 equals the payload length exactly; for example, a = 2 and b =
    // 1 need 76 payload bytes.
    DecodedMeshReply reply;
    reply.kind = DecodedMeshReply::Mesh;
    MeshArrays& mesh = reply.mesh;
    mesh.vertices.resize(a * kMeshReplyVertexFloats);
    mesh.triangles.resize(b * 3);
    // An empty vector has no storage to copy into, not even none.
    if (a)
        std::memcpy(mesh.vertices.data(), payload, a * kMeshReplyVertexBytes);
    if (b)
        std::memcpy(mesh.triangles.data(), payload + a * kMeshReplyVertexBytes, b * kMeshReplyTriangleBytes);
    // With a = 0, every triangle fails this test, so a reply with triangles must also carry
    // vertices.
    for (const std::uint32_t index : mesh.triangles)
        if (index >= a)
            return damaged("the importer's reply has a vertex index past its vertex count");
    // Floats 0 to 2 are the position and must be finite; the remaining five (normal and uv) are
    // set to 0 when they are not finite.
    for (std::size_t v = 0; v < a; ++v) {
        float* vertex = &mesh.vertices[v * kMeshReplyVertexFloats];
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(vertex[k]))
                return refused("holds a vertex position that is not a finite number");
        for (std::size_t k = 3; k < kMeshReplyVertexFloats; ++k)
            if (!std::isfinite(vertex[k]))
                vertex[k] = 0.0f;
    }
    return reply;
}

}  // namespace ZendralAlgorithm
