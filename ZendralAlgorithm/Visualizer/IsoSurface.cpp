/*
 * Registers the iso-surface renderer, using the shared ray-casting host path.
 */
#include "Visualizer/IsoSurface.h"

#include "Visualizer/OfflineRenderer.h"
#include "Visualizer/RendererSupport.h"

namespace ZendralAlgorithm {

ZDL_DEFINE_OFFLINE_RENDERER(isoSurfaceRenderer, IsoSurface_DEVICE, false, rayCastingHostPath(), true)

}  // namespace ZendralAlgorithm
