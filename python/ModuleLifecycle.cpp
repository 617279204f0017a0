/*
 * Holds the module's lifecycle calls and two console helpers: init opens the default session once,
 * prints the device list first and then makes the Save folder tree relative to the working
 * directory, while shutdown and release hand a session to its own close and release.
 */
#include <iostream>

#include "DeviceList.h"
#include "LogCalls.h"
#include "ModuleFunctions.h"
#include "Session.h"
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
    Session& session = defaultSession();
    // A second init on an open default session returns at once, with no second device list and no
    // folders checked.
    if (session.isOpen())
        return;
    printDeviceList();
    if (!session.open()) {
        // A failed open stops here and makes no folders; the message goes to a Python log handler
        // when one is set.
        printOrLog(LogLevel::Error, "Initialization Error: nullptr found in scene.", __FILE__, __LINE__);
        return;
    }
    for (const char* directory :
         {"Save", "Save/NewExamples", "Save/Output", "Save/RenderedImages", "Save/TestInfo", "Save/VolumeData"}) {
        // Save comes before its subfolders, so it exists by the time they are made; a folder that
        // cannot be made is reported and the loop goes on.
        if (!isDirectory(directory) && !createDirectory(directory))
            printOrLog(LogLevel::Error, "cannot generate [" + std::string(directory) + "] directory", __FILE__,
                       __LINE__);
    }
}

void shutdown(Session& session)
{
    // Destroyed now, while their lines still reach the caller's streams.
    session.close();
}

void release(Session& session)
{
    session.release();
}

}  // namespace pyzendral
