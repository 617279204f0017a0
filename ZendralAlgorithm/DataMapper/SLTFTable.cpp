/*
 * Bakes each flagged property of an SLTF preset into a lookup table sampled evenly over [0, 1],
 * interpolating linearly between the preset's nodes. On the device path it also uploads each table
 * into a clamped, linearly filtered 1-D texture. initTable first clears the table through
 * releaseTable, then allocates host tables of tableResolution + 1 entries, creates the textures,
 * bakes, and copies the first tableResolution entries of each table to its texture's array. The
 * SLTFTable owns the storage behind the raw pointers and handles in its SLTFTableView, so both are
 * set and cleared together. Scalar and colour tables share bake through value and store callables.
 */
#include "DataMapper/SLTFTable.h"

#include <algorithm>

#include "DataMapper/SLTFPreset.h"
#include "Device/DeviceError.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

namespace {

// The table over [0, 1] of one component given by value(j) at the nodes.
template <class Value, class Store>
void bake(const SLTFTableView& table, const float* p, int nodes, Value value, Store store)
{
    const int resolution = table.tableResolution;
    // With no nodes every entry is 0, the extra last one included.
    if (nodes <= 0) {
        for (int i = 0; i <= resolution; ++i)
            store(i, 0.0f);
        return;
    }
    // s is the sample position of entry i, advanced by step each pass, so entry i samples i·step.
    float s = 0.0f;
    for (int i = 0; i <= resolution - 2; ++i) {
        int j = 0;
        // The first segment [p[j], p[j+1]] that contains s is used; when s sits on a node shared
        // by two segments the lower one wins, which gives the same value.
        while (j <= nodes - 2 && !(p[j] <= s && s <= p[j + 1]))
            ++j;
        if (j > nodes - 2) {
            // Positions that do not cover s (an unchecked SLTF): hold the nearer end value.
            store(i, (nodes > 0 && s < p[0]) ? value(0) : value(nodes - 1));
        } else if (p[j + 1] != p[j]) {
            // With positions {0, 0.5, 1}, values {0, 1, 0} and step 1/128, entry 32 has s = 0.25
            // and j = 0, so it stores (1 − 0)·(0.25 − 0)/(0.5 − 0) + 0 = 0.5.
            store(i, (value(j + 1) - value(j)) * (s - p[j]) / (p[j + 1] - p[j]) + value(j));
        } else {
            // A zero-length segment, two nodes at one position, takes its lower node's value
            // instead of dividing by zero.
            store(i, value(j));
        }
        s += table.step;
    }
    // The last two entries take the last node's value. The host lookup reads T[ceil(u)] with u up
    // to resolution, and the texture holds only entries up to resolution − 1, which the clamp
    // repeats at x = 1, so both paths read the same end value.
    store(resolution - 1, value(nodes - 1));
    store(resolution, value(nodes - 1));
}

}  // namespace

void bakeScalarTable(const SLTFTableView& table, float* T, const float* positions, const float* values, int nodes)
{
    bake(table, positions, nodes, [&](int j) { return values[j]; }, [&](int i, float v) { T[i] = v; });
}

void bakeColourTable(const SLTFTableView& table, Spectrum4* T, const float* positions, const Spectrum3* values, int nodes)
{
    // Each channel is baked in its own pass over the same positions; alpha is not baked but set to
    // 0 for every entry below.
    bake(table, positions, nodes, [&](int j) { return values[j].r; }, [&](int i, float v) { T[i].r = v; });
    bake(table, positions, nodes, [&](int j) { return values[j].g; }, [&](int i, float v) { T[i].g = v; });
    bake(table, positions, nodes, [&](int j) { return values[j].b; }, [&](int i, float v) { T[i].b = v; });
    for (int i = 0; i <= table.tableResolution; ++i)
        T[i].a = 0.0f;
}

