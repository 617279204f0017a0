/*
 * Gives the volume-mesh renderer a host fallback: each pixel's camera ray, taken into volume
 * space, is tested against the volume box. Pixels whose ray meets the box get opaque white, all
 * others transparent black. Those samples are accumulated like the device kernel's.
 */
#include "Visualizer/VolumeMeshPathTracing.h"

#include "Visualizer/OfflineRenderer.h"
#include "Visualizer/RendererSupport.h"

namespace ZendralAlgorithm {

namespace volumemesh {

Spectrum4 hostSample(const SceneRecord& scene, unsigned int x, unsigned int y)
{
    const Ray ray = hostCameraRay(scene.camera, x, y);
    const VolumeInfoView& volume = scene.volume.volumeInfo;
    const Vector3f o = volume.worldToVolume.transformPoint(ray.origin);
    // Normalising keeps the direction in the units the box test works in.
    const Vector3f d = normalize(volume.worldToVolume.transformVector(ray.direction));
    if (meetsBox(o, d, volume.boxMin, volume.boxMax))
        return {1.0f, 1.0f, 1.0f, 1.0f};
    return {0.0f, 0.0f, 0.0f, 0.0f};
}

}  // namespace volumemesh

namespace {

void hostPath(const SceneRecord& scene)
{
    accumulateHostSamples(scene, &volumemesh::hostSample);
}

}  // namespace

ZDL_DEFINE_OFFLINE_RENDERER(volumeMeshPathTracingRenderer, Rendering_VolumeMeshPathTracing_DEVICE, true, &hostPath, false)

}  // namespace ZendralAlgorithm
