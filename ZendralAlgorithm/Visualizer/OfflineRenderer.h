#pragma once

#include "Device/DeviceStatus.h"
#include "Device/Kernel.h"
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

// Defines accessor(), one offline renderer's entry: its kernel, whether a failed copy of the record
// ends the pass, its host path and whether that reads the majorant grid. Used once in the renderer's
// own source file, whose name its error lines carry.
#define ZDL_DEFINE_OFFLINE_RENDERER(accessor, Kernel, checksRecordCopy, hostPath, hostPathUsesGrid)           \
    const OfflineRenderer& accessor()                                                                          \
    {                                                                                                          \
        static const OfflineRenderer renderer{                                                                 \
            __FILE__, __LINE__, checksRecordCopy,                                                              \
            [](Resolution size, const SceneRecord* deviceScene) {                                              \
                return zdl::launchKernel<Kernel>(size, deviceScene);                                          \
            },                                                                                                 \
            hostPath, hostPathUsesGrid};                                                                       \
        return renderer;                                                                                       \
    }
