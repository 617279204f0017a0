// The bytes as a transfer-function file, taken the way the module's set_datamapper takes
// one: read, checked, then baked into the host lookup tables.
#include <stdexcept>

#include "DataMapper/DataMapperCheck.h"
#include "DataMapper/DataMapperManager.h"
#include "FuzzSupport.h"
#include "Scene/ScenePreset.h"

namespace zendral_fuzz {

int transferFunction(const uint8_t* data, std::size_t size)
{
    using namespace ZendralAlgorithm;
    static const std::string path = scratchFolder() + "/transfer_function.txt";
    writeFile(path, data, size);

    ScenePreset preset;
    try {
        if (!preset.loadDataMapperFile(path))
            return 0;
    } catch (const std::invalid_argument&) {  // a token that is no number: documented
        return 0;
    } catch (const std::out_of_range&) {  // a number beyond double: documented
        return 0;
    }
    DataMapperManagerPreset& dataMapper = preset.dataMapper;
    LibcRandom random;
    if (!checkDataMapperPreset(dataMapper, random) || !checkDataMatch(dataMapper, true, true, true, true))
        return 0;
    DataMapperManager manager;
    // Only a device call can fail, and none is made for host tables.
    if (!manager.init(dataMapper, false))
        fail("the host lookup tables of a checked transfer function failed");
    manager.releaseTables();
    return 0;
}

}  // namespace zendral_fuzz

ZENDRAL_FUZZ_TARGET(zendral_fuzz::transferFunction)
