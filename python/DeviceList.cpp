/*
 * Reports the compute devices that zdl::selectDevice chose. When the log goes to the console, it
 * prints a colored heading and one block of properties per CUDA device to std::cout. Otherwise
 * logDeviceList sends one Info line per device to the log handler. A device whose properties
 * cannot be read is skipped when ZDL_CHECK reports the failed query. Without a CUDA backend, a
 * single Info line gives the reason and the host thread count.
 */
#include "DeviceList.h"

#include <iostream>
#include <string>

#include "Device/DeviceApi.h"
#include "Device/DeviceError.h"
#include "LogCalls.h"
#include "Utility/Log.h"

namespace pyzendral {

namespace zdl = ZendralAlgorithm::zdl;
using ZendralAlgorithm::LogLevel;

namespace {

// With the lines going to a log handler: one Info line per device, or one saying there is
// none. A machine without a GPU is an ordinary place to run, not an error.
void logDeviceList(const zdl::DeviceSelection& selection)
{
    // Any backend other than CUDA is reported as the host.
    if (selection.backend != zdl::Backend::Cuda) {
        ZLOG_INFO("no CUDA device: rendering on the CPU with " + std::to_string(zdl::hostThreadCount()) +
                  " threads");
        return;
    }
    for (int i = 0; i < selection.cudaDeviceCount; ++i) {
        zdl::DeviceProperties properties;
        // One device that fails its query does not stop the listing of the others.
        if (!ZDL_CHECK(zdl::getDeviceProperties(&properties, i), zdl::kNoPrefix))
            continue;
        // totalGlobalMem >> 30 gives whole GB rounded down: 8589934592 bytes gives 8, and a card
        // under 1 GB shows 0.
        ZLOG_INFO("CUDA device " + std::to_string(i) + ": " + properties.name + ", compute capability " +
                  std::to_string(properties.major) + "." + std::to_string(properties.minor) + ", " +
                  std::to_string(properties.multiProcessorCount) + " multiprocessors, " +
                  std::to_string(properties.totalGlobalMem >> 30) + " GB");
    }
}

}  // namespace

void printDeviceList()
{
    const zdl::DeviceSelection& selection = zdl::selectDevice();
    if (!ZendralAlgorithm::logGoesToConsole()) {
        logDeviceList(selection);
        return;
    }

    std::cout << "\033[1;34m" << "Cuda Support Devices" << "\033[m" << std::endl;
    // The probe's status is shown only on this console path and only when CUDA is built in.
    if (selection.cudaBuilt)
        ZDL_CHECK(selection.cudaStatus, zdl::kNoPrefix);

    if (selection.backend == zdl::Backend::Cuda) {
        for (int i = 0; i < selection.cudaDeviceCount; ++i) {
            zdl::DeviceProperties properties;
            if (!ZDL_CHECK(zdl::getDeviceProperties(&properties, i), zdl::kNoPrefix))
                continue;
            std::cout << "GPU sequence " << i << std::endl;
            std::cout << "  GPU name " << properties.name << std::endl;
            std::cout << "  Compute capability " << properties.major << "." << properties.minor << std::endl;
            std::cout << "  Clock rate " << properties.clockRateKHz << std::endl;
            std::cout << "  Total global memory " << (properties.totalGlobalMem >> 30) << "GB" << std::endl;
            // >> 10 gives whole KB, so 65536 bytes prints as 64KB.
            std::cout << "  Total constant memory " << (properties.totalConstMem >> 10) << "KB" << std::endl;
            std::cout << "  Multiprocessor count " << properties.multiProcessorCount << std::endl;
        }
        return;
    }

    // Tells a build without CUDA apart from a CUDA build that found no device.
    const std::string reason = selection.cudaBuilt ? "No CUDA device answered" : "This build has no CUDA backend";
    ZLOG_INFO(reason + ": device kernels run on the host with " + std::to_string(zdl::hostThreadCount()) +
              " threads");
}

}  // namespace pyzendral
