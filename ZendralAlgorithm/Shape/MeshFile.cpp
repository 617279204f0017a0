#include "Shape/MeshFile.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <assimp/Importer.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "Utility/Log.h"

namespace ZendralAlgorithm {

namespace {

Vector3f toVector(const aiVector3D& v)
{
    return {v.x, v.y, v.z};
}

// Assimp trusts a PLY header's element counts and spins on a file shorter than they say: a
// count above the file's size in bytes cannot be true.
bool plyCountsFit(const std::string& path, std::uint64_t bytes)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line.rfind("ply", 0) != 0)
        return true;
    for (int lines = 0; lines < 1000 && std::getline(in, line); ++lines) {
        std::istringstream words(line);
        std::string keyword, name;
        double count = 0.0;
        words >> keyword;
        if (keyword == "end_header")
            break;
        if (keyword == "element" && (words >> name >> count) && count > static_cast<double>(bytes))
            return false;
    }
    return true;
}

struct MeshWalk {
    const aiScene& scene;
    std::vector<Triangle>& triangles;
    const Transform& M;
    std::int32_t materialIndex;
    std::size_t appended = 0;
    bool tooLarge = false;

    void node(const aiNode& n)
    {
        for (unsigned int i = 0; i < n.mNumMeshes && !tooLarge; ++i)
            if (n.mMeshes[i] < scene.mNumMeshes)
                mesh(*scene.mMeshes[n.mMeshes[i]]);
        for (unsigned int i = 0; i < n.mNumChildren && !tooLarge; ++i)
            node(*n.mChildren[i]);
    }

    void mesh(const aiMesh& m)
    {
        const aiVector3D* uvs = m.HasTextureCoords(0) ? m.mTextureCoords[0] : nullptr;
        for (unsigned int f = 0; f < m.mNumFaces; ++f) {
            const aiFace& face = m.mFaces[f];
            if (face.mNumIndices < 3)  // points and lines have no surface
                continue;
            if (triangles.size() >= kMaxMeshTriangles) {
                tooLarge = true;
                return;
            }
            Triangle t;
            t.materialIndex = materialIndex;
            Vector3f* p[3] = {&t.p0, &t.p1, &t.p2};
            Vector3f* nrm[3] = {&t.normal0, &t.normal1, &t.normal2};
            Vector2<float>* uv[3] = {&t.uv0, &t.uv1, &t.uv2};
            bool valid = true;
            for (int k = 0; k < 3; ++k) {
                const unsigned int index = face.mIndices[k];
                if (index >= m.mNumVertices) {
                    valid = false;
                    break;
                }
                *p[k] = M.transformPoint(toVector(m.mVertices[index]));
                *nrm[k] = m.mNormals ? M.transformNormal(toVector(m.mNormals[index])) : Vector3f{};
                *uv[k] = uvs ? Vector2<float>{uvs[index].x, uvs[index].y} : Vector2<float>{0.0f, 0.0f};
            }
            if (!valid)
                continue;
            triangles.push_back(t);
            ++appended;
        }
    }
};

}  // namespace

std::string readMeshFile(const std::string& path, std::vector<Triangle>& triangles, const Transform& M,
                         std::int32_t materialIndex)
{
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    if (!error && bytes > kMaxMeshFileBytes)
        return "larger than " + std::to_string(kMaxMeshFileBytes >> 30) + " GiB";
    if (!error && !plyCountsFit(path, bytes))
        return "cut short: its header lists more elements than the file holds";
    Assimp::Importer importer;
    // CalcTangentSpace | Triangulate | GenSmoothNormals
    const aiScene* scene = importer.ReadFile(path, aiProcess_CalcTangentSpace | aiProcess_Triangulate |
                                                       aiProcess_GenSmoothNormals);
    if (!scene || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) || !scene->mRootNode) {
        const std::string reason = importer.GetErrorString();
        return reason.empty() ? "holds no surface" : reason;
    }
    const std::size_t before = triangles.size();
    MeshWalk walk{*scene, triangles, M, materialIndex};
    walk.node(*scene->mRootNode);
    if (walk.tooLarge)
        return "has more than " + std::to_string(kMaxMeshTriangles) + " triangles";
    if (triangles.size() == before)
        return "holds no triangle";
    return "";
}

bool loadMeshFile(const std::string& path, std::vector<Triangle>& triangles, const Transform& M,
                  std::int32_t materialIndex)
{
    const std::size_t before = triangles.size();
    const std::string reason = readMeshFile(path, triangles, M, materialIndex);
    if (!reason.empty()) {
        triangles.resize(before);
        ZLOG_ERROR("Mesh file " + path + ": " + reason);
        return false;
    }
    ZLOG_INFO("faceCount in obj: [" + std::to_string(triangles.size() - before) + "]");
    return true;
}

}  // namespace ZendralAlgorithm
