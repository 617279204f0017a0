#pragma once

#include <string>
#include <vector>

#include "Shape/BVHTree.h"
#include "Shape/MedicalMeshDataPresetGroup.h"
#include "Shape/SphereSetPreset.h"
#include "Shape/SurfaceDataManagerView.h"
#include "Utility/LibcRandom.h"

namespace ZendralAlgorithm {

// What the shape initialisation takes from the scene description.
struct SurfaceSources {
    const std::vector<MedicalMeshDataPresetGroup>* meshGroups = nullptr;
    const std::vector<SphereSetPreset>* sphereSets = nullptr;
    // Every material name in table order: a material index is a position here.
    std::vector<std::string> materialNames;
    // Each mesh entry's file, path type applied, group by group.
    std::vector<std::vector<std::string>> meshPaths;
    // Patient millimetres (LPS) to volume coordinates.
    Transform patientToVolume;
    bool onGpu = false;
    // The scene's generator, which the random spheres draw from (needed only by them).
    LibcRandom* random = nullptr;
};

// Turns the mesh groups and the sphere set into trees and aggregates. Owns the trees.
class SurfaceDataManager {
public:
    SurfaceDataManager();
    ~SurfaceDataManager();
    SurfaceDataManager(const SurfaceDataManager&) = delete;
    SurfaceDataManager& operator=(const SurfaceDataManager&) = delete;

    // Builds every tree and aggregate; false with error lines. Trees of an earlier init are
    // released first.
    bool init(const SurfaceSources& sources);
    // Frees every tree.
    void release();
    static void logDestroyed();

    const SurfaceDataManagerView& view();
    BVHTree& tree(int index) { return m_trees[index]; }
    std::int32_t treeCount() const { return m_view.treeCount; }
    std::int32_t aggregateCount() const { return m_view.aggregateCount; }
    const Aggregate& aggregate(int index) const { return m_view.aggregates[index]; }

    // The transform of a mesh entry: its placement, after the file's frame is brought into
    // volume coordinates.
    static Transform meshTransform(const MedicalMeshDataPreset& mesh, const Transform& patientToVolume);

private:
    bool buildMeshGroup(const MedicalMeshDataPresetGroup& group, const std::vector<std::string>& paths,
                        const SurfaceSources& sources);
    bool buildSphereSet(const SphereSetPreset& set, const SurfaceSources& sources);
    void addAggregate(const Aggregate& aggregate);

    BVHTree m_trees[SurfaceDataManagerView::kMaxTrees];
    SurfaceDataManagerView m_view;
};

}  // namespace ZendralAlgorithm
