#include "Visualizer/Film_rt.h"

#include <cstdlib>
#include <new>
#include <string>

#include "Camera/RandomPlane.h"
#include "Device/DeviceApi.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

namespace {

bool deviceAllocate(void** pointer, std::size_t bytes)
{
    zdl::Status status = zdl::deviceMalloc(pointer, bytes);
    if (status.ok() && *pointer)
        status = zdl::deviceMemset(*pointer, 0, bytes);
    if (!status.ok() || !*pointer) {
        ZLOG_ERROR(std::string("Cuda memory error: ") + zdl::getErrorString(status));
        return false;
    }
    return true;
}

bool deviceRelease(void* pointer)
{
    if (!pointer)
        return true;
    const zdl::Status status = zdl::deviceFree(pointer);
    if (!status.ok()) {
        ZLOG_ERROR(std::string("Cuda memory error: ") + zdl::getErrorString(status));
        return false;
    }
    return true;
}

}  // namespace

bool Film_rt::init(std::uint32_t w, std::uint32_t h, bool gpu)
{
    release();
    width = w;
    height = h;
    useGpu = gpu;
    passCounter = passCounter2 = 0;
    inversePassCount = inversePassCount2 = 0.0f;
    const std::size_t pixels = pixelCount();
    output_host = new (std::nothrow) unsigned char[pixels * 4 + 1]();
    randomBuffer_host = new (std::nothrow) float[pixels + 1]();
    if (!output_host || !randomBuffer_host) {
        ZLOG_ERROR("Unable to apply for sufficient memory");
        return false;
    }
    if (!useGpu || pixels == 0)
        return true;
    return deviceAllocate(reinterpret_cast<void**>(&output_device), pixels * 4) &&
           deviceAllocate(reinterpret_cast<void**>(&randomBuffer_device), pixels * sizeof(float)) &&
           deviceAllocate(reinterpret_cast<void**>(&accumulation_device), pixels * sizeof(Spectrum4));
}

bool Film_rt::fillRandomBuffer()
{
    if (!randomBuffer_host) {
        ZLOG_ERROR("randomBuffer_host is nullptr");
        return false;
    }
    if (useGpu && !randomBuffer_device && pixelCount() > 0) {
        ZLOG_ERROR("randomBuffer_device is nullptr");
        return false;
    }
    fillRandomPlane(randomBuffer_host, width, height);
    if (useGpu && pixelCount() > 0) {
        const zdl::Status status = zdl::deviceMemcpy(randomBuffer_device, randomBuffer_host,
                                                     pixelCount() * sizeof(float), zdl::CopyKind::HostToDevice);
        if (!status.ok()) {
            ZLOG_ERROR(std::string("Cuda memory error: ") + zdl::getErrorString(status));
            return false;
        }
    }
    return true;
}

bool Film_rt::release()
{
    delete[] output_host;
    delete[] randomBuffer_host;
    output_host = nullptr;
    randomBuffer_host = nullptr;
    bool ok = deviceRelease(output_device);
    ok = deviceRelease(randomBuffer_device) && ok;
    ok = deviceRelease(accumulation_device) && ok;
    output_device = nullptr;
    randomBuffer_device = nullptr;
    accumulation_device = nullptr;
    return ok;
}

}  // namespace ZendralAlgorithm
