#include "Postprocess/Filter.h"

#include <new>
#include <string>

#include "Device/DeviceApi.h"
#include "Scene/ScenePreset.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

namespace {

// The filter reports every device failure of its planes with this prefix.
constexpr const char* kDeviceError = "Cuda memcpy error: ";

bool deviceOk(const zdl::Status& status, int line)
{
    if (status.ok())
        return true;
    logError(std::string(kDeviceError) + zdl::getErrorString(status), __FILE__, line);
    return false;
}

// The scalar planes are working space and start uninitialised; the colour
// planes start at zero.
template <class T>
void allocateHost(T*& pointer, std::size_t count, bool zeroed, bool& result, int line)
{
    pointer = zeroed ? new (std::nothrow) T[count]() : new (std::nothrow) T[count];
    if (!pointer) {
        logError("Unable to apply for sufficient memory.", __FILE__, line);
        result = false;
    }
}

template <class T>
void allocateDevice(T*& pointer, std::size_t count, bool& result, int line)
{
    void* memory = nullptr;
    const std::size_t bytes = count * sizeof(T);
    if (!deviceOk(zdl::deviceMalloc(&memory, bytes), line)) {
        result = false;
        return;
    }
    if (!memory && bytes > 0) {
        deviceOk(zdl::hostStatus(zdl::ErrorCode::MemoryAllocation), line);
        result = false;
        return;
    }
    pointer = static_cast<T*>(memory);
}

template <class T>
void freeHost(T*& pointer)
{
    delete[] pointer;
    pointer = nullptr;
}

// Freed whenever present, whatever the current device setting says.
template <class T>
void freeDevice(T*& pointer, bool& result, int line)
{
    if (!pointer)
        return;
    if (!deviceOk(zdl::deviceFree(pointer), line))
        result = false;
    pointer = nullptr;
}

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
    allocateHost(scalarPlane1_host, pixels, false, result, __LINE__);
    allocateHost(scalarPlane2_host, pixels, false, result, __LINE__);
    allocateHost(colourPlane1_host, pixels, true, result, __LINE__);
    allocateHost(colourPlane2_host, pixels, true, result, __LINE__);
    allocateHost(colourAlphaPlane1_host, pixels, true, result, __LINE__);
    allocateHost(colourAlphaPlane2_host, pixels, true, result, __LINE__);
    if (useGpu) {
        allocateDevice(scalarPlane1_device, pixels, result, __LINE__);
        allocateDevice(scalarPlane2_device, pixels, result, __LINE__);
        allocateDevice(colourPlane1_device, pixels, result, __LINE__);
        allocateDevice(colourPlane2_device, pixels, result, __LINE__);
        allocateDevice(colourAlphaPlane1_device, pixels, result, __LINE__);
        allocateDevice(colourAlphaPlane2_device, pixels, result, __LINE__);
    }
    return result;
}

bool Filter::release()
{
    bool result = true;
    freeHost(scalarPlane1_host);
    freeHost(scalarPlane2_host);
    freeHost(colourPlane1_host);
    freeHost(colourPlane2_host);
    freeHost(colourAlphaPlane1_host);
    freeHost(colourAlphaPlane2_host);
    freeDevice(scalarPlane1_device, result, __LINE__);
    freeDevice(scalarPlane2_device, result, __LINE__);
    freeDevice(colourPlane1_device, result, __LINE__);
    freeDevice(colourPlane2_device, result, __LINE__);
    freeDevice(colourAlphaPlane1_device, result, __LINE__);
    freeDevice(colourAlphaPlane2_device, result, __LINE__);
    return result;
}

}  // namespace ZendralAlgorithm
