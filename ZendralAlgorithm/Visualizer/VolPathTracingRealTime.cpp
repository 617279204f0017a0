/*
 * Runs one pass of the real-time renderer. It advances the film's two pass counters, fills the
 * random plane and, on the GPU, copies a fresh scene view to the device. It then runs the tracing
 * kernel and the conversion kernel, waiting after each, and copies the converted output back to
 * the host.
 */
#include "Visualizer/VolPathTracingRealTime.h"

#include <string>

#include "Device/DeviceApi.h"
#include "Device/DeviceError.h"
#include "Light/VisLightManager.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

bool renderRealtimePass(Scene_realtime* scene, Scene_realtimeView* deviceScene, bool useGpu, LibcRandom& random)
{
    if (!scene) {
        ZLOG_ERROR("m_Scene_realtime is a nullptr");
        return false;
    }
    Film_rt& film = scene->film;
    // The kernel averages with passCounter and inversePassCount (the third pass weighs 1/3), and
    // seeds each pixel's stream from passCounter2.
    ++film.passCounter;
    film.inversePassCount = 1.0f / static_cast<float>(film.passCounter);
    ++film.passCounter2;
    film.inversePassCount2 = 1.0f / static_cast<float>(film.passCounter2);
    // The lights follow the volume transform only on a pass that restarts the average.
    if (film.passCounter == 1 && scene->visLights)
        scene->visLights->update(scene->volumeTransform);
    if (!film.fillRandomBuffer(random)) {
        ZLOG_ERROR("Cannot generate Random Buffer");
        return false;
    }
    if (!useGpu)
        return true;  // no host path: the output keeps its content

    // A new view each pass carries the updated counters to the device.
    const Scene_realtimeView view = scene->view();
    zdl::Status status = zdl::deviceMemcpy(deviceScene, &view, sizeof(view), zdl::CopyKind::HostToDevice);
    if (!ZDL_CHECK(status, zdl::kRunError))
        return false;
    const Resolution size{film.width, film.height};
    status = zdl::launchKernel<Rendering_RealTimeRealisticDVR_DEVICE>(size, deviceScene);
    // Synchronising only after a good launch lets one check report either failure.
    if (status.ok())
        status = zdl::deviceSynchronize();
    if (!ZDL_CHECK(status, zdl::kRunError))
        return false;
    status = zdl::launchKernel<Rendering_GetRenderedBuffer_realtime_DEVICE>(size, deviceScene);
    if (status.ok())
        status = zdl::deviceSynchronize();
    if (!ZDL_CHECK(status, zdl::kRunError))
        return false;
    if (film.pixelCount() == 0)
        return true;
    // Four output entries per pixel, as the conversion kernel writes them.
    return ZDL_CHECK(zdl::deviceMemcpy(film.output_host, film.output_device, film.pixelCount() * 4,
                                       zdl::CopyKind::DeviceToHost),
                     zdl::kMemcpyError);
}

}  // namespace ZendralAlgorithm
