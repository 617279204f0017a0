/*
 * Tests a device API that emulates a GPU on the host: memory allocation and copies, arrays,
 * texture objects with their address, filter and read modes, kernel launches over a pixel grid,
 * the thread pool behind them, cancellation and device selection. DeviceBuffer and TestTexture own
 * what they allocate and release it at scope end. TestTexture allocates an array, fills it, builds
 * a texture over it, and destroys the texture before freeing the array. sampleThroughKernel
 * uploads points, launches the probe kernel, synchronizes and downloads one Float4 per point. The
 * host thread count and the cancel flag are global state that these tests set and then restore.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Device/DeviceApi.h"
#include "Device/DeviceTexture.h"
#include "Device/HostBackend.h"
#include "Device/Kernel.h"
#include "Device/ProbeKernels.h"
#include "Device/TextureFetch.h"
#include "Device/ThreadPool.h"

using namespace ZendralAlgorithm;
using namespace ZendralAlgorithm::zdl;

namespace {

// Expected values for the `code` field of the statuses the API returns; a successful call has code
// 0, as the copy table below expects.
constexpr int kInvalidValue = 1, kInvalidDevicePointer = 17, kInvalidDirection = 21, kInvalidHandle = 400;

// A device buffer freed at scope end.
struct DeviceBuffer {
    // A failed allocation is recorded without aborting, so `pointer` stays null and the
    // destructor's deviceFree(nullptr) is still accepted (see AllocationsAreTracked).
    explicit DeviceBuffer(std::size_t bytes) { EXPECT_TRUE(deviceMalloc(&pointer, bytes).ok()); }
    ~DeviceBuffer() { EXPECT_TRUE(deviceFree(pointer).ok()); }
    void* pointer = nullptr;
};

// A texture over an array filled from host texels, released at scope end.
struct TestTexture {
    TestTexture(ChannelFormat format, Extent3D extent, int dimensions, const void* texels, const TextureDesc& desc)
    {
        // Bytes per row of texels, used both as the copy pitch and as the row width; e.g. Float1
        // at width 4 gives the 16 bytes used in BookkeepingAndBounds.
        const std::size_t rowBytes = extent.width * elementSize(format);
        if (dimensions == 3) {
            EXPECT_TRUE(malloc3DArray(&array, format, extent).ok());
            // 3D path: the source is tightly packed, so its pitch is one row and each slice holds
            // extent.height rows.
            Memcpy3DToArrayParams copy;
            copy.source = texels;
            copy.sourcePitch = rowBytes;
            copy.sourceRowsPerSlice = extent.height;
            copy.destination = array;
            copy.extent = extent;
            EXPECT_TRUE(memcpy3DToArray(copy).ok());
        } else {
            // One-dimensional textures are allocated with height 0 but still copied as a single
            // row.
            const std::size_t rows = dimensions == 2 ? extent.height : 1;
            EXPECT_TRUE(mallocArray(&array, format, extent.width, dimensions == 2 ? extent.height : 0).ok());
            EXPECT_TRUE(memcpy2DToArray(array, 0, 0, texels, rowBytes, rowBytes, rows, CopyKind::HostToDevice).ok());
        }
        // Created only after the texels are copied, so every sample sees the uploaded data.
        EXPECT_TRUE(createTextureObject(&texture, array, desc).ok());
    }
    ~TestTexture()
    {
        // Destroys the texture before freeing the array it was built on, the reverse of the order
        // of creation.
        EXPECT_TRUE(destroyTextureObject(texture).ok());
        EXPECT_TRUE(freeArray(array).ok());
    }
    DeviceArray array = nullptr;
    TextureObject texture = 0;
};

// Samples a texture at the given points through SampleTexture_DEVICE.
std::vector<Float4> sampleThroughKernel(TextureObject texture, int dimensions, const std::vector<std::array<float, 3>>& at)
{
    // One kernel thread per point: the grid is {count, 1}.
    const unsigned int count = static_cast<unsigned int>(at.size());
    // Coordinates are packed as three floats (x, y, z) per point; results are one Float4 per
    // point.
    DeviceBuffer coordinates(count * 3 * sizeof(float)), results(count * sizeof(Float4));
    EXPECT_TRUE(deviceMemcpy(coordinates.pointer, at.data(), count * 3 * sizeof(float), CopyKind::HostToDevice).ok());
    TextureProbeParams params{texture, dimensions, static_cast<const float*>(coordinates.pointer),
                              static_cast<Float4*>(results.pointer), count};
    EXPECT_TRUE(launchKernel<SampleTexture_DEVICE>({count, 1}, params).ok());
    // Waits for the kernel to finish so the copy back reads completed results.
    EXPECT_TRUE(deviceSynchronize().ok());
    std::vector<Float4> out(count);
    EXPECT_TRUE(deviceMemcpy(out.data(), results.pointer, count * sizeof(Float4), CopyKind::DeviceToHost).ok());
    return out;
}

// Applies one address mode to all three axes; the read mode defaults to returning texels as their
// element type.
TextureDesc makeDesc(AddressMode mode, FilterMode filter, bool normalized,
                     ReadMode read = ReadMode::ElementType)
{
    TextureDesc desc;
    desc.addressMode[0] = desc.addressMode[1] = desc.addressMode[2] = mode;
    desc.filterMode = filter;
    desc.normalizedCoords = normalized;
    desc.readMode = read;
    return desc;
}

}  // namespace

TEST(DeviceMemory, AllocationsAreTracked)
{
    const std::size_t before = hostBackend().liveAllocations();
    void* pointer = nullptr;
    ASSERT_TRUE(deviceMalloc(&pointer, 1000).ok());
    EXPECT_NE(pointer, nullptr);
    // Device allocations are expected to be 256-byte aligned.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pointer) % 256, 0u);
    EXPECT_EQ(hostBackend().liveAllocations(), before + 1);
    EXPECT_TRUE(deviceFree(pointer).ok());
    EXPECT_EQ(hostBackend().liveAllocations(), before);
    // A second free of the same pointer is rejected instead of corrupting the tracking count.
    EXPECT_EQ(deviceFree(pointer).code, kInvalidDevicePointer);  // twice
    int onStack = 0;
    EXPECT_EQ(deviceFree(&onStack).code, kInvalidDevicePointer);
    // Freeing null succeeds and changes nothing, as for free().
    EXPECT_TRUE(deviceFree(nullptr).ok());

    // `empty` starts non-null so the check below shows that a zero-byte allocation writes null
    // into it.
    void* empty = &onStack;
    EXPECT_TRUE(deviceMalloc(&empty, 0).ok());
    EXPECT_EQ(empty, nullptr);

    // Zeroed memory, from the heap and as pages of its own: aligned, zero, tracked.
    for (const std::size_t bytes : {std::size_t(100), std::size_t(3) << 20}) {
        void* zeroed = nullptr;
        ASSERT_TRUE(deviceMallocZeroed(&zeroed, bytes).ok());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(zeroed) % 256, 0u);
        const auto* bytesRead = static_cast<const unsigned char*>(zeroed);
        EXPECT_TRUE(std::all_of(bytesRead, bytesRead + bytes, [](unsigned char b) { return b == 0; })) << bytes;
        // Writing over the whole range shows that the full size is usable device memory.
        EXPECT_TRUE(deviceMemset(zeroed, 7, bytes).ok());
        EXPECT_TRUE(deviceFree(zeroed).ok());
    }
    EXPECT_EQ(hostBackend().liveAllocations(), before);
}

TEST(DeviceMemory, CopiesCheckWhichSideIsTheDevice)
{
    // Two 64-byte device buffers; the table below moves the host bytes through both and back.
    DeviceBuffer a(64), b(64);
    std::array<unsigned char, 64> host{}, other{};
    for (int i = 0; i < 64; ++i)
        host[i] = static_cast<unsigned char>(i);
    auto* device = static_cast<unsigned char*>(a.pointer);

    struct Case {
        const char* what;
        void* destination;
        const void* source;
        std::size_t bytes;
        CopyKind kind;
        int expected;
    } cases[] = {
        {"host to device", a.pointer, host.data(), 64, CopyKind::HostToDevice, 0},
        {"device to device", b.pointer, a.pointer, 64, CopyKind::DeviceToDevice, 0},
        {"device to host", other.data(), b.pointer, 64, CopyKind::DeviceToHost, 0},
        {"host to host", other.data(), host.data(), 64, CopyKind::HostToHost, 0},
        {"inside an allocation", device + 16, host.data(), 48, CopyKind::HostToDevice, 0},
        {"host pointer as device destination", other.data(), host.data(), 8, CopyKind::HostToDevice, kInvalidValue},
        {"host pointer as device source", other.data(), host.data(), 8, CopyKind::DeviceToHost, kInvalidValue},
        {"one side not on the device", b.pointer, host.data(), 8, CopyKind::DeviceToDevice, kInvalidValue},
        {"past the end of the allocation", device + 16, host.data(), 49, CopyKind::HostToDevice, kInvalidValue},
        {"unknown direction", a.pointer, host.data(), 8, static_cast<CopyKind>(7), kInvalidDirection},
    };
    for (const Case& c : cases)
        EXPECT_EQ(deviceMemcpy(c.destination, c.source, c.bytes, c.kind).code, c.expected) << c.what;
    EXPECT_EQ(other, host);  // the round trip through both device buffers kept every byte

    // Bytes 60..63 are the last four of the 64-byte buffer; a fifth byte would overrun, as the
    // next call shows.
    EXPECT_TRUE(deviceMemset(device + 60, 0xAB, 4).ok());
    EXPECT_EQ(deviceMemset(device + 60, 0, 5).code, kInvalidValue);
    EXPECT_EQ(deviceMemset(host.data(), 0, 4).code, kInvalidValue);
    // Reading back 0xAB shows that the rejected 5-byte memset of zeros wrote nothing.
    unsigned char tail[4];
    ASSERT_TRUE(deviceMemcpy(tail, device + 60, 4, CopyKind::DeviceToHost).ok());
    EXPECT_EQ(tail[0], 0xAB);
    EXPECT_EQ(tail[3], 0xAB);
}

TEST(DeviceArrays, BookkeepingAndBounds)
{
    const std::size_t arrays = hostBackend().liveArrays();
    DeviceArray array = nullptr;
    // A 4 x 2 Float1 array: rows of 16 bytes, two rows.
    ASSERT_TRUE(mallocArray(&array, ChannelFormat::Float1, 4, 2).ok());
    EXPECT_EQ(hostBackend().liveArrays(), arrays + 1);
    const float texels[8] = {};
    EXPECT_TRUE(memcpy2DToArray(array, 0, 0, texels, 16, 16, 2, CopyKind::HostToDevice).ok());
    // An x offset of 4 plus a full 16-byte row no longer fits the row, and a y offset of 1 plus 2
    // rows exceeds the height.
    EXPECT_EQ(memcpy2DToArray(array, 4, 0, texels, 16, 16, 2, CopyKind::HostToDevice).code, kInvalidValue);
    EXPECT_EQ(memcpy2DToArray(array, 0, 1, texels, 16, 16, 2, CopyKind::HostToDevice).code, kInvalidValue);
    // Copying into an array with a device-to-host direction is a direction error, while
    // DeviceToDevice with a host source is a value error.
    EXPECT_EQ(memcpy2DToArray(array, 0, 0, texels, 16, 16, 2, CopyKind::DeviceToHost).code, kInvalidDirection);
    EXPECT_EQ(memcpy2DToArray(array, 0, 0, texels, 16, 16, 2, CopyKind::DeviceToDevice).code, kInvalidValue);
    EXPECT_TRUE(freeArray(array).ok());
    EXPECT_EQ(hostBackend().liveArrays(), arrays);
    // After a free the handle is unknown, so freeing again and building a texture over it both
    // fail.
    EXPECT_EQ(freeArray(array).code, kInvalidHandle);

    TextureObject texture = 0;
    EXPECT_EQ(createTextureObject(&texture, array, TextureDesc{}).code, kInvalidHandle);
    // A failed createTextureObject leaves the output at 0.
    EXPECT_EQ(texture, 0u);
    EXPECT_EQ(destroyTextureObject(12345).code, kInvalidHandle);
    // A zero-depth volume and a zero-width array are both rejected.
    EXPECT_EQ(malloc3DArray(&array, ChannelFormat::Float1, {4, 4, 0}).code, kInvalidValue);
    EXPECT_EQ(mallocArray(&array, ChannelFormat::UChar4, 0).code, kInvalidValue);
}

TEST(DeviceArrays, VolumeCopiedFromDeviceMemory)
{
    // A 3 x 2 x 2 volume, uploaded to linear device memory, then into an array.
    const float volume[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    DeviceBuffer linear(sizeof(volume));
    ASSERT_TRUE(deviceMemcpy(linear.pointer, volume, sizeof(volume), CopyKind::HostToDevice).ok());
    DeviceArray array = nullptr;
    // Texel (x, y, z) of this volume holds x + 3y + 6z.
    ASSERT_TRUE(malloc3DArray(&array, ChannelFormat::Float1, {3, 2, 2}).ok());
    Memcpy3DToArrayParams copy;
    copy.source = linear.pointer;
    copy.sourcePitch = 3 * sizeof(float);
    copy.sourceRowsPerSlice = 2;
    copy.destination = array;
    copy.extent = {3, 2, 2};
    // The source is device memory here, unlike the host-to-device default that TestTexture relies
    // on.
    copy.kind = CopyKind::DeviceToDevice;
    ASSERT_TRUE(memcpy3DToArray(copy).ok());
    TextureObject texture = 0;
    ASSERT_TRUE(createTextureObject(&texture, array, makeDesc(AddressMode::Clamp, FilterMode::Point, false)).ok());
    // Point filtering with unnormalised coordinates takes the floor: (2.5, 1.5, 1.5) reads texel
    // (2, 1, 1) = 2 + 3 + 6 = 11, and (1.5, 0.5, 1.5) reads (1, 0, 1) = 7.
    EXPECT_EQ(fetch3D<float>(texture, 2.5f, 1.5f, 1.5f), 11.0f);
    EXPECT_EQ(fetch3D<float>(texture, 1.5f, 0.5f, 1.5f), 7.0f);
    EXPECT_TRUE(destroyTextureObject(texture).ok());
    EXPECT_TRUE(freeArray(array).ok());
}

TEST(DeviceArrays, HostBackendReadsHostTexelsInPlace)
{
    // A 2 x 2 x 2 volume: the texture reads the caller's memory, so a change shows through;
    // the array refuses writes and frees nothing of the caller's.
    std::vector<float> volume = {0, 1, 2, 3, 4, 5, 6, 7};
    const std::size_t arraysBefore = hostBackend().liveArrays();
    {
        DeviceTexture texture;
        ASSERT_TRUE(texture.createOverHost(ChannelFormat::Float1, {2, 2, 2}, volume.data(),
                                           makeDesc(AddressMode::Clamp, FilterMode::Point, false)));
        // (1.5, 1.5, 1.5) reads texel (1, 1, 1), index 1 + 2 + 4 = 7, the last element of
        // `volume`.
        EXPECT_EQ(fetch3D<float>(texture.texture(), 1.5f, 1.5f, 1.5f), 7.0f);
        volume[7] = 70.0f;
        EXPECT_EQ(fetch3D<float>(texture.texture(), 1.5f, 1.5f, 1.5f), 70.0f);
        Memcpy3DToArrayParams copy;
        copy.source = volume.data();
        copy.sourcePitch = 2 * sizeof(float);
        copy.sourceRowsPerSlice = 2;
        copy.destination = texture.array();
        copy.extent = {2, 2, 2};
        // Arrays created over host memory refuse copies into them.
        EXPECT_EQ(memcpy3DToArray(copy).code, kInvalidValue);
    }
    EXPECT_EQ(hostBackend().liveArrays(), arraysBefore);
    EXPECT_EQ(volume[0], 0.0f);
    DeviceArray array = nullptr;
    // A null host pointer is rejected and the output stays null.
    EXPECT_EQ(mallocArrayFromHost(&array, ChannelFormat::Float1, {2, 2, 2}, nullptr).code, kInvalidValue);
    EXPECT_EQ(array, nullptr);
}

TEST(DeviceTextures, OneDimensionalAddressAndFilterModes)
{
    const float texels[4] = {10, 20, 30, 40};
    struct Case {
        const char* what;
        AddressMode mode;
        FilterMode filter;
        bool normalized;
        float x;
        float expected;
    } cases[] = {
        {"point at a texel start", AddressMode::Clamp, FilterMode::Point, false, 1.0f, 20},
        {"point just below the next texel", AddressMode::Clamp, FilterMode::Point, false, 0.99f, 10},
        {"point clamped below", AddressMode::Clamp, FilterMode::Point, false, -3.0f, 10},
        {"point clamped above", AddressMode::Clamp, FilterMode::Point, false, 9.0f, 40},
        {"linear at a texel centre", AddressMode::Clamp, FilterMode::Linear, false, 0.5f, 10},
        {"linear halfway", AddressMode::Clamp, FilterMode::Linear, false, 1.0f, 15},
        {"linear three quarters", AddressMode::Clamp, FilterMode::Linear, false, 1.25f, 17.5f},
        {"linear clamped at the start", AddressMode::Clamp, FilterMode::Linear, false, 0.25f, 10},
        {"linear clamped at the end", AddressMode::Clamp, FilterMode::Linear, false, 4.0f, 40},
        {"normalised point", AddressMode::Clamp, FilterMode::Point, true, 0.375f, 20},
        {"normalised linear", AddressMode::Clamp, FilterMode::Linear, true, 0.375f, 20},
        {"normalised linear table end", AddressMode::Clamp, FilterMode::Linear, true, 0.875f, 40},
        {"wrap point", AddressMode::Wrap, FilterMode::Point, true, 1.25f, 20},
        {"wrap point below zero", AddressMode::Wrap, FilterMode::Point, true, -0.25f, 40},
        {"wrap linear across the seam", AddressMode::Wrap, FilterMode::Linear, true, 0.0f, 25},
        {"mirror point in the mirrored copy", AddressMode::Mirror, FilterMode::Point, true, 1.25f, 30},
        {"mirror point below zero", AddressMode::Mirror, FilterMode::Point, true, -0.25f, 10},
        {"mirror linear at the edge", AddressMode::Mirror, FilterMode::Linear, true, 0.0f, 10},
        {"wrap without normalised coordinates clamps", AddressMode::Wrap, FilterMode::Point, false, 5.0f, 40},
        {"mirror without normalised coordinates clamps", AddressMode::Mirror, FilterMode::Point, false, -2.0f, 10},
        {"border point outside", AddressMode::Border, FilterMode::Point, false, -0.5f, 0},
        {"border point past the end", AddressMode::Border, FilterMode::Point, false, 4.5f, 0},
        {"border linear at a centre", AddressMode::Border, FilterMode::Linear, false, 0.5f, 10},
        {"border linear blends in zero", AddressMode::Border, FilterMode::Linear, false, 0.25f, 7.5f},
    };
    // Each case builds its own texture and checks that the kernel path and the host fetch1D agree.
    // Linear filtering samples at x - 0.5: at 1.25 that is 0.75, giving 10 + 0.75 * 10 = 17.5.
    // Normalised 0.375 scales to 1.5. Wrap at 0 samples at -0.5, halfway between texels 3 and 0:
    // 25. Border at 0.25 blends 0.25 of border 0 with 0.75 of 10: 7.5.
    for (const Case& c : cases) {
        TestTexture t(ChannelFormat::Float1, {4, 0, 0}, 1, texels, makeDesc(c.mode, c.filter, c.normalized));
        const Float4 sampled = sampleThroughKernel(t.texture, 1, {{c.x, 0, 0}})[0];
        EXPECT_FLOAT_EQ(sampled.x, c.expected) << c.what;
        EXPECT_FLOAT_EQ(fetch1D<float>(t.texture, c.x), c.expected) << c.what;
    }
}

TEST(DeviceTextures, BorderColourAndLookupTableEnds)
{
    const float texels[4] = {10, 20, 30, 40};
    TextureDesc desc = makeDesc(AddressMode::Border, FilterMode::Linear, false);
    // Only the first channel's border is set, which is all a Float1 texture reads: 0.25 * 2 + 0.75
    // * 10 = 8.
    desc.borderColor[0] = 2.0f;
    TestTexture t(ChannelFormat::Float1, {4, 0, 0}, 1, texels, desc);
    EXPECT_FLOAT_EQ(fetch1D<float>(t.texture, 0.25f), 8.0f);

    // A table of N entries over [0, R] is read exactly at its ends with u = ((N - 1) / R * x + 0.5) / N.
    TestTexture table(ChannelFormat::Float1, {4, 0, 0}, 1, texels,
                      makeDesc(AddressMode::Clamp, FilterMode::Linear, true));
    const float range = 1.0f;
    // With N = 4 and R = 1: x = 0 gives u = 0.125, which scales to 0.5, the centre of texel 0
    // (10). x = 1 gives u = 0.875, the centre of texel 3 (40). x = 0.5 lies halfway between texels
    // 1 and 2 (25).
    auto lookup = [&](float x) { return fetch1D<float>(table.texture, ((4 - 1) / range * x + 0.5f) / 4); };
    EXPECT_FLOAT_EQ(lookup(0.0f), 10.0f);
    EXPECT_FLOAT_EQ(lookup(1.0f), 40.0f);
    EXPECT_FLOAT_EQ(lookup(0.5f), 25.0f);
}

TEST(DeviceTextures, TwoAndThreeDimensions)
{
    const float plane[4] = {1, 2, 3, 4};  // rows (1 2) and (3 4)
    TestTexture flat(ChannelFormat::Float1, {2, 2, 0}, 2, plane, makeDesc(AddressMode::Clamp, FilterMode::Linear, false));
    TestTexture nearest(ChannelFormat::Float1, {2, 2, 0}, 2, plane,
                        makeDesc(AddressMode::Clamp, FilterMode::Point, false));
    // v = x + 2y + 4z is reproduced exactly by trilinear filtering between texel centres.
    float cube[8];
    for (int i = 0; i < 8; ++i)
        cube[i] = static_cast<float>((i & 1) + 2 * ((i >> 1) & 1) + 4 * (i >> 2));
    TestTexture volume(ChannelFormat::Float1, {2, 2, 2}, 3, cube, makeDesc(AddressMode::Clamp, FilterMode::Linear, false));
    TestTexture normalized(ChannelFormat::Float1, {2, 2, 2}, 3, cube,
                           makeDesc(AddressMode::Clamp, FilterMode::Linear, true));

    // (1, 1) lies halfway between all four texel centres: (1 + 2 + 3 + 4) / 4 = 2.5; the nearest
    // sample at (1.5, 0.5) reads texel (1, 0) = 2.
    EXPECT_FLOAT_EQ(sampleThroughKernel(flat.texture, 2, {{1.0f, 1.0f, 0}})[0].x, 2.5f);
    EXPECT_FLOAT_EQ(sampleThroughKernel(nearest.texture, 2, {{1.5f, 0.5f, 0}})[0].x, 2.0f);
    const std::vector<Float4> inside =
        sampleThroughKernel(volume.texture, 3, {{1, 1, 1}, {0.5f, 0.5f, 1.5f}, {0.75f, 1.25f, 1.0f}, {9, 9, 9}});
    EXPECT_FLOAT_EQ(inside[0].x, 3.5f);
    EXPECT_FLOAT_EQ(inside[1].x, 4.0f);
    EXPECT_FLOAT_EQ(inside[2].x, 3.75f);
    EXPECT_FLOAT_EQ(inside[3].x, 7.0f);
    // Normalised 0.5 scales to 1.0 on each axis of a width-2 volume, the same point as the
    // unnormalised (1, 1, 1).
    EXPECT_FLOAT_EQ(fetch3D<float>(normalized.texture, 0.5f, 0.5f, 0.5f), 3.5f);
}

TEST(DeviceTextures, ChannelFormatsAndReadModes)
{
    const float colours[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    TestTexture rgba(ChannelFormat::Float4, {2, 0, 0}, 1, colours,
                     makeDesc(AddressMode::Clamp, FilterMode::Linear, false));
    // x = 1.0 is halfway between the two RGBA texels, so each channel is the mean: (1 + 5) / 2 =
    // 3, and so on.
    const Float4 mid = fetch1D<Float4>(rgba.texture, 1.0f);
    EXPECT_FLOAT_EQ(mid.x, 3);
    EXPECT_FLOAT_EQ(mid.y, 4);
    EXPECT_FLOAT_EQ(mid.z, 5);
    EXPECT_FLOAT_EQ(mid.w, 6);

    const unsigned char bytes[8] = {255, 0, 51, 102, 0, 0, 0, 0};
    TestTexture asElements(ChannelFormat::UChar4, {2, 0, 0}, 1, bytes,
                           makeDesc(AddressMode::Clamp, FilterMode::Point, false));
    const UChar4 raw = fetch1D<UChar4>(asElements.texture, 0.5f);
    EXPECT_EQ(raw.x, 255);
    EXPECT_EQ(raw.z, 51);
    TestTexture asFloats(ChannelFormat::UChar4, {2, 0, 0}, 1, bytes,
                         makeDesc(AddressMode::Clamp, FilterMode::Point, false, ReadMode::NormalizedFloat));
    // NormalizedFloat divides each byte by 255: 255 gives 1, 51 gives 0.2, 102 gives 0.4.
    const Float4 scaled = fetch1D<Float4>(asFloats.texture, 0.5f);
    EXPECT_FLOAT_EQ(scaled.x, 1.0f);
    EXPECT_FLOAT_EQ(scaled.y, 0.0f);
    EXPECT_FLOAT_EQ(scaled.z, 0.2f);
    EXPECT_FLOAT_EQ(scaled.w, 0.4f);

    const unsigned char grey[2] = {0, 255};
    TestTexture ramp(ChannelFormat::UChar1, {2, 0, 0}, 1, grey,
                     makeDesc(AddressMode::Clamp, FilterMode::Linear, false, ReadMode::NormalizedFloat));
    // Halfway between 0 and 255 is 127.5, which reads as 0.5.
    EXPECT_FLOAT_EQ(fetch1D<float>(ramp.texture, 1.0f), 0.5f);
    TestTexture single(ChannelFormat::UChar1, {2, 0, 0}, 1, grey,
                       makeDesc(AddressMode::Clamp, FilterMode::Point, false));
    EXPECT_EQ(fetch1D<unsigned char>(single.texture, 1.5f), 255);

    // 8-bit texels filter only when read as normalised floats, as on the GPU.
    DeviceArray array = nullptr;
    // One row of two UChar1 texels; a linear filter with ElementType reads is rejected on it.
    ASSERT_TRUE(mallocArray(&array, ChannelFormat::UChar1, 2).ok());
    TextureObject texture = 0;
    EXPECT_EQ(createTextureObject(&texture, array, makeDesc(AddressMode::Clamp, FilterMode::Linear, false)).code,
              kInvalidValue);
    EXPECT_TRUE(freeArray(array).ok());
}

TEST(DeviceKernels, GridCoversEveryPixelOnceForAnyThreadCount)
{
    // 37 x 21 = 777 pixels; every one must be counted exactly once, whatever the thread count.
    const Resolution size{37, 21};  // not a multiple of 16 either way
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        setHostThreadCount(threads);
        DeviceBuffer counts(size.x * size.y * sizeof(unsigned int));
        ASSERT_TRUE(deviceMemset(counts.pointer, 0, size.x * size.y * sizeof(unsigned int)).ok());
        ASSERT_TRUE(
            launchKernel<CountCoverage_DEVICE>(size, {static_cast<unsigned int*>(counts.pointer), size.x}).ok());
        ASSERT_TRUE(deviceSynchronize().ok());
        std::vector<unsigned int> host(size.x * size.y);
        ASSERT_TRUE(deviceMemcpy(host.data(), counts.pointer, host.size() * sizeof(unsigned int),
                                 CopyKind::DeviceToHost).ok());
        EXPECT_EQ(std::count(host.begin(), host.end(), 1u), static_cast<long>(host.size())) << threads << " threads";
    }
    // Restores the global thread count so later tests see the hardware default.
    setHostThreadCount(std::thread::hardware_concurrency());
    // A zero-width grid succeeds without touching its null buffer.
    EXPECT_TRUE(launchKernel<CountCoverage_DEVICE>({0, 5}, {nullptr, 0}).ok());
}

TEST(DeviceKernels, ThreadPoolRethrowsAndNests)
{
    ThreadPool pool(3);
    std::vector<int> seen(100, 0);
    // Calling parallelFor from inside a running parallelFor on the same pool completes, and each
    // inner index runs once.
    pool.parallelFor(10, [&](std::size_t outer) {
        pool.parallelFor(10, [&](std::size_t inner) { seen[outer * 10 + inner] += 1; });
    });
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 100);
    // An exception thrown for one index is rethrown to the caller.
    EXPECT_THROW(pool.parallelFor(50, [](std::size_t i) { if (i == 7) throw std::runtime_error("x"); }),
                 std::runtime_error);
    pool.parallelFor(4, [&](std::size_t i) { seen[i] = 5; });  // still usable
    EXPECT_EQ(seen[3], 5);
}

// A Ctrl-C during a render pass: only the loops that opt in stop, between indices, and
// a kernel launch (the pixel blocks of a pass) is one of them.
TEST(DeviceKernels, CancelStopsOnlyCancellableLoops)
{
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ThreadPool pool(threads);
        std::vector<std::atomic<int>> runs(1000);
        // Cancelling at index 10 stops the loop early: it returns false, no index runs twice, and
        // with several threads other indices may already be running.
        const bool whole = pool.parallelForCancellable(runs.size(), [&](std::size_t i) {
            if (i == 10)
                requestCancel();
            runs[i] += 1;
        });
        // Since index 10 ran, the test expects at least 11 indices ran, and fewer than all.
        EXPECT_FALSE(whole);
        std::size_t ran = 0;
        for (const auto& count : runs) {
            EXPECT_LE(count.load(), 1);
            ran += count.load();
        }
        EXPECT_GE(ran, 11u);
        EXPECT_LT(ran, runs.size());

        // Still cancelled: a plain loop (a majorant grid, a volume load) runs whole, a
        // cancellable one not at all.
        std::vector<int> plain(100, 0);
        pool.parallelFor(plain.size(), [&](std::size_t i) { plain[i] = 1; });
        EXPECT_EQ(std::count(plain.begin(), plain.end(), 1), 100);
        int started = 0;
        EXPECT_FALSE(pool.parallelForCancellable(100, [&](std::size_t) { ++started; }));
        EXPECT_EQ(started, 0);

        // The cancel flag stays set until resetCancel clears it; only then does a cancellable loop
        // run whole again and return true.
        resetCancel();
        EXPECT_FALSE(cancelRequested());
        std::atomic<int> all{0};
        EXPECT_TRUE(pool.parallelForCancellable(100, [&](std::size_t) { ++all; }));
        EXPECT_EQ(all.load(), 100);
    }

    const Resolution size{40, 40};
    DeviceBuffer counts(size.x * size.y * sizeof(unsigned int));
    ASSERT_TRUE(deviceMemset(counts.pointer, 0, size.x * size.y * sizeof(unsigned int)).ok());
    requestCancel();
    // Under a pending cancel the launch still reports success but covers no pixel, so every count
    // stays zero.
    EXPECT_TRUE(launchKernel<CountCoverage_DEVICE>(size, {static_cast<unsigned int*>(counts.pointer), size.x}).ok());
    resetCancel();
    // Filled with 7 so the zeros checked below can only come from the device copy.
    std::vector<unsigned int> host(size.x * size.y, 7);
    ASSERT_TRUE(
        deviceMemcpy(host.data(), counts.pointer, host.size() * sizeof(unsigned int), CopyKind::DeviceToHost).ok());
    EXPECT_EQ(std::count(host.begin(), host.end(), 0u), static_cast<long>(host.size()));
}

TEST(DeviceSelection, FallsBackToTheHostWithoutAGpu)
{
    const DeviceSelection& selection = selectDevice();
    // Repeated calls return the same object, so the selection is made once.
    EXPECT_EQ(&selection, &selectDevice());  // probed once
    EXPECT_EQ(selection.cudaBuilt, cudaBackendBuilt());
    if (selection.backend == Backend::Host) {
        EXPECT_FALSE(selection.cudaStatus.ok());
        EXPECT_TRUE(isHostBackend());
        int count = 0;
        EXPECT_TRUE(getDeviceCount(&count).ok());
        EXPECT_EQ(count, 1);
        DeviceProperties properties;
        EXPECT_TRUE(getDeviceProperties(&properties, 0).ok());
        // The host backend reports one device whose processor count is the host thread count;
        // index 1 is out of range.
        EXPECT_EQ(properties.multiProcessorCount, static_cast<int>(hostThreadCount()));
        EXPECT_EQ(getDeviceProperties(&properties, 1).code, kInvalidValue);
    }
}
