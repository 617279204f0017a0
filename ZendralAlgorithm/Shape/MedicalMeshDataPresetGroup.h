#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Shape/MedicalMeshDataPreset.h"
#include "Shape/MeshInstancePreset.h"
#include "Utility/Spectrum.h"

namespace ZendralAlgorithm {

// A group of model files that becomes one BVH tree and one aggregate, placed by its instances.
struct MedicalMeshDataPresetGroup {
    void reset();
    bool check() const;

    std::vector<MeshInstancePreset> instances;
    std::vector<MedicalMeshDataPreset> meshes;
    std::int32_t aggregateIndex = 0;  // written when the shapes are initialised
    bool groupFlag = false;
    std::string renderingMeshEdgeMode = "OnlyMesh";  // "OnlyMesh", "OnlyEdge" or "MeshAndEdge"
    Spectrum3 groupColor{1.0f, 1.0f, 1.0f};
};

// "OnlyMesh" 0, "OnlyEdge" 1, "MeshAndEdge" 2, ignoring case; anything else 0.
int edgeModeValue(const std::string& mode);

}  // namespace ZendralAlgorithm
