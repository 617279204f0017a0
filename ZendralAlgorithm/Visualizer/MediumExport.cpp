/*
 * Samples the path tracer's medium at every voxel into extinction and albedo grids, and writes
 * grids in Mitsuba's binary volume format. exportMediumGrids brings the majorant grid up to date
 * first. It then reads the volume through a medium sampler whose texture handles are cleared, so
 * lookups go to the host arrays, and it fills rows in parallel.
 */
#include "Visualizer/MediumExport.h"

#include <cstdint>
#include <fstream>

#include "Device/ThreadPool.h"
#include "Scene/SceneRecord.h"
#include "Scene/Scene_zendral.h"
#include "Visualizer/VolumeMedium.h"

namespace ZendralAlgorithm {

bool exportMediumGrids(Scene_zendral& sceneObject, MediumGrids& grids)
{
    const VolumeInfoView& volume = sceneObject.volume().volumeInfo;
    // Without intensity data there is nothing to sample.
    if (!volume.hasIntensity || !volume.intensityData)
        return false;
    if (!sceneObject.prepareMajorantGrid(sceneObject.film().useGpu))
        return false;
    const SceneRecord& scene = sceneObject.record();
    const Vector3u res = volume.resolution;
    grids.resolution = res;
    grids.spacing = volume.voxelSpacing;
    grids.boxMin = volume.boxMin;
    grids.boxMax = volume.boxMax;
    // The cell box reaches half a voxel past the first and last voxel centres: spacing 1 and
    // resolution 4 give -0.5 to 3.5.
    grids.cellBoxMin = volume.voxelSpacing * -0.5f;
    grids.cellBoxMax = (vectorCast<float>(res) - Vector3f{0.5f, 0.5f, 0.5f}) * volume.voxelSpacing;
    const std::size_t count = std::size_t(res.x) * res.y * res.z;
    // Both grids are sized and zeroed before the parallel loop, so each task writes only its own
    // row slice.
    grids.extinction.assign(count, 0.0f);
    grids.albedo.assign(count, Spectrum3{});
    // The host arrays only (no textures), whatever the device path built.
    SceneRecord hostView = scene;
    VolumeInfoView& view = hostView.volume.volumeInfo;
    view.intensityTexture = 0;
    view.maskData1Texture = 0;
    view.maskData2Texture = 0;
    const medium::Sampler m(hostView);
    // There is one task per (y, z) row, with row = y + res.y * z. For res.y = 3, row 7 gives y = 1
    // and z = 2. The flat index x + res.x * row is then in x-fastest order.
    zdl::hostThreadPool().parallelFor(std::size_t(res.y) * res.z, [&](std::size_t row) {
        const unsigned y = static_cast<unsigned>(row % res.y), z = static_cast<unsigned>(row / res.y);
        for (unsigned x = 0; x < res.x; ++x) {
            const Vector3f p = Vector3f{float(x), float(y), float(z)} * volume.voxelSpacing;
            const VolumeSample s = m.sample(p);
            const std::size_t i = x + std::size_t(res.x) * row;
            grids.extinction[i] = m.extinction(s);
            const Spectrum3 d = m.material(s, false).diffuse;
            // Each diffuse channel is clamped to [0, 1] so that it can serve as an albedo.
            grids.albedo[i] = {sampling::clampf(d.r, 0.0f, 1.0f), sampling::clampf(d.g, 0.0f, 1.0f),
                               sampling::clampf(d.b, 0.0f, 1.0f)};
        }
    });
    return true;
}

bool writeVolFile(const std::string& path, const Vector3u& resolution, int channels, const Vector3f& boxMin,
                  const Vector3f& boxMax, const float* data)
{
    std::ofstream file(path, std::ios::binary);
    if (!file)
        return false;
    // The header is the bytes 'V', 'O', 'L' and version 3, then the int32 fields 1, x, y, z
    // resolution and channel count, then the box as six floats.
    const char header[4] = {'V', 'O', 'L', 3};
    const std::int32_t fields[5] = {1, static_cast<std::int32_t>(resolution.x), static_cast<std::int32_t>(resolution.y),
                                    static_cast<std::int32_t>(resolution.z), channels};
    const float box[6] = {boxMin.x, boxMin.y, boxMin.z, boxMax.x, boxMax.y, boxMax.z};
    file.write(header, 4);
    file.write(reinterpret_cast<const char*>(fields), sizeof(fields));
    file.write(reinterpret_cast<const char*>(box), sizeof(box));
    const std::size_t count = std::size_t(resolution.x) * resolution.y * resolution.z * channels;
    file.write(reinterpret_cast<const char*>(data), std::streamsize(count * sizeof(float)));
    // The stream state after all the writes reports whether any of them failed.
    return bool(file);
}

}  // namespace ZendralAlgorithm
