#include "DataMapper/SLTFTable.h"

#include <algorithm>
#include <string>

#include "DataMapper/SLTFPreset.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

namespace {

bool deviceCallSucceeded(const zdl::Status& status, const char* prefix, const char* file, int line)
{
    if (status.ok())
        return true;
    logError(std::string(prefix) + zdl::getErrorString(status), file, line);
    return false;
}

#define ZDM_DEVICE_CALL(status, prefix) deviceCallSucceeded((status), (prefix), __FILE__, __LINE__)

struct PropertySlot {
    SLTFProperty property;
    bool colour;
    int index;  // into colourTables or scalarTables
};

const PropertySlot kSlots[SLTF_PropertyCount] = {
    {SLTF_DensityScale, false, SLTF_DensityScaleTable}, {SLTF_Opacity, false, SLTF_OpacityTable},
    {SLTF_Diffuse, true, SLTF_DiffuseTable},           {SLTF_Specular, true, SLTF_SpecularTable},
    {SLTF_Roughness, false, SLTF_RoughnessTable},       {SLTF_Metallic, false, SLTF_MetallicTable},
    {SLTF_Emission, true, SLTF_EmissionTable},         {SLTF_Absorption, true, SLTF_AbsorptionTable},
    {SLTF_Scattering, true, SLTF_ScatteringTable},     {SLTF_HG_Phase, false, SLTF_HGPhaseTable},
};

int textureSlotOf(const PropertySlot& slot)
{
    return slot.colour ? tableSlot(static_cast<SLTFColourTable>(slot.index))
                       : tableSlot(static_cast<SLTFScalarTable>(slot.index));
}

// The table over [0, 1] of one component given by value(j) at the nodes.
template <class Value, class Store>
void bake(const SLTFTable& table, const float* p, int nodes, Value value, Store store)
{
    const int resolution = table.tableResolution;
    if (nodes <= 0) {
        for (int i = 0; i <= resolution; ++i)
            store(i, 0.0f);
        return;
    }
    float s = 0.0f;
    for (int i = 0; i <= resolution - 2; ++i) {
        int j = 0;
        while (j <= nodes - 2 && !(p[j] <= s && s <= p[j + 1]))
            ++j;
        if (j > nodes - 2) {
            // Positions that do not cover s (an unchecked SLTF): hold the nearer end value.
            store(i, (nodes > 0 && s < p[0]) ? value(0) : value(nodes - 1));
        } else if (p[j + 1] != p[j]) {
            store(i, (value(j + 1) - value(j)) * (s - p[j]) / (p[j + 1] - p[j]) + value(j));
        } else {
            store(i, value(j));
        }
        s += table.step;
    }
    store(resolution - 1, value(nodes - 1));
    store(resolution, value(nodes - 1));
}

}  // namespace

void bakeScalarTable(const SLTFTable& table, float* T, const float* positions, const float* values, int nodes)
{
    bake(table, positions, nodes, [&](int j) { return values[j]; }, [&](int i, float v) { T[i] = v; });
}

void bakeColourTable(const SLTFTable& table, Spectrum4* T, const float* positions, const Spectrum3* values, int nodes)
{
    bake(table, positions, nodes, [&](int j) { return values[j].r; }, [&](int i, float v) { T[i].r = v; });
    bake(table, positions, nodes, [&](int j) { return values[j].g; }, [&](int i, float v) { T[i].g = v; });
    bake(table, positions, nodes, [&](int j) { return values[j].b; }, [&](int i, float v) { T[i].b = v; });
    for (int i = 0; i <= table.tableResolution; ++i)
        T[i].a = 0.0f;
}

