/*
 * Builds the built-in transfer function: makeSLTF turns a list of nodes into an SLTF on one
 * channel, and setDefaultDataMapper resets the preset, then appends an Intensity SLTF and, on
 * request, GradientMagnitude and Mask1 ramps running from opacity 0 to 1.
 */
#include "DataMapper/DataMapperDefault.h"

#include <initializer_list>

namespace ZendralAlgorithm {

namespace {

struct DefaultNode {
    float position;
    float opacity;
    Spectrum3 colour;  // diffuse and specular
};

// Each node adds one position, one opacity, the same colour as diffuse and specular, and a
// roughness of 0.2; the other property vectors stay empty while their flags keep the struct's
// default of true.
SLTFPreset makeSLTF(std::int32_t channel, std::initializer_list<DefaultNode> nodes)
{
    SLTFPreset sltf;
    sltf.dataChannel = channel;
    for (const DefaultNode& node : nodes) {
        sltf.normalizedIntensity.push_back(node.position);
        sltf.opacity.push_back(node.opacity);
        sltf.diffuse.push_back(node.colour);
        sltf.specular.push_back(node.colour);
        sltf.roughness.push_back(0.2f);
    }
    return sltf;
}

}  // namespace

bool setDefaultDataMapper(DataMapperManagerPreset& preset, bool withGradientMagnitude, bool withMask)
{
    preset.reset();
    const Spectrum3 white{1.0f, 1.0f, 1.0f};
    const Spectrum3 red{1.0f, 0.0f, 0.0f};
    // Opacity is 0 at 0 and at 0.25, where the colour is red, then 0.5 at 0.4 and 1 from 0.5 on.
    preset.cltf.sltfs.push_back(makeSLTF(SLTF_Channel_Intensity, {{0.0f, 0.0f, white},
                                                                  {0.25f, 0.0f, red},
                                                                  {0.4f, 0.5f, white},
                                                                  {0.5f, 1.0f, white},
                                                                  {1.0f, 1.0f, white}}));
    if (withGradientMagnitude)
        preset.cltf.sltfs.push_back(makeSLTF(SLTF_Channel_GradientMagnitude, {{0.0f, 0.0f, white}, {1.0f, 1.0f, white}}));
    if (withMask)
        preset.cltf.sltfs.push_back(makeSLTF(SLTF_Channel_Mask1, {{0.0f, 0.0f, white}, {1.0f, 1.0f, white}}));
    return true;
}

}  // namespace ZendralAlgorithm
