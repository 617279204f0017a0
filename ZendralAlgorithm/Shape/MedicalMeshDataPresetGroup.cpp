/*
 * Validates a mesh group's settings before use and maps an edge-mode name to its value. Unknown
 * edge-mode names fall back to 0.
 */
#include "Shape/MedicalMeshDataPresetGroup.h"

#include "Utility/Log.h"
#include "Utility/StringUtil.h"

namespace ZendralAlgorithm {

namespace {

// Index is the edge mode's value.
const char* const kEdgeModeNames[] = {"OnlyMesh", "OnlyEdge", "MeshAndEdge"};

}  // namespace

int edgeModeValue(const std::string& mode)
{
    const int value = indexOfIgnoringCase(mode, kEdgeModeNames);
    // Unknown names become 0 (OnlyMesh), so a mode that check() refuses still renders as mesh
    // only.
    return value < 0 ? 0 : value;
}

void MedicalMeshDataPresetGroup::reset() { *this = MedicalMeshDataPresetGroup{}; }

bool MedicalMeshDataPresetGroup::check() const
{
    // All three checks run even after one fails, so a single call logs every kind of fault, with
    // at most one line per kind.
    bool result = true;
    for (const MedicalMeshDataPreset& mesh : meshes) {
        if (mesh.pathType == PathType::None) {
            // One line for the group, however many entries lack a path type.
            ZLOG_ERROR("pathType cannot be none");
            result = false;
            break;
        }
    }
    for (const MedicalMeshDataPreset& mesh : meshes) {
        if (mesh.frameValue() < 0) {
            ZLOG_ERROR("Invalid frame in MedicalMeshDataPreset: \"" + mesh.frame + "\" (LPS, RAS or Volume)");
            result = false;
            break;
        }
    }
    if (indexOfIgnoringCase(renderingMeshEdgeMode, kEdgeModeNames) < 0) {
        ZLOG_ERROR("Invalid renderingMeshEdgeMode in MedicalMeshDataPresetGroup");
        result = false;
    }
    return result;
}

}  // namespace ZendralAlgorithm
