#include "Postprocess/Filter.h"

#include "Device/DeviceBuffer.h"
#include "Scene/ScenePreset.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

namespace {

// The filter reports every device failure of its planes with this prefix.
constexpr zdl::PlaneReport kPlanes{__FILE__, "Cuda memcpy error: "};
constexpr const char* kHostFailure = "Unable to apply for sufficient memory.";

}  // namespace

Filter::Filter()
{
    ZLOG_INFO("Create Filter Object");
}

void Filter::logDestroyed()
{
    ZLOG_INFO("Destroy Filter Object");
}

bool Filter::init(const ScenePreset& preset)
{
    ZLOG_INFO("Init Filter Object");
    useGpu = preset.isGpuDevice();
    width = static_cast<std::uint32_t>(preset.film.width);
    height = static_cast<std::uint32_t>(preset.film.height);
    return buildPlanes();
}

bool Filter::buildPlanes()
{
    release();
    bool result = true;
    const std::size_t pixels = std::size_t(width) * height;
    // The scalar planes are working space and start uninitialised; the colour planes start at zero.
    result = zdl::allocateHostPlane(scalarPlane1_host, pixels, false, kHostFailure, kPlanes, __LINE__) && result;
    result = zdl::allocateHostPlane(scalarPlane2_host, pixels, false, kHostFailure, kPlanes, __LINE__) && result;
    result = zdl::allocateHostPlane(colourPlane1_host, pixels, true, kHostFailure, kPlanes, __LINE__) && result;
    result = zdl::allocateHostPlane(colourPlane2_host, pixels, true, kHostFailure, kPlanes, __LINE__) && result;
    result = zdl::allocateHostPlane(colourAlphaPlane1_host, pixels, true, kHostFailure, kPlanes, __LINE__) && result;
    result = zdl::allocateHostPlane(colourAlphaPlane2_host, pixels, true, kHostFailure, kPlanes, __LINE__) && result;
    if (useGpu) {
        result = zdl::allocateDevicePlane(scalarPlane1_device, pixels, false, kPlanes, __LINE__) && result;
        result = zdl::allocateDevicePlane(scalarPlane2_device, pixels, false, kPlanes, __LINE__) && result;
        result = zdl::allocateDevicePlane(colourPlane1_device, pixels, false, kPlanes, __LINE__) && result;
        result = zdl::allocateDevicePlane(colourPlane2_device, pixels, false, kPlanes, __LINE__) && result;
        result = zdl::allocateDevicePlane(colourAlphaPlane1_device, pixels, false, kPlanes, __LINE__) && result;
        result = zdl::allocateDevicePlane(colourAlphaPlane2_device, pixels, false, kPlanes, __LINE__) && result;
    }
    return result;
}

bool Filter::release()
{
    bool result = zdl::freePlanePair(scalarPlane1_host, scalarPlane1_device, kPlanes, __LINE__);
    result = zdl::freePlanePair(scalarPlane2_host, scalarPlane2_device, kPlanes, __LINE__) && result;
    result = zdl::freePlanePair(colourPlane1_host, colourPlane1_device, kPlanes, __LINE__) && result;
    result = zdl::freePlanePair(colourPlane2_host, colourPlane2_device, kPlanes, __LINE__) && result;
    result = zdl::freePlanePair(colourAlphaPlane1_host, colourAlphaPlane1_device, kPlanes, __LINE__) && result;
    result = zdl::freePlanePair(colourAlphaPlane2_host, colourAlphaPlane2_device, kPlanes, __LINE__) && result;
    return result;
}

}  // namespace ZendralAlgorithm
