#include "ModuleFunctions.h"
#include "ModuleState.h"

namespace py = pybind11;

namespace pyzendral {

// Until scenes render, no scene becomes ready: each call answers its gate.

bool rotateVolumeXYAxis(int, int)
{
    return requireReady() && false;
}

bool rendering(int, const py::kwargs&)
{
    return requireReady() && false;
}

bool renderedResultSaveToPng(const py::kwargs&)
{
    return requireReady() && false;
}

bool copyFinalResultUchar4Buffer(ImageArray)
{
    return requireReady() && false;
}

ImageArray getFinalResultUchar4Buffer()
{
    if (requireInitialised())
        requireReady();
    return ImageArray(0);
}

}  // namespace pyzendral
