#pragma once

#include "Device/DeviceStatus.h"
#include "Utility/Vector2.h"

namespace ZendralAlgorithm {

struct SceneRecord;

// What the visualizer's common pass needs of one offline renderer.
struct OfflineRenderer {
    const char* sourceFile;  // the pass's error lines name the renderer's source
    int sourceLine;
    bool checksRecordCopy;   // whether a failed copy of the record ends the pass
    zdl::Status (*launchKernel)(Resolution size, const SceneRecord* deviceScene);
    void (*hostPath)(const SceneRecord& scene);  // one sample per pixel into the film
    // The host path reads the majorant grid (the device path always does).
    bool hostPathUsesGrid = false;
};

}  // namespace ZendralAlgorithm
