/*
 * Validates the data-mapper preset in CLTF mode and pads it in place. Each SLTF's enabled property
 * lists are cut or filled to the node count with draws from the shared generator, its node
 * positions are sorted and snapped to 0 and 1, and the channel flags are set from how many SLTFs
 * use each channel. Draws follow the order of the SLTFs and of kSLTFFitOrder, so the same seeded
 * generator gives the same padding. checkDataMatch and needsGradientMagnitude then read the
 * checked preset against the loaded data.
 */
#include "DataMapper/DataMapperCheck.h"

#include <algorithm>
#include <cmath>

#include "Utility/Log.h"
#include "Utility/StringUtil.h"

namespace ZendralAlgorithm {

namespace {

// One draw in 0..32767: the low 15 bits, the range the padding is scaled for.
int draw(LibcRandom& random)
{
    return low15Bits(random.next());
}

float unit(int r)
{
    // For example, 32767 gives 0.99997, so the result stays below 1.
    return static_cast<float>(r) / 32768.0f;
}

void fitScalars(std::vector<float>& values, std::size_t nodes, LibcRandom& random)
{
    // Extra entries are dropped from the end, and missing ones are appended as random values, one
    // draw each.
    if (values.size() > nodes)
        values.resize(nodes);
    while (values.size() < nodes)
        values.push_back(unit(draw(random)));
}

void fitColours(std::vector<Spectrum3>& values, std::size_t nodes, bool grey, LibcRandom& random)
{
    if (values.size() > nodes)
        values.resize(nodes);
    while (values.size() < nodes) {
        // Scattering pads with greys: one draw fills all three components, so a grey entry takes
        // one draw instead of three.
        if (grey) {
            const float v = unit(draw(random));
            values.push_back({v, v, v});
        } else {
            const int r1 = draw(random);
            const int r2 = draw(random);
            const int r3 = draw(random);
            // The third draw fills the first component and the first draw the last; changing this
            // order changes the padded colours of a seeded run.
            values.push_back({unit(r3), unit(r2), unit(r1)});
        }
    }
}

// NaN sorts last, so a NaN end fails the end test instead of breaking the sort.
bool positionLess(float a, float b)
{
    if (std::isnan(a))
        return false;
    return std::isnan(b) || a < b;
}

}  // namespace

bool checkSLTF(SLTFPreset& sltf, LibcRandom& random)
{
    const std::size_t nodes = sltf.normalizedIntensity.size();
    // Fewer than two positions fail before anything is padded, which also keeps front() and back()
    // valid further down.
    if (nodes < 2) {
        ZLOG_ERROR("The number of nodes in the transfer function must be at least 2.");
        return false;
    }

    // Only properties whose flag is set are fitted; the node count comes from the positions, so
    // every fitted list ends with exactly that many entries.
    for (SLTFProperty property : kSLTFFitOrder) {
        const SLTFPropertyInfo& info = kSLTFProperties[property];
        if (!(sltf.*info.flag))
            continue;
        if (info.isColour())
            fitColours(sltf.*info.colours, nodes, property == SLTF_Scattering, random);
        else
            fitScalars(sltf.*info.scalars, nodes, random);
    }

    // This test runs after fitting, so a rejected SLTF still keeps its padded lists.
    if (sltf.dataChannel != SLTF_Channel_Intensity && sltf.hasGlobalDensityScale) {
        ZLOG_ERROR("Only Intensity SLTF can have GlobalDensityScale.");
        return false;
    }

    std::vector<float>& positions = sltf.normalizedIntensity;
    // Sorting comes before the end test, so the positions stay sorted even when the test fails.
    std::sort(positions.begin(), positions.end(), positionLess);
    // Ends within 0.001 are snapped: sorted {0.0004, 0.5, 0.9992} becomes {0, 0.5, 1}, while a
    // first position of 0.01 fails.
    if (std::fabs(positions.front()) < 0.001f && std::fabs(positions.back() - 1.0f) < 0.001f) {
        positions.front() = 0.0f;
        positions.back() = 1.0f;
        return true;
    }
    ZLOG_ERROR("The first intensity node value must be 0, and the last intensity node value must be 1.");
    return false;
}

bool checkCLTF(CLTFPreset& cltf, LibcRandom& random)
{
    const bool knownModel = indexOfIgnoringCase(cltf.SDF_type, {"None", "Emission", "PhongShading", "SphereScattering",
                                                                "Lambertian", "KroesScattering"}) >= 0;
    if (!knownModel) {
        ZLOG_ERROR("invalid SDF_type in MedicalVolumeDataPreset :" + cltf.SDF_type);
        return false;
    }

    bool result = true;
    // The first failing SLTF stops the loop, so later SLTFs are neither fitted nor draw numbers.
    for (SLTFPreset& sltf : cltf.sltfs) {
        if (!checkSLTF(sltf, random)) {
            result = false;
            break;
        }
    }

    int counts[SLTF_ChannelCount] = {};
    // Counting still covers every SLTF, checked or not; channels outside 0 to SLTF_ChannelCount -
    // 1 are ignored.
    for (const SLTFPreset& sltf : cltf.sltfs) {
        if (sltf.dataChannel >= 0 && sltf.dataChannel < SLTF_ChannelCount)
            ++counts[sltf.dataChannel];
    }
    bool* const flags[SLTF_ChannelCount] = {&cltf.hasIntensitySLTF, &cltf.hasGradientMagnitudeSLTF,
                                            &cltf.hasMask1SLTF, &cltf.hasMask2SLTF};
    static const char* const tooMany[SLTF_ChannelCount] = {"Too many intensity SLTFs",
                                                           "Too many gradient magnitude SLTFs",
                                                           "Too many mask1 SLTFs", "Too many mask2 SLTFs"};
    // Flags are only set here, never cleared, so a preset checked again keeps earlier flags unless
    // reset; a duplicated channel logs one line and makes the result false without stopping the
    // loop.
    for (int channel = 0; channel < SLTF_ChannelCount; ++channel) {
        if (counts[channel] == 1) {
            *flags[channel] = true;
        } else if (counts[channel] > 1) {
            ZLOG_ERROR(tooMany[channel]);
            result = false;
        }
    }

    // Five or more SLTFs fail with this one line whatever came before, after the flags have
    // already been set.
    if (cltf.sltfs.size() >= 5) {
        ZLOG_ERROR("Too many SLTFs");
        return false;
    }
    return result;
}

bool checkDataMapperPreset(DataMapperManagerPreset& preset, LibcRandom& random)
{
    if (preset.mode == DM_Mode_CLTF)
        return checkCLTF(preset.cltf, random);
    // DM_Mode_DPMCLTF has no check of its own entries; the other modes pass.
    return true;
}

bool checkDataMatch(const DataMapperManagerPreset& preset, bool hasIntensity, bool hasGradientMagnitude, bool hasMask1,
                    bool hasMask2)
{
    // Only CLTF mode is matched; every channel an SLTF needs but the data lacks is logged, so one
    // call can report all four.
    if (preset.mode != DM_Mode_CLTF)
        return true;
    const CLTFPreset& cltf = preset.cltf;
    bool result = true;
    if (!hasIntensity && cltf.hasIntensitySLTF) {
        ZLOG_ERROR("Data and SLTF do not match - Intensity.");
        result = false;
    }
    if (!hasGradientMagnitude && cltf.hasGradientMagnitudeSLTF) {
        ZLOG_ERROR("Data and SLTF do not match - GradientMagnitude.");
        result = false;
    }
    if (!hasMask1 && cltf.hasMask1SLTF) {
        ZLOG_ERROR("Data and SLTF do not match - Mask1.");
        result = false;
    }
    if (!hasMask2 && cltf.hasMask2SLTF) {
        ZLOG_ERROR("Data and SLTF do not match - Mask2.");
        result = false;
    }
    return result;
}

bool needsGradientMagnitude(const DataMapperManagerPreset& preset, bool hasGeneratedGradientMagnitude)
{
    // The SLTF list is scanned whatever the preset's mode.
    if (hasGeneratedGradientMagnitude)
        return true;
    return std::any_of(preset.cltf.sltfs.begin(), preset.cltf.sltfs.end(),
                       [](const SLTFPreset& sltf) { return sltf.dataChannel == SLTF_Channel_GradientMagnitude; });
}

}  // namespace ZendralAlgorithm
