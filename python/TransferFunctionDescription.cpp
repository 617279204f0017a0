/*
 * Defines the field tables that map the data mapper's settings and each SLTF's keys to a type, a
 * range, a description, a getter and a setter. readSltfs fills one SLTF per table through fill
 * with sltfFields. It then checks each SLTF against what the data mapper would otherwise refuse or
 * make up, and refuses a second SLTF on a channel that is already taken.
 */
#include "TransferFunctionDescription.h"

#include <cctype>
#include <cmath>

namespace py = pybind11;

namespace pyzendral {

using namespace ZendralAlgorithm;

const std::vector<Field<DataMapperManagerPreset>>& dataMapperFields()
{
    using D = DataMapperManagerPreset;
    // The setters receive parsed numbers and text. Numeric fields take their first value,
    // truncated to int; shading takes the text, and the final list names the shading models.
    static const std::vector<Field<D>> f = {
        {"mode", "int", 0, 2, "0 CLTF (the SLTFs below), 1 DPMCLTF, 2 PCMCLTF (no lookup tables)",
         [](const D& d) { return py::cast(static_cast<int>(d.mode)); },
         [](D& d, const std::vector<double>& v, const std::string&) { d.mode = static_cast<DataMapperMode>(int(v[0])); }},
        {"shading", "string", 0, 0, "shading model of the realistic renderer",
         [](const D& d) { return py::cast(d.cltf.SDF_type); },
         [](D& d, const std::vector<double>&, const std::string& s) { d.cltf.SDF_type = s; },
         {"None", "Emission", "PhongShading", "SphereScattering", "Lambertian", "KroesScattering"}},
        {"channelCombination", "int", 0, 5, "how the channels' lookups combine",
         [](const D& d) { return py::cast(d.cltf.channelCombination); },
         [](D& d, const std::vector<double>& v, const std::string&) { d.cltf.channelCombination = int(v[0]); }},
    };
    return f;
}

const std::vector<Field<SLTFPreset>>& sltfFields()
{
    using S = SLTFPreset;
    // Flags are "bool" fields with the range 0 to 1. The two table parameters span the full 32-bit
    // signed range, and the lower bound is written as a double so that the literal is not a
    // negated unsigned value.
    static const std::vector<Field<S>> f = {
        number("dataChannel", "int", 0, 3, "0 intensity, 1 gradient magnitude, 2 mask 1, 3 mask 2", &S::dataChannel),
        number("hasGlobalDensityScale", "bool", 0, 1, "globalDensityScale applies (intensity SLTF only)", &S::hasGlobalDensityScale),
        number("globalDensityScale", "float", 0, kAny, "scale of the extinction", &S::globalDensityScale),
        numbers("normalizedIntensity", 0, 1, "node positions, rising from 0 to 1", &S::normalizedIntensity),
        numbers("opacity", 0, kAny, "per node", &S::opacity),
        numbers("densityScale", 0, kAny, "per node", &S::densityScale),
        colours("diffuse", 0, kAny, "per node (RGB)", &S::diffuse),
        colours("specular", 0, kAny, "per node (RGB)", &S::specular),
        numbers("roughness", 0, kAny, "per node", &S::roughness),
        numbers("metallic", 0, kAny, "per node", &S::metallic),
        colours("emission", 0, kAny, "per node (RGB)", &S::emission),
        colours("absorption", 0, kAny, "per node (RGB)", &S::absorption),
        colours("scattering", 0, kAny, "per node (RGB)", &S::scattering),
        numbers("hgPhase", -1, 1, "per node: the Henyey-Greenstein g", &S::hgPhase),
        number("hasDensityScale", "bool", 0, 1, "the property takes part (else no lookup table)", &S::hasDensityScale),
        number("hasOpacity", "bool", 0, 1, "as hasDensityScale", &S::hasOpacity),
        number("hasDiffuse", "bool", 0, 1, "as hasDensityScale", &S::hasDiffuse),
        number("hasSpecular", "bool", 0, 1, "as hasDensityScale", &S::hasSpecular),
        number("hasRoughness", "bool", 0, 1, "as hasDensityScale", &S::hasRoughness),
        number("hasMetallic", "bool", 0, 1, "as hasDensityScale", &S::hasMetallic),
        number("hasEmission", "bool", 0, 1, "as hasDensityScale", &S::hasEmission),
        number("hasAbsorption", "bool", 0, 1, "as hasDensityScale", &S::hasAbsorption),
        number("hasScattering", "bool", 0, 1, "as hasDensityScale", &S::hasScattering),
        number("hasHG_Phase", "bool", 0, 1, "as hasDensityScale", &S::hasHG_Phase),
        number("tableParameterA", "int", -2147483648.0, 2147483647, "carried into the lookup table unchanged", &S::tableParameterA),
        number("tableParameterB", "int", -2147483648.0, 2147483647, "carried into the lookup table unchanged", &S::tableParameterB),
    };
    return f;
}

namespace {

// What the data mapper's check would refuse or make up (values drawn at random for missing
// nodes), said before anything is written.
std::string checkSltf(const SLTFPreset& s)
{
    const std::vector<float>& nodes = s.normalizedIntensity;
    // Fewer than two nodes cannot describe a function from 0 to 1.
    if (nodes.size() < 2)
        return "normalizedIntensity: at least 2 nodes";
    // Equal neighbours pass and only a drop fails; for example, nodes 0, 0.5, 0.5, 1 are accepted.
    for (std::size_t i = 1; i < nodes.size(); ++i)
        if (nodes[i] < nodes[i - 1])
            return "normalizedIntensity: the nodes must rise";
    // Allows 0.001 either way, so nodes from 0.0005 to 0.9995 still pass.
    if (std::fabs(nodes.front()) > 0.001f || std::fabs(nodes.back() - 1.0f) > 0.001f)
        return "normalizedIntensity: the first node must be 0 and the last 1";
    for (const SLTFPropertyInfo& info : kSLTFProperties) {
        // A property that takes no part is skipped, so its value list may have any length.
        if (!(s.*info.flag))
            continue;
        // Colour properties count RGB entries and scalar properties count numbers; either way, one
        // entry per node is expected.
        const std::size_t count = info.isColour() ? (s.*info.colours).size() : (s.*info.scalars).size();
        if (count != nodes.size()) {
            // The key of the values: the keyword with a small first letter (HG_Phase: hgPhase).
            std::string key = info.property == SLTF_HG_Phase ? "hgPhase" : info.keyword;
            // For example, with three nodes and two values the message reads "…: expected 3 values
            // (one per node), got 2; or set has… = false", naming the flag that would drop the
            // property.
            key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
            return key + ": expected " + std::to_string(nodes.size()) + " values (one per node), got " +
                   std::to_string(count) + "; or set has" + info.keyword + " = false";
        }
    }
    // Runs after the node checks, so a node mistake is reported first.
    if (s.hasGlobalDensityScale && s.dataChannel != SLTF_Channel_Intensity)
        return "hasGlobalDensityScale: only the intensity SLTF has a global density scale";
    return "";
}

}  // namespace

// Each SLTF is appended before it is checked, so after a mistake sltfs holds the tables read so
// far, the failing one included.
std::string readSltfs(const py::handle& value, std::vector<SLTFPreset>& sltfs)
{
    if (!py::isinstance<py::list>(value))
        return "sltf: expected a list of tables";
    bool channelUsed[SLTF_ChannelCount] = {};
    for (const py::handle item : value) {
        SLTFPreset& s = sltfs.emplace_back();
        std::string error = fill("sltf", sltfFields(), item, &s);
        if (error.empty()) {
            error = checkSltf(s);
            if (!error.empty())
                error = "sltf." + error;
        }
        // Tests error first, so channelUsed is indexed only with an SLTF that has passed fill and
        // checkSltf.
        if (error.empty() && channelUsed[s.dataChannel])
            error = "sltf: at most one SLTF per dataChannel";
        if (!error.empty())
            return error;
        // A channel is marked only once its SLTF has passed every check.
        channelUsed[s.dataChannel] = true;
    }
    return "";
}

}  // namespace pyzendral
