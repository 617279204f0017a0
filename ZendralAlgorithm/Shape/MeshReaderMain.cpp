// zendral-mesh-reader SECONDS MIB FILE
// Imports one model file with Assimp in a process of its own and writes the reply of
// Shape/MeshReply.h on standard output. Assimp is a large parser of files from anywhere: its
// crash, hang or flood ends this process, never the renderer's.
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <sys/resource.h>
#include <unistd.h>

#include <assimp/Importer.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "Shape/MeshFile.h"
#include "Shape/MeshReply.h"
#include "Utility/Sanitizers.h"

namespace {

using namespace ZendralAlgorithm;

// A PLY header is short; one that has not ended by here never will (Assimp reads on forever).
constexpr std::size_t kMaxPlyHeaderBytes = 64 * 1024;
// Triangulation takes time quadratic in a polygon's corners: 200 000 take minutes.
constexpr unsigned int kMaxFaceCorners = 4096;


void setLimit(int resource, rlim_t soft, rlim_t hard)
{
    const rlimit limit{soft, hard};
    setrlimit(resource, &limit);
}

// Assimp trusts a PLY header's element counts and spins on a file shorter than they say: a
// count above the file's size in bytes cannot be true. A header must end in its first KiB.
std::string checkPlyHeader(const std::string& path, std::uint64_t bytes)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line.rfind("ply", 0) != 0)
        return "";
    std::size_t read = line.size() + 1;
    while (std::getline(in, line)) {
        read += line.size() + 1;
        if (read > kMaxPlyHeaderBytes)
            break;
        std::istringstream words(line);
        std::string keyword, name;
        double count = 0.0;
        words >> keyword;
        if (keyword == "end_header")
            return "";
        if (keyword == "element" && (words >> name >> count) && count > static_cast<double>(bytes))
            return "cut short: its header lists more elements than the file holds";
    }
    return "its PLY header has no end_header in its first " + std::to_string(kMaxPlyHeaderBytes / 1024) + " KiB";
}

// What the post-processing would trip over, before it runs.
std::string checkFaces(const aiScene& scene)
{
    for (unsigned int m = 0; m < scene.mNumMeshes; ++m) {
        const aiMesh* mesh = scene.mMeshes[m];
        if (!mesh)
            continue;
        for (unsigned int f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices == 0 || !face.mIndices)
                return "has a face without vertices";
            if (face.mNumIndices > kMaxFaceCorners)
                return "has a face of more than " + std::to_string(kMaxFaceCorners) + " vertices";
            for (unsigned int k = 0; k < face.mNumIndices; ++k)
                if (face.mIndices[k] >= mesh->mNumVertices)
                    return "has a face with a vertex index past its " + std::to_string(mesh->mNumVertices) +
                           " vertices";
        }
    }
    return "";
}

// The node tree depth first, node transformations ignored, as the renderer has always read
// it; a mesh's vertices are written once however many nodes name it.
struct MeshWalk {
    const aiScene& scene;
    MeshArrays out;
    std::unordered_map<unsigned int, std::uint32_t> firstVertex;
    bool tooLarge = false;

    void walk(const aiNode* root)
    {
        // A stack of our own: a chain of nodes may be as deep as the file likes.
        std::vector<const aiNode*> stack{root};
        while (!stack.empty() && !tooLarge) {
            const aiNode* n = stack.back();
            stack.pop_back();
            if (!n)
                continue;
            for (unsigned int i = 0; i < n->mNumMeshes && !tooLarge; ++i)
                if (n->mMeshes[i] < scene.mNumMeshes && scene.mMeshes[n->mMeshes[i]])
                    mesh(n->mMeshes[i]);
            for (unsigned int i = n->mNumChildren; i-- > 0;)
                stack.push_back(n->mChildren[i]);
        }
    }

