#include <iostream>
#include <new>

#include "DeviceList.h"
#include "LogCalls.h"
#include "ModuleFunctions.h"
#include "ModuleState.h"
#include "Utility/FileSystem.h"

namespace pyzendral {

using namespace ZendralAlgorithm;

std::string helloWorld()
{
    return "Hello world!";
}

void help()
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

void init()
{
    ModuleState& state = moduleState();
    if (state.initialised)
        return;
    printDeviceList();

    try {
        state.scenePreset = std::make_shared<ScenePreset>();
        state.scene = std::make_shared<Scene_zendral>();
        state.visualizer = std::make_shared<Visualizer>();
    } catch (const std::bad_alloc&) {
    }
    if (!state.scenePreset || !state.scene || !state.visualizer) {
        printOrLog(LogLevel::Error, "Initialization Error: nullptr found in scene.", __FILE__, __LINE__);
        return;
    }

    for (const char* directory :
         {"Save", "Save/NewExamples", "Save/Output", "Save/RenderedImages", "Save/TestInfo", "Save/VolumeData"}) {
        if (!isDirectory(directory) && !createDirectory(directory))
            printOrLog(LogLevel::Error, "cannot generate [" + std::string(directory) + "] directory", __FILE__,
                       __LINE__);
    }
    state.initialised = true;
}

void shutdown()
{
    ModuleState& state = moduleState();
    release();
    // Destroyed now, while their lines still reach the caller's streams, in the reverse
    // order of their creation.
    state.visualizer.reset();
    state.scene.reset();
    state.scenePreset.reset();
    state.initialised = false;
}

void release()
{
    ModuleState& state = moduleState();
    if (state.scene)
        state.scene->release();
    if (state.visualizer)
        state.visualizer->release();
    if (state.scenePreset) {
        state.scenePreset->release();
        state.scenePreset->volume.volumeFile.clear();  // no file may point at a dropped array
    }
    dropHeldArrays();
    state.ready = false;
}

}  // namespace pyzendral
