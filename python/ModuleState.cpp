/*
 * Keeps the module's process-wide state in one function-local static, built on first use, beside
 * the held-array bookkeeping and two gates that print a message and return false when closed.
 */
#include "ModuleState.h"

#include <iostream>

namespace pyzendral {

ModuleState& moduleState()
{
    static ModuleState state;
    return state;
}

const ZendralAlgorithm::VolumeArray& holdArray(const ZendralAlgorithm::VolumeArray& array,
                                               const pybind11::object& owner)
{
    ModuleState::HeldArray held{array, owner.ptr()};
    Py_XINCREF(held.owner);
    // A deque leaves earlier elements in place on emplace_back, so each returned reference stays
    // valid until dropHeldArrays clears the deque.
    return moduleState().heldArrays.emplace_back(held).array;
}

void dropHeldArrays()
{
    for (ModuleState::HeldArray& held : moduleState().heldArrays)
        Py_XDECREF(held.owner);
    moduleState().heldArrays.clear();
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