    void mesh(unsigned int which)
    {
        const aiMesh& m = *scene.mMeshes[which];
        const aiVector3D* uvs = m.HasTextureCoords(0) ? m.mTextureCoords[0] : nullptr;
        std::optional<std::uint32_t> base;
        for (unsigned int f = 0; f < m.mNumFaces; ++f) {
            const aiFace& face = m.mFaces[f];
            if (face.mNumIndices < 3)  // points and lines have no surface
                continue;
            if (out.triangleCount() >= kMaxMeshTriangles ||
                out.vertexCount() + m.mNumVertices > std::numeric_limits<std::uint32_t>::max()) {
                tooLarge = true;
                return;
            }
            if (face.mIndices[0] >= m.mNumVertices || face.mIndices[1] >= m.mNumVertices ||
                face.mIndices[2] >= m.mNumVertices)
                continue;
            if (!base)
                base = vertices(which, m, uvs);
            for (int k = 0; k < 3; ++k)
                out.triangles.push_back(*base + face.mIndices[k]);
        }
    }

    std::uint32_t vertices(unsigned int which, const aiMesh& m, const aiVector3D* uvs)
    {
        const auto found = firstVertex.find(which);
        if (found != firstVertex.end())
            return found->second;
        const auto base = static_cast<std::uint32_t>(out.vertexCount());
        firstVertex[which] = base;
        for (unsigned int v = 0; v < m.mNumVertices; ++v) {
            const aiVector3D p = m.mVertices[v];
            const aiVector3D n = m.mNormals ? m.mNormals[v] : aiVector3D(0, 0, 0);
            const aiVector3D uv = uvs ? uvs[v] : aiVector3D(0, 0, 0);
            out.vertices.insert(out.vertices.end(), {p.x, p.y, p.z, n.x, n.y, n.z, uv.x, uv.y});
        }
        return base;
    }
};

std::string import(const std::string& path, MeshArrays& mesh)
{
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    if (!error && bytes > kMaxMeshFileBytes)
        return "larger than " + std::to_string(kMaxMeshFileBytes >> 30) + " GiB";
    if (!error) {
        const std::string reason = checkPlyHeader(path, bytes);
        if (!reason.empty())
            return reason;
    }
    Assimp::Importer importer;
    // The file as read, checked, then CalcTangentSpace | Triangulate | GenSmoothNormals.
    const aiScene* scene = importer.ReadFile(path, 0);
    if (scene && !(scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE)) {
        const std::string reason = checkFaces(*scene);
        if (!reason.empty())
            return reason;
        scene = importer.ApplyPostProcessing(aiProcess_CalcTangentSpace | aiProcess_Triangulate |
                                             aiProcess_GenSmoothNormals);
    }
    if (!scene || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) || !scene->mRootNode) {
        const std::string reason = importer.GetErrorString();
        if (reason == std::bad_alloc().what())
            throw std::bad_alloc();
        return reason.empty() ? "holds no surface" : reason;
    }
    MeshWalk walk{*scene, {}, {}};
    walk.walk(scene->mRootNode);
    if (walk.tooLarge)
        return "has more than " + std::to_string(kMaxMeshTriangles) + " triangles";
    if (walk.out.triangles.empty())
        return "holds no triangle";
    mesh = std::move(walk.out);
    return "";
}

bool writeAll(const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    setLimit(RLIMIT_CORE, 0, 0);
    if (argc != 4) {
        std::fputs("usage: zendral-mesh-reader SECONDS MIB FILE\n", stderr);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const double mib = std::atof(argv[2]);
    if (seconds > 0)  // the parent keeps the wall clock; this stops a spin it cannot see
        setLimit(RLIMIT_CPU, rlim_t(seconds) + 1, rlim_t(seconds) + 2);
    if (mib > 0 && !kBuiltWithAddressSanitizer)  // the sanitizer's shadow memory is address space too
        setLimit(RLIMIT_AS, rlim_t(mib * 1024 * 1024), rlim_t(mib * 1024 * 1024));
    try {
        MeshArrays mesh;
        const std::string reason = import(argv[3], mesh);
        return writeAll(reason.empty() ? encodeMeshReply(mesh) : encodeMeshRefusal(reason)) ? 0 : 1;
    } catch (const std::bad_alloc&) {
        return kMeshReaderExitOutOfMemory;
    }
}
