/*
 * Turns the scene's mesh groups and its first sphere set into BVH trees, with one tree and one
 * aggregate for each group or set, kept in fixed tables of kMaxTrees slots. init releases earlier
 * trees, then builds the mesh groups in order and the sphere set last. Each builder fills slot
 * m_trees[treeCount], and addAggregate then records the aggregate and advances both counts
 * together.
 */
#include "Shape/SurfaceDataManager.h"

#include <algorithm>

#include "Shape/MeshFile.h"
#include "Shape/RandomSpheres.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

namespace {

// The position of name in names; -1 with the error line when it is not there.
std::int32_t materialIndexOf(const std::vector<std::string>& names, const std::string& name)
{
    // Linear search; when names repeat, the first position wins.
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) {
        ZLOG_ERROR("There is no index for the corresponding material name");
        return -1;
    }
    return static_cast<std::int32_t>(found - names.begin());
}

// Points are rotated about y, then about x, then translated, the same order a random preset uses.
Transform placement(const std::array<float, 3>& translation, float rotationX, float rotationY)
{
    return Translate(translation[0], translation[1], translation[2]) * RotateX(rotationX) * RotateY(rotationY);
}

}  // namespace

SurfaceDataManager::SurfaceDataManager()
{
    ZLOG_INFO("Create SurfaceDataManager Object");
}

SurfaceDataManager::~SurfaceDataManager()
{
    release();
}

void SurfaceDataManager::logDestroyed()
{
    ZLOG_INFO("Destroy SurfaceDataManager Object");
}

// Frees all kMaxTrees slots, not only the used ones, and zeroes both counts so that the next build
// starts at slot 0.
void SurfaceDataManager::release()
{
    for (BVHTree& tree : m_trees)
        tree.release();
    m_view.treeCount = 0;
    m_view.aggregateCount = 0;
}

// Copies every slot's tree view into m_view before returning it, so the view reflects the trees'
// current state.
const SurfaceDataManagerView& SurfaceDataManager::view()
{
    for (int i = 0; i < SurfaceDataManagerView::kMaxTrees; ++i)
        m_view.trees[i] = m_trees[i].view();
    return m_view;
}

// The entry's own placement is translate * scale * rotateX * rotateY, applied to points from right
// to left. A volume-frame mesh uses it as it is. An RAS mesh has x and y negated to reach LPS
// before patientToVolume is applied, and any other frame is taken as patient LPS.
Transform SurfaceDataManager::meshTransform(const MedicalMeshDataPreset& mesh, const Transform& patientToVolume)
{
    const Transform own = Translate(mesh.translation[0], mesh.translation[1], mesh.translation[2]) *
                          Scaling(mesh.scale[0], mesh.scale[1], mesh.scale[2]) * RotateX(mesh.rotationX) *
                          RotateY(mesh.rotationY);
    switch (mesh.frameValue()) {
    case MedicalMeshDataPreset::Frame_Volume: return own;
    case MedicalMeshDataPreset::Frame_RAS: return patientToVolume * Scaling(-1.0f, -1.0f, 1.0f) * own;
    default: return patientToVolume * own;
    }
}

bool SurfaceDataManager::init(const SurfaceSources& sources)
{
    ZLOG_INFO("Init Shape Manager Data");
    release();
    m_view.onGpu = sources.onGpu;
    // Both group and set pointers are dereferenced unchecked, and meshPaths must hold one path
    // list per group with one path per mesh.
    const auto& groups = *sources.meshGroups;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        // Fixed tables: a scene with more groups is refused rather than cut short.
        if (m_view.treeCount >= SurfaceDataManagerView::kMaxTrees) {
            ZLOG_ERROR("At most " + std::to_string(SurfaceDataManagerView::kMaxTrees) +
                       " mesh groups and sphere sets fit in a scene");
            return false;
        }
        if (!buildMeshGroup(groups[g], sources.meshPaths[g], sources))
            return false;
    }
    const auto& sets = *sources.sphereSets;
    // Only the first sphere set is built; when it is empty, no tree is added and init still
    // succeeds.
    if (sets.empty() || (sets[0].spheres.empty() && sets[0].randomSpheres.empty()))
        return true;
    if (m_view.treeCount >= SurfaceDataManagerView::kMaxTrees) {
        ZLOG_ERROR("At most " + std::to_string(SurfaceDataManagerView::kMaxTrees) +
                   " mesh groups and sphere sets fit in a scene");
        return false;
    }
    if (buildSphereSet(sets[0], sources))
        return true;
    ZLOG_ERROR("Build BVH tree Error");
    return false;
}

