/*
 * Implements the device API in host memory. Flat allocations are zeroed blocks padded and aligned
 * to 256 bytes. Each is recorded in an ordered map keyed by the address handed out, so range
 * checks can find the allocation that holds any pointer. Arrays are HostArray records that own
 * calloc'd texels or borrow the caller's, and texture objects are HostTexture samplers. The handle
 * of an array or texture is its record's address. One mutex guards all three maps: public methods
 * take it before touching them, and the private helpers isDeviceRange, findArray and
 * copyRowsToArray expect it to be held already.
 */
#include "Device/HostBackend.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <string>

#include "Device/ThreadPool.h"
#include "Utility/ZeroedMemory.h"

namespace ZendralAlgorithm::zdl {

namespace {

// malloc pads each block by this many bytes and rounds up inside the padding. A block at 4112
// gives the address 4352, 240 bytes in, so the requested bytes still fit with 16 to spare.
constexpr std::size_t kAllocationAlignment = 256;  // as cudaMalloc guarantees

// One line of /proc/cpuinfo, or an empty string.
std::string cpuInfoField(const std::string& key)
{
    // If the file cannot be opened the stream reads nothing, and the result is an empty string.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // The key must start the line, and only the first matching line counts.
        if (line.compare(0, key.size(), key) != 0)
            continue;
        const std::size_t colon = line.find(':');
        // The value starts after the colon and any spaces or tabs; if there is no colon, or
        // nothing follows it, the result is empty.
        const std::size_t start = colon == std::string::npos ? colon : line.find_first_not_of(" \t", colon + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return {};
}

// a * b * c, or 0 when the product does not fit.
std::size_t checkedProduct(std::size_t a, std::size_t b, std::size_t c)
{
    // Each bound is checked by division before multiplying. A zero factor skips the checks and
    // yields 0, the same value as overflow; addArray rejects zero sides before calling.
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    if (a != 0 && b > max / a)
        return 0;
    if (a * b != 0 && c > max / (a * b))
        return 0;
    return a * b * c;
}

}  // namespace

Status hostStatus(ErrorCode code)
{
    switch (code) {
    case ErrorCode::Success: return {0, "no error"};
    case ErrorCode::InvalidValue: return {1, "invalid argument"};
    case ErrorCode::MemoryAllocation: return {2, "out of memory"};
    case ErrorCode::InvalidDevicePointer: return {17, "invalid device pointer"};
    case ErrorCode::InvalidMemcpyDirection: return {21, "invalid copy direction for memcpy"};
    case ErrorCode::InsufficientDriver: return {35, "CUDA driver version is insufficient for CUDA runtime version"};
    case ErrorCode::NoDevice: return {100, "no CUDA-capable device is detected"};
    case ErrorCode::InvalidResourceHandle: return {400, "invalid resource handle"};
    case ErrorCode::NotSupported: return {801, "operation not supported"};
    }
    // Reached only for values outside the named enumerators.
    return {999, "unknown error"};
}

Status HostBackend::getDeviceCount(int* count)
{
    if (!count)
        return hostStatus(ErrorCode::InvalidValue);
    *count = 1;
    return success();
}

// Only device 0 exists, and only it is accepted.
Status HostBackend::getDeviceProperties(DeviceProperties* properties, int device)
{
    if (!properties || device != 0)
        return hostStatus(ErrorCode::InvalidValue);
    *properties = DeviceProperties{};
    std::string model = cpuInfoField("model name");
    const std::string name = "Host CPU" + (model.empty() ? std::string() : " (" + model + ")");
    // The struct was reset, so the last byte stays zero and the name is terminated even when it is
    // truncated.
    std::strncpy(properties->name, name.c_str(), sizeof(properties->name) - 1);
    const std::string mhz = cpuInfoField("cpu MHz");
    // For example, "2400.000" MHz becomes 2400000 kHz.
    properties->clockRateKHz = mhz.empty() ? 0 : static_cast<int>(std::strtod(mhz.c_str(), nullptr) * 1000.0);
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf returns -1 on failure, which reports 0 bytes.
    properties->totalGlobalMem = pages > 0 && pageSize > 0 ? std::size_t(pages) * std::size_t(pageSize) : 0;
    properties->totalConstMem = 64 * 1024;
    properties->multiProcessorCount = static_cast<int>(hostThreadPool().threadCount());
    return success();
}

// Caller holds m_mutex. upper_bound gives the first allocation starting after pointer, and
// stepping back gives the last one at or before it. The second test subtracts rather than adds, so
// it cannot overflow. With 100 bytes at 4352, a pointer at 4400 accepts 52 bytes but refuses 53.
bool HostBackend::isDeviceRange(const void* pointer, std::size_t bytes) const
{
    const auto address = reinterpret_cast<std::uintptr_t>(pointer);
    auto it = m_allocations.upper_bound(address);
    if (it == m_allocations.begin())
        return false;
    --it;
    const std::size_t offset = address - it->first;
    return offset <= it->second.bytes && bytes <= it->second.bytes - offset;
}

// Every allocation is zeroed, large ones as fresh pages that cost nothing until written.
Status HostBackend::malloc(void** pointer, std::size_t bytes)
{
    if (!pointer)
        return hostStatus(ErrorCode::InvalidValue);
    *pointer = nullptr;
    // A zero-byte request succeeds with a null pointer, and free accepts null.
    if (bytes == 0)
        return success();
    // Keeps bytes + kAllocationAlignment from wrapping.
    if (bytes > std::numeric_limits<std::size_t>::max() - kAllocationAlignment)
        return hostStatus(ErrorCode::MemoryAllocation);
    const std::size_t blockBytes = bytes + kAllocationAlignment;
    void* block = allocateZeroed(blockBytes);
    if (!block)
        return hostStatus(ErrorCode::MemoryAllocation);
    const std::uintptr_t address =
        (reinterpret_cast<std::uintptr_t>(block) + kAllocationAlignment - 1) & ~(kAllocationAlignment - 1);
    // The lock covers only the map insert; the allocation itself happens outside it.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_allocations[address] = {bytes, block, blockBytes};
    *pointer = reinterpret_cast<void*>(address);
    return success();
}

Status HostBackend::mallocZeroed(void** pointer, std::size_t bytes)
{
    // malloc already zeroes every allocation.
    return malloc(pointer, bytes);
}

Status HostBackend::free(void* pointer)
{
    if (!pointer)
        return success();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the exact address malloc returned is found; interior or already-freed pointers fail.
    auto it = m_allocations.find(reinterpret_cast<std::uintptr_t>(pointer));
    if (it == m_allocations.end())
        return hostStatus(ErrorCode::InvalidDevicePointer);
    // Copied because erase invalidates the iterator.
    const Allocation allocation = it->second;
    m_allocations.erase(it);
    releaseZeroed(allocation.block, allocation.blockBytes);
    return success();
}

Status HostBackend::memset(void* pointer, int value, std::size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (bytes == 0)
        return success();
    // The whole range must lie inside one allocation.
    if (!isDeviceRange(pointer, bytes))
        return hostStatus(ErrorCode::InvalidValue);
    std::memset(pointer, value, bytes);
    return success();
}

Status HostBackend::memcpy(void* destination, const void* source, std::size_t bytes, CopyKind kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    bool sourceOnDevice = false, destinationOnDevice = false;
    // The direction decides which sides must be tracked allocations; host sides are not checked.
    // An invalid kind fails even for zero bytes.
    switch (kind) {
    case CopyKind::HostToHost: break;
    case CopyKind::HostToDevice: destinationOnDevice = true; break;
    case CopyKind::DeviceToHost: sourceOnDevice = true; break;
    case CopyKind::DeviceToDevice: sourceOnDevice = destinationOnDevice = true; break;
    default: return hostStatus(ErrorCode::InvalidMemcpyDirection);
    }
    if (bytes == 0)
        return success();
    if (!source || !destination)
        return hostStatus(ErrorCode::InvalidValue);
    if ((sourceOnDevice && !isDeviceRange(source, bytes)) || (destinationOnDevice && !isDeviceRange(destination, bytes)))
        return hostStatus(ErrorCode::InvalidValue);
    // memmove, so overlapping ranges within one allocation copy correctly.
    std::memmove(destination, source, bytes);
    return success();
}

Status HostBackend::mallocArray(DeviceArray* array, ChannelFormat format, Extent3D extent, int dimensions)
{
    return addArray(array, format, extent, dimensions, nullptr);
}

Status HostBackend::mallocArrayFromHost(DeviceArray* array, ChannelFormat format, Extent3D extent, const void* source)
{
    // Null is refused here because addArray takes a null borrowed pointer to mean that the array
    // owns zeroed texels.
    if (!source) {
        if (array)
            *array = nullptr;
        return hostStatus(ErrorCode::InvalidValue);
    }
    return addArray(array, format, extent, 3, source);
}

// A new array: zeroed texels of its own, or the borrowed ones read in place.
Status HostBackend::addArray(DeviceArray* array, ChannelFormat format, Extent3D extent, int dimensions,
                             const void* borrowed)
{
    if (!array)
        return hostStatus(ErrorCode::InvalidValue);
    *array = nullptr;
    // Every side the dimension count uses must be nonzero.
    if (dimensions < 1 || dimensions > 3 || extent.width == 0 || (dimensions >= 2 && extent.height == 0) ||
        (dimensions == 3 && extent.depth == 0))
        return hostStatus(ErrorCode::InvalidValue);
    // Unused sides become 1, so products and texel offsets treat 1-D, 2-D and 3-D alike; a 1-D
    // Float4 array of width 10 becomes {10,1,1}, which is 160 bytes.
    if (dimensions < 3)
        extent.depth = 1;
    if (dimensions < 2)
        extent.height = 1;
    const std::size_t count = checkedProduct(extent.width, extent.height, extent.depth);
    // Sides must fit in int because HostTexture keeps its sizes as int.
    if (count == 0 || count > std::numeric_limits<std::size_t>::max() / elementSize(format) ||
        extent.width > std::size_t(std::numeric_limits<int>::max()) ||
        extent.height > std::size_t(std::numeric_limits<int>::max()) ||
        extent.depth > std::size_t(std::numeric_limits<int>::max()))
        return hostStatus(ErrorCode::InvalidValue);

    auto hostArray = std::make_unique<HostArray>();
    hostArray->format = format;
    hostArray->dimensions = dimensions;
    hostArray->extent = extent;
    if (borrowed) {
        hostArray->texels = static_cast<const unsigned char*>(borrowed);
    } else {
        // calloc zeroes the texels. On failure the early return lets hostArray free the record.
        hostArray->owned.reset(static_cast<unsigned char*>(std::calloc(count, elementSize(format))));
        if (!hostArray->owned)
            return hostStatus(ErrorCode::MemoryAllocation);
        hostArray->texels = hostArray->owned.get();
    }
    // Locked only for the insert. The handle and the map key are the same record address, so
    // freeArray and findArray can look it up.
    std::lock_guard<std::mutex> lock(m_mutex);
    *array = reinterpret_cast<DeviceArray>(hostArray.get());
    m_arrays.emplace(hostArray.get(), std::move(hostArray));
    return success();
}

// Caller holds m_mutex; an unknown handle gives null.
HostBackend::HostArray* HostBackend::findArray(DeviceArray array)
{
    auto it = m_arrays.find(array);
    return it == m_arrays.end() ? nullptr : it->second.get();
}

Status HostBackend::freeArray(DeviceArray array)
{
    if (!array)
        return success();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Erasing destroys the record and any owned texels; borrowed texels are left alone. A texture
    // made from the array keeps its own copy of the texel pointer.
    if (m_arrays.erase(array) == 0)
        return hostStatus(ErrorCode::InvalidResourceHandle);
    return success();
}

// Caller holds m_mutex. Copies go only into an array, from host or device memory; offset and
// extent count elements, rows and slices.
Status HostBackend::copyRowsToArray(HostArray& array, const Extent3D& offset, const Extent3D& extent,
                                    const void* source, std::size_t sourcePitch, std::size_t sourceRowsPerSlice,
                                    CopyKind kind)
{
    if (kind != CopyKind::HostToDevice && kind != CopyKind::DeviceToDevice)
        return hostStatus(ErrorCode::InvalidMemcpyDirection);
    // An empty extent succeeds before any other check, even with a null source.
    if (extent.width == 0 || extent.height == 0 || extent.depth == 0)
        return success();
    // Only arrays that own their texels accept writes.
    if (!array.owned)
        return hostStatus(ErrorCode::InvalidValue);  // the caller's memory is not ours to write
    const std::size_t element = elementSize(array.format);
    const std::size_t rowBytes = extent.width * element;
    if (!source || offset.width + extent.width > array.extent.width ||
        offset.height + extent.height > array.extent.height || offset.depth + extent.depth > array.extent.depth ||
        sourcePitch < rowBytes || sourceRowsPerSlice < extent.height)
        return hostStatus(ErrorCode::InvalidValue);
    // Span from the first byte read to the last. For extent 4x3x2 of Float1 (16-byte rows), pitch
    // 32 and 3 rows per slice: ((1*3)+2)*32+16 = 176. Only a device-to-device source is checked
    // against an allocation.
    const std::size_t sourceBytes = ((extent.depth - 1) * sourceRowsPerSlice + (extent.height - 1)) * sourcePitch + rowBytes;
    if (kind == CopyKind::DeviceToDevice && !isDeviceRange(source, sourceBytes))
        return hostStatus(ErrorCode::InvalidValue);

    // Slices in parallel: a volume upload is hundreds of megabytes.
    const auto* from = static_cast<const unsigned char*>(source);
    // Each slice writes rows that no other slice touches, so the tasks do not overlap; m_mutex
    // stays held for the whole copy.
    hostThreadPool().parallelFor(extent.depth, [&](std::size_t z) {
        for (std::size_t y = 0; y < extent.height; ++y) {
            // Index of the destination row's first element. In an 8x4 array with offset (1,1,0),
            // slice 0 and row 2 give (0*4+1+2)*8 = 24, and the row starts at element 25.
            const std::size_t row = ((offset.depth + z) * array.extent.height + offset.height + y) * array.extent.width;
            std::memcpy(array.owned.get() + (row + offset.width) * element,
                        from + (z * sourceRowsPerSlice + y) * sourcePitch, rowBytes);
        }
    });
    return success();
}

Status HostBackend::memcpy2DToArray(DeviceArray destination, std::size_t offsetBytes, std::size_t offsetRows,
                                    const void* source, std::size_t sourcePitch, std::size_t widthBytes,
                                    std::size_t rows, CopyKind kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    HostArray* array = findArray(destination);
    if (!array)
        return hostStatus(ErrorCode::InvalidResourceHandle);
    const std::size_t element = elementSize(array->format);
    // Byte offsets and widths must be whole elements. For Float4 (16 bytes), offsetBytes 32
    // becomes element 2, and 40 is refused.
    if (offsetBytes % element != 0 || widthBytes % element != 0)
        return hostStatus(ErrorCode::InvalidValue);
    // Treated as a single slice whose rows per slice equal rows.
    return copyRowsToArray(*array, {offsetBytes / element, offsetRows, 0}, {widthBytes / element, rows, 1}, source,
                           sourcePitch, rows, kind);
}

Status HostBackend::memcpy3DToArray(const Memcpy3DToArrayParams& params)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    HostArray* array = findArray(params.destination);
    if (!array)
        return hostStatus(ErrorCode::InvalidResourceHandle);
    return copyRowsToArray(*array, params.destinationOffset, params.extent, params.source, params.sourcePitch,
                           params.sourceRowsPerSlice, params.kind);
}

Status HostBackend::createTextureObject(TextureObject* texture, DeviceArray array, const TextureDesc& desc)
{
    if (!texture)
        return hostStatus(ErrorCode::InvalidValue);
    *texture = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    HostArray* source = findArray(array);
    if (!source)
        return hostStatus(ErrorCode::InvalidResourceHandle);
    // As on the GPU, 8-bit texels filter only when read as normalised floats.
    if (desc.filterMode == FilterMode::Linear && !isFloatFormat(source->format) &&
        desc.readMode != ReadMode::NormalizedFloat)
        return hostStatus(ErrorCode::InvalidValue);

    // The sampler copies the array's texel pointer, format and extent, not a link to its record,
    // so the array's texels must stay in place while the texture is sampled.
    auto sampler = std::make_unique<HostTexture>();
    sampler->texels = source->texels;
    sampler->format = source->format;
    sampler->dimensions = source->dimensions;
    sampler->size[0] = static_cast<int>(source->extent.width);
    sampler->size[1] = static_cast<int>(source->extent.height);
    sampler->size[2] = static_cast<int>(source->extent.depth);
    sampler->desc = desc;
    *texture = reinterpret_cast<TextureObject>(sampler.get());
    m_textures.emplace(*texture, std::move(sampler));
    return success();
}

Status HostBackend::destroyTextureObject(TextureObject texture)
{
    // 0 is accepted as nothing to destroy; an unknown or already destroyed handle fails.
    if (texture == 0)
        return success();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_textures.erase(texture) == 0)
        return hostStatus(ErrorCode::InvalidResourceHandle);
    return success();
}

Status HostBackend::synchronize()
{
    return success();  // host launches finish before they return
}

// A nonzero count after cleanup shows allocations that were never freed.
std::size_t HostBackend::liveAllocations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_allocations.size();
}

std::size_t HostBackend::liveArrays() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrays.size();
}

std::size_t HostBackend::liveTextures() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_textures.size();
}

HostBackend& hostBackend()
{
    // Never destroyed: objects that hold device memory may be destroyed at exit after any static.
    static HostBackend* backend = new HostBackend;
    return *backend;
}

}  // namespace ZendralAlgorithm::zdl