bool initTable(SLTFTable& table, const SLTFPreset& sltf, bool useDevice)
{
    // Clears earlier tables and every hasTable flag, so a second init keeps nothing the new preset
    // no longer flags.
    releaseTable(table);
    const int resolution = table.tableResolution;
    // One entry more than the resolution, because the host lookup reads T[resolution] at x = 1:
    // 129 entries for the default 128.
    const std::size_t entries = static_cast<std::size_t>(resolution) + 1;

    table.useDevice = useDevice;
    for (const SLTFPropertyInfo& info : kSLTFProperties) {
        if (!(sltf.*info.flag))
            continue;
        table.hasTable[info.property] = true;
        if (info.isColour()) {
            table.m_colourTables[info.table] = allocateHostArray<Spectrum4>(entries, true);
            table.colourTables[info.table] = table.m_colourTables[info.table].get();
        } else {
            table.m_scalarTables[info.table] = allocateHostArray<float>(entries, true);
            table.scalarTables[info.table] = table.m_scalarTables[info.table].get();
        }
        // A host allocation failure frees everything built so far and returns false, unlike the
        // device failures below, which leave the partial state for releaseTable.
        if (info.isColour() ? !table.colourTables[info.table] : !table.scalarTables[info.table]) {
            ZLOG_ERROR("Unable to apply for sufficient memory");
            releaseTable(table);
            return false;
        }
    }

    // Without the flag the scale keeps the 1.0 that releaseTable set.
    if (sltf.hasGlobalDensityScale)
        table.globalDensityScale = sltf.globalDensityScale;

    bool ok = true;
    if (useDevice) {
        zdl::TextureDesc desc;
        desc.addressMode[0] = zdl::AddressMode::Clamp;
        desc.addressMode[1] = zdl::AddressMode::Clamp;
        desc.filterMode = zdl::FilterMode::Linear;
        desc.readMode = zdl::ReadMode::ElementType;
        // textureCoordinate relies on clamping, linear filtering and normalized coordinates to
        // read the same points as the host lookup.
        desc.normalizedCoords = true;
        for (const SLTFPropertyInfo& info : kSLTFProperties) {
            if (!table.hasTable[info.property])
                continue;
            const int index = info.textureSlot();
            const zdl::ChannelFormat format =
                info.isColour() ? zdl::ChannelFormat::Float4 : zdl::ChannelFormat::Float1;
            zdl::DeviceTexture& texture = table.m_textures[index];
            // create comes before && so one failure does not stop textures being made for the
            // remaining properties; ok only collects failures.
            ok = texture.create(format, {static_cast<std::size_t>(resolution), 0, 0}, desc) && ok;
            // Handles are stored even when create failed; the upload below skips a null array.
            table.deviceArrays[index] = texture.array();
            table.textures[index] = texture.texture();
        }
    }

    // Nodes beyond the shorter of positions and values have no value to bake.
    const std::vector<float>& positions = sltf.normalizedIntensity;
    for (const SLTFPropertyInfo& info : kSLTFProperties) {
        if (!table.hasTable[info.property])
            continue;
        if (info.isColour()) {
            const std::vector<Spectrum3>& values = sltf.*info.colours;
            const int nodes = static_cast<int>(std::min(positions.size(), values.size()));
            bakeColourTable(table, table.colourTables[info.table], positions.data(), values.data(), nodes);
        } else {
            const std::vector<float>& values = sltf.*info.scalars;
            const int nodes = static_cast<int>(std::min(positions.size(), values.size()));
            bakeScalarTable(table, table.scalarTables[info.table], positions.data(), values.data(), nodes);
        }
        const int index = info.textureSlot();
        // The host table is baked in every case; only the upload is skipped.
        if (!useDevice || !table.deviceArrays[index])
            continue;
        const std::size_t element = info.isColour() ? sizeof(Spectrum4) : sizeof(float);
        const void* source = info.isColour() ? static_cast<const void*>(table.colourTables[info.table])
                                             : static_cast<const void*>(table.scalarTables[info.table]);
        // Only the first resolution entries go up, as one row whose pitch equals its width,
        // matching the texture's width.
        const std::size_t bytes = element * static_cast<std::size_t>(resolution);
        // A failed copy makes the result false, but the loop still bakes and uploads the remaining
        // properties.
        if (!ZDL_CHECK(zdl::memcpy2DToArray(table.deviceArrays[index], 0, 0, source, bytes, bytes, 1,
                                            zdl::CopyKind::HostToDevice),
                       zdl::kMemcpyError))
            ok = false;
    }

    table.tableParameterA = sltf.tableParameterA;
    table.tableParameterB = sltf.tableParameterB;
    return ok;
}

void releaseTable(SLTFTable& table)
{
    // Every property is reset, flagged or not, so this fits a table in any state.
    for (const SLTFPropertyInfo& info : kSLTFProperties) {
        if (info.isColour()) {
            table.m_colourTables[info.table].reset();
            table.colourTables[info.table] = nullptr;
        } else {
            table.m_scalarTables[info.table].reset();
            table.scalarTables[info.table] = nullptr;
        }
        const int index = info.textureSlot();
        table.m_textures[index].release(true);
        table.textures[index] = 0;
        table.deviceArrays[index] = nullptr;
        table.hasTable[info.property] = false;
    }
    // tableResolution and step stay as they are, so the next init builds tables of the same size.
    table.useDevice = false;
    table.globalDensityScale = 1.0f;
    table.tableParameterA = 0;
    table.tableParameterB = 0;
}

}  // namespace ZendralAlgorithm
