// The bytes as the mesh reader process's reply, decoded as the renderer decodes it before
// it builds a single triangle. A decoded mesh must hold what the decoder promises.
#include <cmath>

#include "FuzzSupport.h"
#include "Shape/MeshFile.h"
#include "Shape/MeshReply.h"

namespace zendral_fuzz {

int meshReply(const uint8_t* data, std::size_t size)
{
    using namespace ZendralAlgorithm;
    // A small cap as well, so the bound is reached by small inputs.
    for (const std::size_t cap : {kMaxMeshTriangles, std::size_t(4)}) {
        const DecodedMeshReply reply = decodeMeshReply(data, size, cap);
        if (reply.kind != DecodedMeshReply::Mesh) {
            if (reply.reason.empty() && reply.kind == DecodedMeshReply::Damaged)
                fail("a damaged reply gave no reason");
            if (reply.reason.find('\n') != std::string::npos)
                fail("a refusal holds more than one line");
            continue;
        }
        const MeshArrays& mesh = reply.mesh;
        if (mesh.triangleCount() > cap || mesh.triangles.size() % 3 || mesh.vertices.size() % kMeshReplyVertexFloats)
            fail("a decoded mesh breaks its counts");
        for (const std::uint32_t index : mesh.triangles)
            if (index >= mesh.vertexCount())
                fail("a decoded mesh names a vertex it does not hold");
        for (const float value : mesh.vertices)
            if (!std::isfinite(value))
                fail("a decoded mesh holds a value that is not finite");
        // Encoded again, the mesh decodes to the same arrays.
        const std::vector<std::uint8_t> again = encodeMeshReply(mesh);
        const DecodedMeshReply twice = decodeMeshReply(again.data(), again.size(), cap);
        if (twice.kind != DecodedMeshReply::Mesh || twice.mesh.triangles != mesh.triangles ||
            twice.mesh.vertices != mesh.vertices)
            fail("a decoded mesh does not survive encoding");
    }
    return 0;
}

}  // namespace zendral_fuzz

ZENDRAL_FUZZ_TARGET(zendral_fuzz::meshReply)