bool SurfaceDataManager::buildMeshGroup(const MedicalMeshDataPresetGroup& group, const std::vector<std::string>& paths,
                                        const SurfaceSources& sources)
{
    // Instance transforms go into fixed arrays, so the count is checked before any file is loaded.
    if (group.instances.size() > static_cast<std::size_t>(BVHTreeView::kMaxInstances)) {
        ZLOG_ERROR("A mesh group has at most " + std::to_string(BVHTreeView::kMaxInstances) + " instances");
        return false;
    }
    // All of a group's meshes go into one triangle list, each already transformed and tagged with
    // its material, so the whole group becomes a single tree.
    std::vector<Triangle> triangles;
    for (std::size_t i = 0; i < group.meshes.size(); ++i) {
        const MedicalMeshDataPreset& mesh = group.meshes[i];
        const std::int32_t material = materialIndexOf(sources.materialNames, mesh.materialName);
        if (material < 0)
            return false;
        if (!loadMeshFile(paths[i], triangles, meshTransform(mesh, sources.patientToVolume), material)) {
            ZLOG_ERROR("Load Triangles Error");
            return false;
        }
    }
    // The next free slot; treeCount advances only in addAggregate, after a successful build.
    BVHTree& tree = m_trees[m_view.treeCount];
    if (!tree.build(std::move(triangles), sources.onGpu)) {
        ZLOG_ERROR("Build BVH tree Error");
        return false;
    }
    tree.instanceCount = static_cast<std::int32_t>(group.instances.size());
    for (std::size_t i = 0; i < group.instances.size(); ++i) {
        const MeshInstancePreset& instance = group.instances[i];
        // The inverse is computed once here and stored beside its transform.
        tree.instanceTransforms[i] = placement(instance.translation, instance.rotationX, instance.rotationY);
        tree.instanceInverses[i] = inverse(tree.instanceTransforms[i]);
    }
    Aggregate aggregate;
    aggregate.edgeMode = edgeModeValue(group.renderingMeshEdgeMode);
    aggregate.groupColor = group.groupColor;
    aggregate.groupFlag = group.groupFlag;
    addAggregate(aggregate);
    return true;
}

bool SurfaceDataManager::buildSphereSet(const SphereSetPreset& set, const SurfaceSources& sources)
{
    std::vector<Sphere> spheres;
    // A failure in the random presets stops generation, but the return is deferred until after the
    // explicit spheres have been gathered.
    bool failed = false;
    for (const RandomSpherePreset& random : set.randomSpheres) {
        const std::int32_t material = materialIndexOf(sources.materialNames, random.materialName);
        if (material < 0) {
            failed = true;
            break;
        }
        // The generator is needed only when the set has random presets.
        if (!sources.random) {
            ZLOG_ERROR("Random spheres need the scene's generator");
            failed = true;
            break;
        }
        generateRandomSpheres(random, material, *sources.random, spheres);
    }
    for (const SpherePreset& preset : set.spheres) {
        const std::int32_t material = materialIndexOf(sources.materialNames, preset.materialName);
        if (material < 0)
            return false;
        Sphere sphere;
        sphere.materialIndex = material;
        sphere.center = {preset.center[0], preset.center[1], preset.center[2]};
        sphere.radius = preset.radius;
        spheres.push_back(sphere);
    }
    BVHTree& tree = m_trees[m_view.treeCount];
    if (failed || !tree.build(std::move(spheres), sources.onGpu))
        return false;
    tree.instanceCount = 1;
    // A sphere set forms a single instance, placed by the set's own transform.
    tree.instanceTransforms[0] = placement(set.translation, set.rotationX, set.rotationY);
    tree.instanceInverses[0] = inverse(tree.instanceTransforms[0]);
    Aggregate aggregate;
    aggregate.groupFlag = set.setFlag;
    addAggregate(aggregate);
    return true;
}

// Must follow a successful build of m_trees[treeCount]. The aggregate takes its bounds from that
// tree's root node and takes that tree index before both counts advance, which keeps aggregate i
// paired with tree i.
void SurfaceDataManager::addAggregate(const Aggregate& aggregate)
{
    BVHTree& tree = m_trees[m_view.treeCount];
    Aggregate& a = m_view.aggregates[m_view.aggregateCount];
    a = aggregate;
    a.bounds = tree.nodes.host[0].bounds;
    a.treeIndex = m_view.treeCount;
    ++m_view.treeCount;
    ++m_view.aggregateCount;
}

}  // namespace ZendralAlgorithm
