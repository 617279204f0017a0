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
    void (*hostPath)(SceneRecord& scene);  // one sample per pixel into the film
    // Device path only, before the record is copied: brings derived data (such as
    // the majorant grid) up to date. Null when there is none; false ends the pass.
    bool (*prepareDevice)(SceneRecord& scene) = nullptr;
};

}  // namespace ZendralAlgorithm
