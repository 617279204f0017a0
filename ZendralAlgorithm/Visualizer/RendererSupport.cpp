#include "Visualizer/RendererSupport.h"

#include "Scene/SceneRecord.h"
#include "Visualizer/OfflineRenderer.h"
#include "Visualizer/RayCasting.h"

namespace ZendralAlgorithm {

void accumulateHostSamples(const SceneRecord& scene, HostSampleFunction sample)
{
    const FilmView& film = scene.film;
    for (unsigned int x = 0; x < film.width; ++x)
        for (unsigned int y = 0; y < film.height; ++y)
            film.accumulate(x, y, sample(scene, x, y));
}

HostPathFunction rayCastingHostPath()
{
    return rayCastingRenderer().hostPath;
}

}  // namespace ZendralAlgorithm