bool initTable(SLTFTable& table, const SLTFPreset& sltf, bool useDevice)
{
    releaseTable(table);
    const int resolution = table.tableResolution;
    const std::size_t entries = static_cast<std::size_t>(resolution) + 1;

    table.useDevice = useDevice;
    for (const PropertySlot& slot : kSlots) {
        if (!sltf.propertyFlag(slot.property))
            continue;
        table.hasTable[slot.property] = true;
        if (slot.colour)
            table.colourTables[slot.index] = new Spectrum4[entries]();
        else
            table.scalarTables[slot.index] = new float[entries]();
    }

    if (sltf.hasGlobalDensityScale)
        table.globalDensityScale = sltf.globalDensityScale;

    bool ok = true;
    if (useDevice) {
        zdl::TextureDesc desc;
        desc.addressMode[0] = zdl::AddressMode::Clamp;
        desc.addressMode[1] = zdl::AddressMode::Clamp;
        desc.filterMode = zdl::FilterMode::Linear;
        desc.readMode = zdl::ReadMode::ElementType;
        desc.normalizedCoords = true;
        for (const PropertySlot& slot : kSlots) {
            if (!table.hasTable[slot.property])
                continue;
            const int index = textureSlotOf(slot);
            const zdl::ChannelFormat format = slot.colour ? zdl::ChannelFormat::Float4 : zdl::ChannelFormat::Float1;
            if (!ZDM_DEVICE_CALL(zdl::mallocArray(&table.deviceArrays[index], format, resolution), "Cuda memory error: ")) {
                ok = false;
                continue;
            }
            if (!ZDM_DEVICE_CALL(zdl::createTextureObject(&table.textures[index], table.deviceArrays[index], desc),
                                 "Cuda memory error: "))
                ok = false;
        }
    }

    // Nodes beyond the shorter of positions and values have no value to bake.
    const std::vector<float>& positions = sltf.normalizedIntensity;
    for (const PropertySlot& slot : kSlots) {
        if (!table.hasTable[slot.property])
            continue;
        if (slot.colour) {
            const std::vector<Spectrum3>& values = *sltf.colourValues(slot.property);
            const int nodes = static_cast<int>(std::min(positions.size(), values.size()));
            bakeColourTable(table, table.colourTables[slot.index], positions.data(), values.data(), nodes);
        } else {
            const std::vector<float>& values = *sltf.scalarValues(slot.property);
            const int nodes = static_cast<int>(std::min(positions.size(), values.size()));
            bakeScalarTable(table, table.scalarTables[slot.index], positions.data(), values.data(), nodes);
        }
        const int index = textureSlotOf(slot);
        if (!useDevice || !table.deviceArrays[index])
            continue;
        const std::size_t element = slot.colour ? sizeof(Spectrum4) : sizeof(float);
        const void* source = slot.colour ? static_cast<const void*>(table.colourTables[slot.index])
                                         : static_cast<const void*>(table.scalarTables[slot.index]);
        const std::size_t bytes = element * static_cast<std::size_t>(resolution);
        if (!ZDM_DEVICE_CALL(zdl::memcpy2DToArray(table.deviceArrays[index], 0, 0, source, bytes, bytes, 1,
                                                  zdl::CopyKind::HostToDevice),
                             "Cuda memcpy error: "))
            ok = false;
    }

    table.tableParameterA = sltf.tableParameterA;
    table.tableParameterB = sltf.tableParameterB;
    return ok;
}

void releaseTable(SLTFTable& table)
{
    for (const PropertySlot& slot : kSlots) {
        if (slot.colour) {
            delete[] table.colourTables[slot.index];
            table.colourTables[slot.index] = nullptr;
        } else {
            delete[] table.scalarTables[slot.index];
            table.scalarTables[slot.index] = nullptr;
        }
        const int index = textureSlotOf(slot);
        if (table.textures[index] != 0)
            ZDM_DEVICE_CALL(zdl::destroyTextureObject(table.textures[index]), "Cuda memory error: ");
        if (table.deviceArrays[index])
            ZDM_DEVICE_CALL(zdl::freeArray(table.deviceArrays[index]), "Cuda memory error: ");
        table.textures[index] = 0;
        table.deviceArrays[index] = nullptr;
        table.hasTable[slot.property] = false;
    }
    table.useDevice = false;
    table.globalDensityScale = 1.0f;
    table.tableParameterA = 0;
    table.tableParameterB = 0;
}

}  // namespace ZendralAlgorithm
