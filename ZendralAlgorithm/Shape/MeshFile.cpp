/*
 * Turns one model file into triangles by running a separate importer process and decoding its
 * reply, and words the reasons a file is refused. readMeshFile first opens the path as a regular
 * file. It then sizes the importer's memory cap from the bytes the file, or a .gltf's whole
 * folder, holds, and runs the reader under time and output limits. It decodes the reply, drops
 * triangles whose corners repeat bit for bit, and appends the rest placed by M. defaultMeshReader
 * picks the program from the environment, then from beside the loaded module, then from a build
 * path. loadMeshFile wraps readMeshFile, restoring the vector's size on refusal and logging one
 * line.
 */
#include "Shape/MeshFile.h"

#include <dlfcn.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <unordered_set>

#include "Shape/MeshReply.h"
#include "Utility/ChildProcess.h"
#include "Utility/Log.h"
#include "Utility/RegularFile.h"

namespace ZendralAlgorithm {

namespace {

// Prefix of every reason blamed on the importer itself; meshFileError tests for it to word the
// line as "could not be read".
constexpr const char* kImporterFailed = "could not be read: ";

Vector3f vector3(const float* v)
{
    return {v[0], v[1], v[2]};
}

std::string number(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// Why the reader gave no reply we can use, from how it ended.
std::string importerFailure(const ChildOutcome& outcome, const MeshReader& reader)
{
    const std::string slow = "the importer took longer than " + number(reader.seconds) + " s";
    const std::string large = "the importer needed more than " + std::to_string(reader.mebibytes) + " MiB";
    // SIGXCPU comes from the reader's own CPU limit and is worded like the wall-clock timeout; the
    // reader's out-of-memory exit is worded like the output cap, since each means the same limit
    // was reached.
    switch (outcome.status) {
    case ChildOutcome::NotStarted:
        return "the importer " + reader.program + " cannot be started: " + outcome.error;
    case ChildOutcome::TimedOut: return slow;
    case ChildOutcome::OutputTooLarge: return large;
    case ChildOutcome::Signalled:
        return outcome.signal == SIGXCPU ? slow : "the importer stopped with signal " + std::to_string(outcome.signal);
    case ChildOutcome::Exited:
        if (outcome.exitCode == kMeshReaderExitOutOfMemory)
            return large;
        if (outcome.exitCode == 127)  // the loader found no library it needs
            return "the importer " + reader.program + " cannot be started";
        return "the importer stopped with status " + std::to_string(outcome.exitCode);
    }
    // Reached only for a status value outside the listed cases.
    return "the importer stopped";
}

// A triangle's corner positions as read, compared bit for bit.
struct TriangleCorners {
    // x, y, z of each corner in turn, before placement by M; compared by bytes, so 0.0 and -0.0
    // differ.
    float xyz[9];
    bool operator==(const TriangleCorners& other) const { return std::memcmp(xyz, other.xyz, sizeof xyz) == 0; }
};

struct TriangleCornersHash {
    std::size_t operator()(const TriangleCorners& c) const
    {
        std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the bytes
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.xyz);
        for (std::size_t i = 0; i < sizeof c.xyz; ++i)
            h = (h ^ bytes[i]) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

// The bytes the importer may read for this file: a .gltf names its buffers and images
// beside it, so the whole folder counts for one.
std::uint64_t meshInputBytes(const std::string& path)
{
    namespace fs = std::filesystem;
    // The folder scan stops after 4096 entries, so a huge folder cannot stall the count; entries
    // past that add nothing.
    constexpr std::uint64_t kCountedFiles = 4096;
    std::error_code error;
    const fs::path file(path);
    std::string ending = file.extension().string();
    std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ending != ".gltf") {
        const std::uint64_t bytes = fs::file_size(file, error);
        // A size that cannot be read counts as 0, which leads to the minimum memory cap.
        return error ? 0 : bytes;
    }
    std::uint64_t total = 0, counted = 0;
    // A path with no folder part is counted against the current folder.
    for (fs::directory_iterator it(file.parent_path().empty() ? fs::path(".") : file.parent_path(), error), end;
         !error && it != end && counted < kCountedFiles; it.increment(error), ++counted) {
        std::error_code entryError;
        const std::uint64_t bytes = it->is_regular_file(entryError) ? it->file_size(entryError) : 0;
        // Entries whose type or size cannot be read add nothing instead of failing the count.
        if (!entryError)
            total += bytes;
    }
    return total;
}

}  // namespace

MeshReader defaultMeshReader()
{
    namespace fs = std::filesystem;
    MeshReader reader;
    // A non-empty ZENDRAL_MESH_READER wins without any check that it exists; if it cannot run,
    // that shows later as "cannot be started".
    if (const char* chosen = std::getenv("ZENDRAL_MESH_READER"); chosen && *chosen) {
        reader.program = chosen;
        return reader;
    }
    // Installed in the package folder beside the module that holds this code.
    Dl_info info{};
    std::vector<fs::path> candidates;
    // dladdr on this very function finds the shared object holding it, so the search follows where
    // the module is installed, not the current folder.
    if (dladdr(reinterpret_cast<void*>(&defaultMeshReader), &info) && info.dli_fname) {
        const fs::path folder = fs::absolute(fs::path(info.dli_fname)).parent_path();
        candidates = {folder / "pyzendral" / kMeshReaderName, folder / kMeshReaderName};
    }
#ifdef ZENDRAL_MESH_READER_BUILD_PATH
    candidates.emplace_back(ZENDRAL_MESH_READER_BUILD_PATH);
#endif
    std::error_code error;
    for (const fs::path& candidate : candidates)
        if (fs::is_regular_file(candidate, error)) {
            reader.program = candidate.string();
            return reader;
        }
    // With no candidate on disk the first is still returned, or the bare name, so running it
    // reports the program as not startable.
    reader.program = candidates.empty() ? std::string(kMeshReaderName) : candidates.front().string();
    return reader;
}

std::string readMeshFile(const std::string& path, std::vector<Triangle>& triangles, const Transform& M,
                         std::int32_t materialIndex, const MeshReader& given)
{
    // A FIFO or a device would keep the importer waiting or reading until its time limit.
    {
        RegularFile file;
        // On failure the reason is the file's own fault text if any, else a folder, else whether
        // the path exists at all.
        if (file.open(path) != FileFault::None) {
            std::error_code error;
            if (!file.faultText().empty())
                return file.faultText();
            if (std::filesystem::is_directory(path, error))
                return "is a folder";
            return std::filesystem::exists(path, error) ? "cannot be opened" : "does not exist";
        }
    }
    MeshReader reader = given;
    // MiB allowed is 32 bytes per input byte, shifted down to MiB plus one, then kept between 512
    // and the given cap: a 1 MiB file gives 33, raised to 512; a 200 MiB file gives 6401, lowered
    // to 4096.
    const std::uint64_t proportional = (meshInputBytes(path) * kMeshReaderBytesPerFileByte >> 20) + 1;
    reader.mebibytes = std::min(reader.mebibytes, std::max(kMeshReaderMinMebibytes, proportional));
    ChildLimits limits;
    limits.seconds = reader.seconds;
    // The same MiB count caps the reader's address space (passed as an argument) and the bytes of
    // reply it may write.
    limits.maxOutputBytes = reader.mebibytes << 20;
    const ChildOutcome outcome =
        runChild({reader.program, number(reader.seconds), std::to_string(reader.mebibytes), path}, limits);
    // Any end but a clean exit 0 is the importer's failure; the file's own refusals arrive as a
    // reply with status 0.
    if (outcome.status != ChildOutcome::Exited || outcome.exitCode != 0)
        return kImporterFailed + importerFailure(outcome, reader);

    const DecodedMeshReply reply = decodeMeshReply(outcome.output.data(), outcome.output.size(), kMaxMeshTriangles);
    // A damaged reply is blamed on the importer; a refusal carries the file's own reason without
    // the prefix.
    if (reply.kind == DecodedMeshReply::Damaged)
        return kImporterFailed + reply.reason;
    if (reply.kind == DecodedMeshReply::Refusal)
        return reply.reason.empty() ? "holds no surface" : reply.reason;
    const MeshArrays& mesh = reply.mesh;
    // The cap counts triangles already in the vector, so files appended to one vector share the
    // same limit.
    if (triangles.size() + mesh.triangleCount() > kMaxMeshTriangles)
        return "has more than " + std::to_string(kMaxMeshTriangles) + " triangles";
    if (mesh.triangleCount() == 0)
        return "holds no triangle";

    triangles.reserve(triangles.size() + mesh.triangleCount());
    // The same triangle twice adds nothing to the image, but a file repeating one a million
    // times would make every ray crossing it test each copy: only the first is kept.
    std::unordered_set<TriangleCorners, TriangleCornersHash> seen;
    seen.reserve(mesh.triangleCount());
    for (std::size_t f = 0; f < mesh.triangleCount(); ++f) {
        TriangleCorners corners;
        for (int k = 0; k < 3; ++k)
            std::memcpy(&corners.xyz[3 * k], &mesh.vertices[mesh.triangles[3 * f + k] * kMeshReplyVertexFloats],
                        3 * sizeof(float));
        if (!seen.insert(corners).second)
            continue;
        Triangle t;
        t.materialIndex = materialIndex;
        Vector3f* p[3] = {&t.p0, &t.p1, &t.p2};
        Vector3f* nrm[3] = {&t.normal0, &t.normal1, &t.normal2};
        Vector2<float>* uv[3] = {&t.uv0, &t.uv1, &t.uv2};
        for (int k = 0; k < 3; ++k) {
            // Each vertex record holds the position, the normal at +3 and the uv at +6.
            const float* v = &mesh.vertices[mesh.triangles[3 * f + k] * kMeshReplyVertexFloats];
            *p[k] = M.transformPoint(vector3(v));
            *nrm[k] = M.transformNormal(vector3(v + 3));
            *uv[k] = {v[6], v[7]};
        }
        triangles.push_back(t);
    }
    return "";
}

std::string meshFileError(const std::string& path, const std::string& reason)
{
    // rfind at position 0 matches only a prefix.
    const bool importerFailed = reason.rfind(kImporterFailed, 0) == 0;
    return "mesh file " + path + (importerFailed ? " " : ": ") + reason;
}

bool loadMeshFile(const std::string& path, std::vector<Triangle>& triangles, const Transform& M,
                  std::int32_t materialIndex)
{
    const std::size_t before = triangles.size();
    const std::string reason = readMeshFile(path, triangles, M, materialIndex);
    if (!reason.empty()) {
        // Brings the vector back to its size before the call, so a refused file leaves nothing
        // behind.
        triangles.resize(before);
        std::string line = meshFileError(path, reason);
        // Turns "mesh" into "Mesh" for the log line.
        line[0] = 'M';
        ZLOG_ERROR(line);
        return false;
    }
    // Counts the triangles kept after repeats were dropped, not the faces the file holds.
    ZLOG_INFO("faceCount in obj: [" + std::to_string(triangles.size() - before) + "]");
    return true;
}

}  // namespace ZendralAlgorithm
