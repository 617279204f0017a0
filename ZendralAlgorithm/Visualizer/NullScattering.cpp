/*
 * Registers the null-scattering path tracer as an offline renderer entry.
 */
#include "Visualizer/NullScattering.h"

#include "Visualizer/OfflineRenderer.h"
#include "Visualizer/RendererSupport.h"

namespace ZendralAlgorithm {

// A failed copy of the record ends the pass.
ZDL_DEFINE_OFFLINE_RENDERER(nullScatteringRenderer, Rendering_NullScattering_DEVICE, true, rayCastingHostPath(), true)

}  // namespace ZendralAlgorithm
