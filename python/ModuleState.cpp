#include "ModuleState.h"

#include <iostream>

namespace pyzendral {

ModuleState& moduleState()
{
    static ModuleState state;
    return state;
}

bool requireInitialised()
{
    if (moduleState().initialised)
        return true;
    std::cout << "Uninitialized zendral environment. Please using [pyzendral.init()] to initialize the zendral!";
    return false;
}

bool requireReady()
{
    if (moduleState().ready)
        return true;
    std::cout << "zendral scene is not ready for rendering!" << std::endl;
    return false;
}

}  // namespace pyzendral
