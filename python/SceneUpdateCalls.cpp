/*
 * Changes a scene that is already built: its viewing direction and zoom, its transfer function
 * loaded from a file, and the random seed. The view and transfer-function calls need a ready
 * session, print a message and return false on any rejected input. setSeed works even before any
 * scene exists, because the stored seed is also read when later scenes are set up.
 */
#include <cmath>
#include <iostream>
#include <string>

#include "DataMapper/DataMapperCheck.h"
#include "ModuleFunctions.h"
#include "Session.h"
#include "Volume/PatientView.h"

namespace pyzendral {

using namespace ZendralAlgorithm;

namespace {

std::string viewNameList()
{
    // Joins the view names with ", " and no leading separator, so the names a, b, c give "a, b,
    // c".
    std::string names;
    for (const std::string& name : patientViewNames())
        names += (names.empty() ? "" : ", ") + name;
    return names;
}

}  // namespace

bool setView(Session& session, const std::string& name, double zoom)
{
    if (!session.requireReady())
        return false;
    const auto rotation = patientViewRotation(name);
    if (!rotation) {
        std::cout << "unknown view '" << name << "'; the views are " << viewNameList() << std::endl;
        return false;
    }
    // Written as !(zoom > 0.0) so that NaN is rejected too, since every comparison with NaN is
    // false; isfinite then rejects infinity.
    if (!(zoom > 0.0) || !std::isfinite(zoom)) {
        std::cout << "zoom must be a positive number, got " << zoom << std::endl;
        return false;
    }
    session.scene->applyView(*session.scenePreset, *rotation, static_cast<float>(zoom));
    return true;
}

bool setDatamapper(Session& session, const std::string& datamapperFile)
{
    if (!session.requireReady())
        return false;
    ScenePreset& preset = *session.scenePreset;
    DataMapperManagerPreset& dataMapper = preset.dataMapper;
    const MedicalVolumeDataPreset& volume = preset.volume;
    dataMapper.reset();  // the file replaces the transfer function, it does not add to it
    // The file is loaded first, then checked on its own, then checked against the channels the
    // volume description has, so a file needing a missing mask or intensity channel is refused.
    if (!preset.loadDataMapperFile(datamapperFile) || !checkDataMapperPreset(dataMapper, session.scene->random()) ||
        !checkDataMatch(dataMapper, volume.hasIntensity, volume.hasGradientMagnitude, volume.hasMask1,
                        volume.hasMask2)) {
        std::cout << "the transfer function in " << datamapperFile << " was not applied" << std::endl;
        return false;
    }
    Scene_zendral& scene = *session.scene;
    // The gradient-magnitude channel exists only when the series was loaded for it.
    if (needsGradientMagnitude(dataMapper, false) && !scene.volume().volumeInfo.hasGradientMagnitude) {
        std::cout << "the transfer function in " << datamapperFile
                  << " needs the gradient magnitude, which the loaded scene has not computed; load the series "
                     "with it instead"
                  << std::endl;
        return false;
    }
    if (!scene.dataMapper().init(dataMapper, preset.isGpuDevice()))
        return false;
    // Restarts the accumulated image so that passes rendered with the old transfer function are
    // not averaged in.
    scene.film().restartAverage();
    return true;
}

void setSeed(Session& session, unsigned int seed)
{
    // Kept even with no scene, so every scene set up afterwards is seeded with it.
    session.seed = seed;
    if (session.scene) {
        session.scene->random().seed(seed);
        session.scene->film().restartFromFirstPass();
    }
}

}  // namespace pyzendral
