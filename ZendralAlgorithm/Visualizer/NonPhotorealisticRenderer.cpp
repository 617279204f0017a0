/*
 * Registers the illustrative volume renderer as the visualizer's offline renderer entry.
 */
#include "Visualizer/NonPhotorealisticRenderer.h"

#include "Visualizer/OfflineRenderer.h"
#include "Visualizer/RendererSupport.h"

namespace ZendralAlgorithm {

// A failed copy of the record ends the pass, and the host path reads the majorant grid.
ZDL_DEFINE_OFFLINE_RENDERER(nonPhotorealisticRenderer, Rendering_NonPhotorealisticRenderer_DEVICE, true, rayCastingHostPath(), true)

}  // namespace ZendralAlgorithm
