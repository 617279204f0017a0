/*
 * Sets a film preset's defaults and checks it; the constructor calls reset and logs one line, as
 * the destructor does.
 */
#include "Camera/FilmPreset.h"

#include "Utility/Log.h"
#include "Utility/StringUtil.h"

namespace ZendralAlgorithm {

FilmPreset::FilmPreset()
{
    ZLOG_INFO("Create FilmPreset Object");
    reset();
}

FilmPreset::~FilmPreset()
{
    ZLOG_INFO("Destroy FilmPreset Object");
}

void FilmPreset::reset()
{
    width = 1024;
    height = 768;
    alphaOutput = false;
    filmFlag = true;
    type = "RGB";
    passLimitEnabled = true;
    maxPasses = 2052;
    kernelValue = 5.0f;
    imageKind = 0;
    seeded = false;
    seed = 0;
}

bool FilmPreset::check() const
{
    // Sides up to MaxSide inclusive pass and zero is not rejected here; type matches ignoring
    // case, so "gbuffers" passes.
    if (width > MaxSide || height > MaxSide) {
        ZLOG_ERROR("invalid width or height in FilmPreset");
        return false;
    }
    if (indexOfIgnoringCase(type, {"RGB", "GBuffers"}) < 0) {
        ZLOG_ERROR("invalid type in FilmPreset");
        return false;
    }
    return true;
}

}  // namespace ZendralAlgorithm
