/*
 * Reaches a preset's flags and node values by SLTFProperty through the member pointers of
 * kSLTFProperties, after checking that the property is in range.
 */
#include "DataMapper/SLTFPreset.h"

namespace ZendralAlgorithm {

namespace {

bool knownProperty(SLTFProperty property)
{
    return property >= 0 && property < SLTF_PropertyCount;
}

}  // namespace

bool& SLTFPreset::propertyFlag(SLTFProperty property)
{
    // An unknown property reads the last flag.
    return this->*kSLTFProperties[knownProperty(property) ? property : SLTF_HG_Phase].flag;
}

std::vector<float>* SLTFPreset::scalarValues(SLTFProperty property)
{
    // Null for an out-of-range property and for a colour property, e.g.
    // scalarValues(SLTF_Diffuse), since Diffuse holds only colours.
    if (!knownProperty(property) || !kSLTFProperties[property].scalars)
        return nullptr;
    return &(this->*kSLTFProperties[property].scalars);
}

std::vector<Spectrum3>* SLTFPreset::colourValues(SLTFProperty property)
{
    if (!knownProperty(property) || !kSLTFProperties[property].colours)
        return nullptr;
    return &(this->*kSLTFProperties[property].colours);
}

}  // namespace ZendralAlgorithm
