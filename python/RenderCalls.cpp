#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include <Python.h>

#include "ModuleFunctions.h"
#include "ModuleState.h"
#include "Utility/StringUtil.h"
#include "Volume/MedicalVolume.h"

namespace py = pybind11;

namespace pyzendral {

using namespace ZendralAlgorithm;

namespace {

Film& film()
{
    return moduleState().scene->film();
}

// The progress bar's full block in the console's own encoding (UTF-8 on most
// consoles, the two code page 936 bytes where that code page is in use).
std::string fullBlock()
{
    try {
        py::object stdout_ = py::module_::import("sys").attr("stdout");
        py::object encoding = py::getattr(stdout_, "encoding", py::none());
        const std::string name = encoding.is_none() ? "utf-8" : encoding.cast<std::string>();
        return py::str("\u2588").attr("encode")(name, "replace").cast<std::string>();
    } catch (const py::error_already_set&) {
        return "\u2588";
    }
}

void printProgress(float progress, float seconds, const std::string& block)
{
    const int filled = static_cast<int>(progress * 70.0f);
    std::string bar = "[";
    for (int j = 0; j < 70; ++j)
        bar += j < filled ? block : (j == filled ? ">" : " ");
    char numbers[96];
    std::snprintf(numbers, sizeof(numbers), "] %.1f %%  Time: %.1f s\r", static_cast<double>(progress) * 100.0,
                  static_cast<double>(seconds));
    std::cout << bar << numbers << std::flush;
}

}  // namespace

bool rotateVolumeXYAxis(int xAdd, int yAdd)
{
    if (!requireReady())
        return false;
    ModuleState& state = moduleState();
    MedicalVolume::updateRotation(state.scenePreset->volume, static_cast<float>(xAdd), static_cast<float>(yAdd));
    const bool ok = state.scene->updateVolumeTransform(*state.scenePreset);
    film().restartAverage();
    return ok;
}

bool rendering(int spp, const py::kwargs&)
{
    if (!requireReady())
        return false;
    if (spp < 0) {
        std::cout << "spp must not be negative: " << spp << std::endl;
        return false;
    }
    ModuleState& state = moduleState();
    film().restartAverage();
    const std::string block = fullBlock();
    const auto start = std::chrono::steady_clock::now();
    for (unsigned int i = 0; i < static_cast<unsigned int>(spp); ++i) {
        if (!state.scene->canRenderPass())
            continue;
        if (!state.visualizer->renderPass()) {
            std::cout << std::endl;
            return false;
        }
        const float progress = static_cast<float>(i + 1) / static_cast<float>(spp);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const long long milliseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000;
        printProgress(progress, static_cast<float>(milliseconds) / 1000.0f, block);
        // Ctrl-C between passes stops the loop; the passes so far stay in the film.
        if (PyErr_CheckSignals() != 0) {
            PyErr_Clear();
            std::cout << std::endl << "Rendering interrupted after " << (i + 1) << " passes" << std::endl;
            return false;
        }
    }
    std::cout << std::endl;
    return true;
}

bool renderedResultSaveToPng(const py::kwargs& keywords)
{
    if (!requireReady())
        return false;
    std::string name = "img";
    if (keywords.contains("png")) {
        name = keywords["png"].cast<std::string>();
        if (endsWith(name, ".png"))
            name.resize(name.size() - 4);
    }
    ModuleState& state = moduleState();
    state.scenePreset->film.imageKind = 0;
    if (state.scene->saveImage(name)) {
        std::cout << "Successfully saved the rendered image" << std::endl;
        return true;
    }
    std::cout << "Faild to save the rendered image" << std::endl;
    return false;
}

bool copyFinalResultUchar4Buffer(ImageArray img)
{
    if (!requireReady())
        return false;
    const py::buffer_info info = img.request();
    const Film& current = film();
    if (info.ndim != 3) {
        std::cout << "Error: img should be [H,W,C]!" << std::endl;
        return false;
    }
    if (static_cast<std::uint64_t>(info.shape[0]) != current.height ||
        static_cast<std::uint64_t>(info.shape[1]) != current.width) {
        std::cout << "Error: the resolusion of img is not as same as film! film:[" << current.height << ","
                  << current.width << "]" << std::endl;
        return false;
    }
    // Only a whole, writable, C-ordered [H, W, 4] byte array can take the copy.
    const bool contiguous = info.strides[2] == 1 && info.strides[1] == 4 && info.strides[0] == 4 * info.shape[1];
    if (info.shape[2] != 4 || !contiguous || info.readonly) {
        std::cout << "Error: img should be a writable C-contiguous uint8 array of shape [" << current.height << ","
                  << current.width << ",4]!" << std::endl;
        return false;
    }
    return current.copyOutput(info.ptr);
}

ImageArray getFinalResultUchar4Buffer()
{
    if (!requireInitialised() || !requireReady())
        return ImageArray(0);
    const Film& current = film();
    ImageArray image({static_cast<py::ssize_t>(current.height), static_cast<py::ssize_t>(current.width),
                      static_cast<py::ssize_t>(4)});
    current.copyOutput(image.mutable_data());
    return image;
}

}  // namespace pyzendral
