#include <pybind11/pybind11.h>

#include <iostream>

#include "DeviceList.h"

namespace py = pybind11;

namespace {

void printHelp()
{
    std::cout << "zendral-->>> import pyzendral as zdl" << std::endl;
    std::cout << "zendral-->>> zdl.init()" << std::endl;
    std::cout << "............................. load scene or volume data ..............................." << std::endl;
    std::cout << "zendral-->>> zdl.load_data_from_dcm(\"DcmFileDir\", renderer=\"realistic\", res=(1024,768) "
                 "datamapper=\"datamapper.txt\")"
              << std::endl;
    std::cout << "............................. interaction .............................." << std::endl;
    std::cout << "zendral-->>> zdl.rotate_volume_x_y_axis(90, 0)" << std::endl;
    std::cout << "............................. rendering and save results .............................."
              << std::endl;
    std::cout << "zendral-->>> zdl.rendering_and_save_to_png(128, png=\"demo\")" << std::endl;
    std::cout << "................................. exit zendral ................................" << std::endl;
    std::cout << "zendral-->>> release()" << std::endl;
}

}  // namespace

PYBIND11_MODULE(pyzendral_core, m)
{
    m.doc() = "....";
    m.def("HelloWorld", [] { return std::string("Hello world!"); });
    m.def("help", &printHelp, "help function");
    m.def("init", &pyzendral::printDeviceList, "init zendral");
}
