// The bytes as a scene file and its transfer-function file: the part before the first
// NUL byte is the scene file, the rest the transfer-function file. The scene preset is
// then checked as before a scene is built from it.
#include <algorithm>
#include <stdexcept>

#include "FuzzSupport.h"
#include "Scene/ScenePreset.h"
#include "Scene/ScenePresetCheck.h"

namespace zendral_fuzz {

int sceneFile(const uint8_t* data, std::size_t size)
{
    using namespace ZendralAlgorithm;
    static const std::string scenePath = scratchFolder() + "/scene.txt";
    static const std::string dataMapperPath = scratchFolder() + "/scene_transfer_function.txt";
    const uint8_t* split = std::find(data, data + size, uint8_t(0));
    writeFile(scenePath, data, static_cast<std::size_t>(split - data));
    const uint8_t* rest = split == data + size ? split : split + 1;
    writeFile(dataMapperPath, rest, static_cast<std::size_t>(data + size - rest));

    ScenePreset preset;
    try {
        if (!preset.readSceneFile(scenePath, dataMapperPath))
            return 0;
    } catch (const std::invalid_argument&) {  // the transfer-function number errors: documented
        return 0;
    } catch (const std::out_of_range&) {
        return 0;
    }
    LibcRandom random;
    checkScenePreset(preset, random);
    return 0;
}

}  // namespace zendral_fuzz

ZENDRAL_FUZZ_TARGET(zendral_fuzz::sceneFile)
