#include "DeviceList.h"

#include <iostream>
#include <string>

#include "Device/DeviceApi.h"
#include "Device/DeviceError.h"
#include "Utility/Log.h"

namespace pyzendral {

namespace zdl = ZendralAlgorithm::zdl;

void printDeviceList()
{
    std::cout << "\033[1;34m" << "Cuda Support Devices" << "\033[m" << std::endl;

    const zdl::DeviceSelection& selection = zdl::selectDevice();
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
            std::cout << "  Total constant memory " << (properties.totalConstMem >> 10) << "KB" << std::endl;
            std::cout << "  Multiprocessor count " << properties.multiProcessorCount << std::endl;
        }
        return;
    }

    const std::string reason = selection.cudaBuilt ? "No CUDA device answered" : "This build has no CUDA backend";
    ZLOG_INFO(reason + ": device kernels run on the host with " + std::to_string(zdl::hostThreadCount()) +
              " threads");
}

}  // namespace pyzendral
