/*
 * Provides the memory, stream and texture helpers of Geo and, on top of them, a lighting runtime
 * whose solver yields only zeros. Tagged blocks are read from a stream into memory from GeoAlloc,
 * and systems and probe sets are then built that point at those blocks. The update manager owns
 * what is added to it, keyed by identifier, and Update produces each output once, clearing
 * textures and coefficients. Blocks must outlive the systems, solution spaces and probe sets that
 * refer to them, since these keep plain pointers.
 */
#include "Host/GI/GI.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace Geo
{
namespace
{
// Null selects the fallback. GeoFree asks for the current allocator at the time of the call, so
// changing it while blocks are live sends them to an allocator that did not make them.
IGeoMemoryAllocator* s_Allocator = nullptr;

IGeoMemoryAllocator& FallbackAllocator()
{
    static AnsiAllocator s_Fallback;
    return s_Fallback;
}

// Blocks carry their alignment and size in a header just before the returned pointer.
struct AllocationHeader
{
    // The pointer malloc returned; the aligned pointer given to the caller usually differs and
    // cannot be passed to free.
    void* base;
    size_t size;
};
} // namespace

// Over-allocates, then rounds up past room for a header so that Free can find the original block.
// The alignment must be a power of two, because the rounding uses a bit mask.
void* AnsiAllocator::Allocate(size_t size, size_t alignment, const char*)
{
    // The header sits directly before the returned pointer, so that pointer must be aligned at
    // least as strictly as the header.
    if (alignment < alignof(AllocationHeader))
        alignment = alignof(AllocationHeader);
    const size_t total = size + alignment + sizeof(AllocationHeader);
    void* base = std::malloc(total);
    if (!base)
        return nullptr;
    uintptr_t p = reinterpret_cast<uintptr_t>(base) + sizeof(AllocationHeader);
    // With a 16-byte header and alignment 16, base 0x1008 gives 0x1018, which rounds up to 0x1020;
    // the header then occupies 0x1010 to 0x101F.
    p = (p + alignment - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
    reinterpret_cast<AllocationHeader*>(p)[-1] = {base, size};
    ++m_Live;
    return reinterpret_cast<void*>(p);
}

void AnsiAllocator::Free(void* p, const char*)
{
    // Null is accepted and leaves the live count alone; GeoRGBXTexture::Release relies on this for
    // textures without texels.
    if (!p)
        return;
    std::free(reinterpret_cast<AllocationHeader*>(p)[-1].base);
    --m_Live;
}

void GeoSetMemoryAllocator(IGeoMemoryAllocator* allocator) { s_Allocator = allocator; }
IGeoMemoryAllocator& GeoGetMemoryAllocator() { return s_Allocator ? *s_Allocator : FallbackAllocator(); }
void* GeoAlloc(size_t size, const char* what) { return GeoGetMemoryAllocator().Allocate(size, 16, what); }
void GeoFree(void* p, const char* what) { GeoGetMemoryAllocator().Free(p, what); }

// Reads byte by byte so that a short stream still delivers what it has. One large Read on
// MemoryStream would deliver nothing if the stream were even a byte short.
size_t IGeoInputStream::ReadAll(void* destination, size_t size)
{
    size_t read = 0;
    uint8_t* out = static_cast<uint8_t*>(destination);
    while (read < size && Read(out + read, 1, 1) == 1)
        ++read;
    return read;
}

// All or nothing: a request that runs past the end copies no bytes, leaves the position where it
// was and clears m_Ok. Seek does not set m_Ok again, so the failure stays visible to a later IsOk
// check.
size_t MemoryStream::Read(void* destination, size_t elementSize, size_t count)
{
    const size_t n = elementSize * count;
    if (n == 0)
        return 0;
    if (m_Position + n > m_Data.size())
    {
        m_Ok = false;
        return 0;
    }
    memcpy(destination, m_Data.data() + m_Position, n);
    m_Position += n;
    return count;
}

bool MemoryStream::Seek(uint64_t position)
{
    // Any position is accepted; one past the end shows up as a failure at the next non-empty Read.
    m_Position = position;
    return true;
}

size_t MemoryStream::Write(const void* source, size_t elementSize, size_t count)
{
    const size_t n = elementSize * count;
    // Grows the data only when the write passes the end; writing at an earlier position overwrites
    // in place.
    if (m_Position + n > m_Data.size())
        m_Data.resize(m_Position + n);
    memcpy(m_Data.data() + m_Position, source, n);
    m_Position += n;
    return count;
}

// Returns a zeroed texture, or null for a bad size or failed allocation. A zero side is valid and
// gives a texture with no texel memory. The side limit keeps the largest texel block at 4096 x
// 4096 x 4 bytes, 64 MiB.
GeoRGBXTexture* GeoRGBXTexture::Create(int32_t width, int32_t height)
{
    if (width < 0 || height < 0 || width > 4096 || height > 4096)
        return nullptr;
    void* memory = GeoAlloc(sizeof(GeoRGBXTexture), "rgb");
    if (!memory)
        return nullptr;
    GeoRGBXTexture* texture = new (memory) GeoRGBXTexture();
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4u;
    if (bytes != 0)
    {
        texture->m_Texels = static_cast<uint32_t*>(GeoAlloc(bytes, "rgb texels"));
        if (!texture->m_Texels)
        {
            // Release copes with the half-built texture, since its texel pointer is null here.
            texture->Release();
            return nullptr;
        }
        memset(texture->m_Texels, 0, bytes);
    }
    texture->m_Width = width;
    texture->m_Height = height;
    return texture;
}

GeoRGBXTexture* GeoRGBXTexture::Read(IGeoInputStream& s)
{
    char tag[4];
    uint32_t version = 0;
    int32_t size[2] = {0, 0};
    if (s.Read(tag, 1, 4) != 4 || memcmp(tag, "rgb ", 4) != 0 || s.Read(&version, 4, 1) != 1 || version != 1 || s.Read(size, 4, 2) != 2)
        return nullptr;
    // Create checks the range of both sides, so the product below is computed from values between
    // 0 and 4096.
    GeoRGBXTexture* texture = Create(size[0], size[1]);
    if (!texture)
        return nullptr;
    const size_t count = static_cast<size_t>(size[0]) * static_cast<size_t>(size[1]);
    // A texture without texels skips the read, because Read returns 0 for an empty request. The
    // IsOk check also catches a stream that failed earlier.
    if ((count != 0 && s.Read(texture->m_Texels, 4, count) != count) || !s.IsOk())
    {
        texture->Release();
        return nullptr;
    }
    return texture;
}

bool GeoRGBXTexture::Write(IGeoStream& s) const
{
    const uint32_t version = 1;
    const int32_t size[2] = {m_Width, m_Height};
    const size_t count = static_cast<size_t>(m_Width) * static_cast<size_t>(m_Height);
    // The same field order as Read. The chain stops at the first failed write, so a false result
    // can leave a partial texture in the stream.
    return s.Write("rgb ", 1, 4) == 4 && s.Write(&version, 4, 1) == 1 && s.Write(size, 4, 2) == 2 && (count == 0 || s.Write(m_Texels, 4, count) == count);
}

void GeoRGBXTexture::Release()
{
    // Texels go first, while the member holding them still exists. The object was built by
    // placement new, so its destructor is called by hand before its memory is returned.
    GeoFree(m_Texels, "rgb texels");
    this->~GeoRGBXTexture();
    GeoFree(this, "rgb");
}

const char* GetPlatformName(int32_t index)
{
    static const char* const kNames[6] = {"ref", "sse", "nil", "nil", "nil", "neo"};
    // Negative indices share the last name: -1 gives "neo", 1 gives "sse", and 6 or more gives an
    // empty string.
    if (index < 0)
        return kNames[5];
    return index < 6 ? kNames[index] : "";
}
} // namespace Geo

namespace Enlighten
{
namespace
{
// Every block: a four-character tag, a version, then its own fields.
bool ReadHeader(Geo::IGeoInputStream& s, const char (&tag)[5])
{
    // Holds the four tag characters without a terminator, hence memcmp. The char[5] parameter
    // admits only literals of exactly four characters plus their zero.
    char got[4];
    uint32_t version = 0;
    return s.Read(got, 1, 4) == 4 && memcmp(got, tag, 4) == 0 && s.Read(&version, 4, 1) == 1 && version == kBlockVersion;
}

bool WriteHeader(Geo::IGeoStream& s, const char (&tag)[5])
{
    const uint32_t version = kBlockVersion;
    return s.Write(tag, 1, 4) == 4 && s.Write(&version, 4, 1) == 1;
}

template<class T>
T* NewBlock(const char* what)
{
    // Placement new keeps construction apart from allocation, so the block comes from the
    // installed allocator. DeleteBlock is the counterpart.
    void* memory = Geo::GeoAlloc(sizeof(T), what);
    return memory ? new (memory) T() : nullptr;
}

template<class T>
void DeleteBlock(T* block, const char* what)
{
    if (!block)
        return;
    block->~T();
    Geo::GeoFree(block, what);
}

// A payload of bytes whose length the block states; refused when it outruns the stream. The stream does
// not say how much it holds, so the bytes come in steps: a stated length the stream cannot fill costs no
// more memory than the stream has.
bool ReadPayload(Geo::IGeoInputStream& s, uint64_t size, uint8_t*& out)
{
    // Set before the first return, so a caller can pass the pointer to GeoFree after any failure.
    out = nullptr;
    if (size == 0)
        return true;
    if (size > (1ull << 31))
        return false;
    // A block that states 1 GiB but holds 100 bytes fails in the first step, after 64 KiB of
    // buffer.
    constexpr size_t kStep = 1u << 16;
    std::vector<uint8_t> bytes;
    while (bytes.size() < size)
    {
        const size_t at = bytes.size();
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kStep, size - at));
        bytes.resize(at + n);
        if (s.Read(bytes.data() + at, 1, n) != n)
            return false;
    }
    // The final copy comes from GeoAlloc because the block's free function returns it through
    // GeoFree.
    out = static_cast<uint8_t*>(Geo::GeoAlloc(bytes.size(), "kit payload"));
    if (!out)
        return false;
    memcpy(out, bytes.data(), bytes.size());
    return true;
}

template<class T>
T* ReadOpaque(Geo::IGeoInputStream& s, const char (&tag)[5])
{
    uint32_t size = 0;
    if (!ReadHeader(s, tag) || s.Read(&size, 4, 1) != 1)
        return nullptr;
    T* block = NewBlock<T>(tag);
    if (!block || !ReadPayload(s, size, block->data) || !s.IsOk())
    {
        // block may be null here, or hold a payload that was read before IsOk failed;
        // FreeOpaqueBlock handles both.
        FreeOpaqueBlock(block);
        return nullptr;
    }
    block->size = size;
    return block;
}

bool WriteOpaque(Geo::IGeoStream& s, const char (&tag)[5], const OpaqueBlock& block)
{
    // Fields are written as raw memory, so the byte order is that of the host. An empty payload
    // skips the second write, as its data pointer may be null.
    return WriteHeader(s, tag) && s.Write(&block.size, 4, 1) == 1 && (block.size == 0 || s.Write(block.data, 1, block.size) == block.size);
}
} // namespace

InputWorkspace* ReadInputWorkspace(Geo::IGeoInputStream& s)
{
    int32_t count = 0;
    Geo::GeoGuid guid;
    // A negative count is refused before the cast to unsigned, which would turn it into a huge
    // size.
    if (!ReadHeader(s, "iws ") || s.Read(&guid, 16, 1) != 1 || s.Read(&count, 4, 1) != 1 || count < 0)
        return nullptr;
    InputWorkspace* block = NewBlock<InputWorkspace>("iws");
    uint8_t* points = nullptr;
    // Each point takes 12 bytes, three floats, so 1000 points need 12000 bytes. The multiplication
    // is done in 64 bits, so no count can wrap it.
    if (!block || !ReadPayload(s, static_cast<uint64_t>(count) * 12u, points) || !s.IsOk())
    {
        // The payload is not yet attached to the block, so it has to be freed separately.
        Geo::GeoFree(points, "kit payload");
        DeleteBlock(block, "iws");
        return nullptr;
    }
    block->guid = guid;
    block->pointCount = count;
    // The block now owns the payload, and FreeInputWorkspace returns it. GeoAlloc asks for 16-byte
    // alignment, which suits reading the bytes as floats.
    block->points = reinterpret_cast<float*>(points);
    return block;
}

PrecomputedVisibilityData* ReadPrecomputedVisibilityData(Geo::IGeoInputStream& s) { return ReadOpaque<PrecomputedVisibilityData>(s, "vis "); }
ClusterAlbedoWorkspaceMaterialData* ReadClusterAlbedoWorkspaceMaterialData(Geo::IGeoInputStream& s)
{
    return ReadOpaque<ClusterAlbedoWorkspaceMaterialData>(s, "caw ");
}

RadSystemCore* ReadRadSystemCore(Geo::IGeoInputStream& s)
{
    // Fields are gathered in a local first, so nothing is allocated until the header and ranges
    // have been checked.
    RadSystemCore core;
    if (!ReadHeader(s, "rsc ") || s.Read(&core.guid, 16, 1) != 1 || s.Read(&core.width, 4, 1) != 1 || s.Read(&core.height, 4, 1) != 1)
        return nullptr;
    // An atlas side is at most 4096 texels.
    if (core.width < 0 || core.height < 0 || core.width > 4096 || core.height > 4096)
        return nullptr;
    RadSystemCore* block = NewBlock<RadSystemCore>("rsc");
    if (block)
        *block = core;
    return block;
}

RadProbeSetCore* ReadRadProbeSetCore(Geo::IGeoInputStream& s)
{
    RadProbeSetCore core;
    // A negative probe count is refused here because later size calculations cast it to an
    // unsigned type.
    if (!ReadHeader(s, "rpc ") || s.Read(&core.guid, 16, 1) != 1 || s.Read(&core.probeCount, 4, 1) != 1 || core.probeCount < 0)
        return nullptr;
    RadProbeSetCore* block = NewBlock<RadProbeSetCore>("rpc");
    if (block)
        *block = core;
    return block;
}

bool WriteInputWorkspace(Geo::IGeoStream& s, const InputWorkspace& b)
{
    // Points are written as 12-byte elements, so the expected return value is the point count, not
    // the byte count.
    return WriteHeader(s, "iws ") && s.Write(&b.guid, 16, 1) == 1 && s.Write(&b.pointCount, 4, 1) == 1 &&
           (b.pointCount == 0 || s.Write(b.points, 12, static_cast<size_t>(b.pointCount)) == static_cast<size_t>(b.pointCount));
}
bool WritePrecomputedVisibilityData(Geo::IGeoStream& s, const PrecomputedVisibilityData& b) { return WriteOpaque(s, "vis ", b); }
bool WriteClusterAlbedoWorkspaceMaterialData(Geo::IGeoStream& s, const ClusterAlbedoWorkspaceMaterialData& b) { return WriteOpaque(s, "caw ", b); }
bool WriteRadSystemCore(Geo::IGeoStream& s, const RadSystemCore& b)
{
    return WriteHeader(s, "rsc ") && s.Write(&b.guid, 16, 1) == 1 && s.Write(&b.width, 4, 1) == 1 && s.Write(&b.height, 4, 1) == 1;
}
bool WriteRadProbeSetCore(Geo::IGeoStream& s, const RadProbeSetCore& b)
{
    return WriteHeader(s, "rpc ") && s.Write(&b.guid, 16, 1) == 1 && s.Write(&b.probeCount, 4, 1) == 1;
}

void FreeInputWorkspace(InputWorkspace* block)
{
    if (!block)
        return;
    // The payload pointer lives in the block, so it must be freed before the block itself.
    Geo::GeoFree(block->points, "kit payload");
    DeleteBlock(block, "iws");
}

// Frees both visibility and cluster albedo blocks, which share the size and data fields that
// ReadOpaque fills.
void FreeOpaqueBlock(OpaqueBlock* block)
{
    if (!block)
        return;
    Geo::GeoFree(block->data, "kit payload");
    DeleteBlock(block, "opaque");
}

void FreeRadSystemCore(RadSystemCore* block) { DeleteBlock(block, "rsc"); }
void FreeRadProbeSetCore(RadProbeSetCore* block) { DeleteBlock(block, "rpc"); }

int32_t GetNumberOfPointsInInputWorkspace(const InputWorkspace* input) { return input ? input->pointCount : 0; }

// Three floats of light per point.
uint32_t CalcInputLightingBufferSize(const InputWorkspace* input) { return input ? 12u * static_cast<uint32_t>(input->pointCount) : 0u; }

bool GetInputWorkspaceDebugPoint(const InputWorkspace* input, InputWorkspaceDebugPoint* point, int32_t index)
{
    if (!input || !point || index < 0 || index >= input->pointCount)
        return false;
    *point = InputWorkspaceDebugPoint();
    // Points are packed as x, y, z, so index 2 starts at float 6. The fourth component is not
    // stored and is set to 1 below.
    memcpy(point->position, input->points + 3 * static_cast<size_t>(index), 12);
    point->position[3] = 1.0f;
    return true;
}

bool GetInputWorkspaceLitDebugPoint(const InputWorkspace* input, InputWorkspaceLitDebugPoint* point, int32_t index, const void* inputLighting)
{
    if (!input || !point || !inputLighting || index < 0 || index >= input->pointCount)
        return false;
    // Copies only the three colour floats; the rest of the caller's point is left as it was. The
    // lighting buffer must hold three floats for every point of the workspace.
    memcpy(point->colour, static_cast<const float*>(inputLighting) + 3 * static_cast<size_t>(index), 12);
    return true;
}

bool GetTextureSize(const RadSystemCore* core, int32_t& width, int32_t& height)
{
    // Without a core the caller's width and height keep their old values.
    if (!core)
        return false;
    width = core->width;
    height = core->height;
    return true;
}

// The working buffers hold nothing the null solver reads; they are sized as a solver would need them.
uint32_t CalcDynamicMaterialWorkspaceSize(const ClusterAlbedoWorkspaceMaterialData* material) { return material ? 64u + material->size : 0u; }
// A 64-byte header plus 16 bytes per point: 10 points give 224 bytes.
uint32_t CalcAlbedoBufferSize(const InputWorkspace* input) { return input ? 64u + 16u * static_cast<uint32_t>(input->pointCount) : 0u; }
uint32_t CalcEmissiveBufferSize(const InputWorkspace* input) { return input ? 64u + 16u * static_cast<uint32_t>(input->pointCount) : 0u; }
void* CreateDynamicMaterialWorkspace(const ClusterAlbedoWorkspaceMaterialData* material, void* memory)
{
    // The memory stays the caller's and must be at least the calculated size. Zeroing it also
    // clears the marker word in the header, so GetLastDynamicEmissiveColour reports nothing until
    // a colour is set.
    if (material && memory)
        memset(memory, 0, CalcDynamicMaterialWorkspaceSize(material));
    return material ? memory : nullptr;
}
bool InitialiseAlbedoBufferFromTexture(void* workspace, const ClusterAlbedoWorkspaceMaterialData* material, const TextureView& texture, int32_t,
    void* albedoBuffer)
{
    // Only checks the arguments; no texel is read and the buffer is not written. Rows need 4 bytes
    // per texel, so a width of 64 needs a pitch of at least 256.
    return workspace && material && albedoBuffer && texture.texels && texture.width > 0 && texture.height > 0 && texture.rowPitch >= texture.width * 4;
}
bool InitialiseEmissiveBufferFromTexture(void* workspace, const ClusterAlbedoWorkspaceMaterialData* material, const TextureView& texture, int32_t,
    void* emissiveBuffer)
{
    // Emissive texels take 8 bytes each, so a width of 64 needs a pitch of at least 512 here.
    return workspace && material && emissiveBuffer && texture.texels && texture.width > 0 && texture.height > 0 && texture.rowPitch >= texture.width * 8;
}
bool UpdateAlbedoBuffer(void* workspace, const ClusterAlbedoWorkspaceMaterialData* material, void* albedoBuffer)
{
    // There is nothing to recompute; the result only tells whether all three pointers were given.
    return workspace && material && albedoBuffer;
}
bool UpdateEmissiveBuffer(void* workspace, const ClusterAlbedoWorkspaceMaterialData* material, void* emissiveBuffer)
{
    return workspace && material && emissiveBuffer;
}
uint32_t CalcMaterialGuidsLookupWorkspaceSize(const ClusterAlbedoWorkspaceMaterialData* material) { return material ? 64u : 0u; }
bool InitialiseMaterialEmissiveAsDynamic(void* workspace, const ClusterAlbedoWorkspaceMaterialData* material, const Geo::GeoGuid&, const Geo::GeoGuid&,
    const Geo::GeoGuid&, void* lookup)
{
    return workspace && material && lookup;
}
// The workspace's 64-byte header holds the last colour set: three identifiers, red, green and blue, then
// a nonzero word once one was set (the colour itself may be black).
bool SetMaterialEmissiveColour(void* workspace, const ClusterAlbedoWorkspaceMaterialData* material, const Geo::GeoGuid& instance,
    const Geo::GeoGuid& mesh, const Geo::GeoGuid& material2, const float colour[4], void* lookup)
{
    if (!workspace || !material || !lookup || !colour)
        return false;
    uint8_t* header = static_cast<uint8_t*>(workspace);
    // Layout in bytes: instance at 0, mesh at 16, material at 32, colour at 48 and the marker at
    // 60. GetLastDynamicEmissiveColour reads the same offsets, so the two must change together.
    memcpy(header, &instance, 16);
    memcpy(header + 16, &mesh, 16);
    memcpy(header + 32, &material2, 16);
    // Takes three of the four components; the last word of the header is needed for the marker.
    memcpy(header + 48, colour, 12);
    const float set = 1.0f;
    memcpy(header + 60, &set, 4);
    return true;
}

bool GetLastDynamicEmissiveColour(const void* workspace, DynamicEmissiveColour& out)
{
    if (!workspace)
        return false;
    const uint8_t* header = static_cast<const uint8_t*>(workspace);
    float set = 0.0f;
    // memcpy avoids assuming that the workspace is aligned or typed as floats.
    memcpy(&set, header + 60, 4);
    // A workspace zeroed at creation reads 0 here, and out is then left untouched.
    if (set == 0.0f)
        return false;
    memcpy(&out.instance, header, 16);
    memcpy(&out.mesh, header + 16, 16);
    memcpy(&out.material, header + 32, 16);
    memcpy(out.colour, header + 48, 12);
    return true;
}
void* CreateAlbedoBuffer(const InputWorkspace* input, void* memory)
{
    // Sized by the same function the caller uses to allocate, so the whole buffer is cleared. A
    // null input gives null even when memory was passed.
    if (input && memory)
        memset(memory, 0, CalcAlbedoBufferSize(input));
    return input ? memory : nullptr;
}
void* CreateEmissiveBuffer(const InputWorkspace* input, void* memory)
{
    if (input && memory)
        memset(memory, 0, CalcEmissiveBufferSize(input));
    return input ? memory : nullptr;
}

void FillInverseSquaredFalloffTable(InputLightFalloffTable& table)
{
    // Sampled over the normalised range: 1 / (1 + 25 d^2), faded to 0 at the range's end.
    for (int32_t i = 0; i < kFalloffTableSize; ++i)
    {
        const float d = static_cast<float>(i) / static_cast<float>(kFalloffTableSize - 1);
        // The curve starts at 1 and falls to 0.5 at d = 0.2. At d = 1 it would still be 1/26,
        // about 0.04, so the last entry is forced to 0 to end the light at its range.
        table.values[i] = i == kFalloffTableSize - 1 ? 0.0f : 1.0f / (1.0f + 25.0f * d * d);
    }
}

bool ThreadWork(WorkerContext* context, void*)
{
    if (!context || context->remaining.load() <= 0)
        return false;
    context->taken.fetch_add(1);
    // fetch_sub returns the value before the subtraction, so true means work is left. With a
    // single caller and remaining at 3, the calls return true, true, false.
    return context->remaining.fetch_sub(1) > 1;
}

// The seed lets hashes be chained: GetLightsHash passes each result into the next call. With size
// 0 the data pointer is never read, so it may be null.
uint64_t HashBytes(const void* data, size_t size, uint64_t seed)
{
    // FNV-1a over the bytes, from the seed.
    uint64_t h = seed ^ 14695981039346656037ull;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

BaseUpdateManager::BaseUpdateManager(const UpdateManagerProperties& properties) : m_Properties(properties) {}

BaseUpdateManager::~BaseUpdateManager() { Shutdown(); }

// The manager ends its own life here, so it must have been built in memory from GeoAlloc, and the
// pointer is dead afterwards.
void BaseUpdateManager::Release()
{
    this->~BaseUpdateManager();
    Geo::GeoFree(this, "update manager");
}

// Destroys the systems and probe sets still registered. The maps are emptied as well, so the
// destructor's call after an explicit Shutdown finds nothing to free twice.
void BaseUpdateManager::Shutdown()
{
    for (auto& entry : m_Systems)
        DestroySystem(entry.second);
    m_Systems.clear();
    for (auto& entry : m_ProbeSets)
        DeleteBlock(entry.second, "probe set");
    m_ProbeSets.clear();
    m_Lights.clear();
}

// One pass: the parallel step runs first, then systems mark and commit their output, then probe
// sets are written. Later passes skip outputs already produced.
void BaseUpdateManager::Update()
{
    RunParallelStep();
    for (auto& entry : m_Systems)
    {
        BaseSystem& s = *entry.second;
        s.inputLightingReady = true;
        // The null solver produces each system's output once; the system commits it.
        if (SystemSolutionSpace* space = s.solutionSpace; space && !space->produced)
        {
            // Latched for the life of the space, so its textures are cleared once and not on each
            // pass.
            space->produced = true;
            space->states[0] = SystemSolutionSpace::kOutputPending;
            // The second slot is used only when directional output is enabled and a texture was
            // supplied; otherwise its state is left alone.
            if (m_Properties.directionalOutput != 0 && space->textures[1])
                space->states[1] = SystemSolutionSpace::kOutputPending;
        }
        // Runs in the same pass, so a slot marked pending above has been written or dropped by the
        // time Update returns.
        s.CommitOutput();
    }
    for (auto& entry : m_ProbeSets)
    {
        ProbeSet& p = *entry.second;
        if (p.written || !p.core)
            continue;
        if (p.coefficients)
            memset(p.coefficients, 0, static_cast<size_t>(p.core->probeCount) * 27u * sizeof(float));
        p.written = true;
        // Changes even when there is no coefficient buffer, since the set still counts as written.
        ++p.outputVersion;
    }
    m_FullUpdate = false;
    ++m_Passes;
}

void BaseUpdateManager::SetUpdateCounts(int32_t count)
{
    for (auto& entry : m_Systems)
        entry.second->updateCount = count;
    for (auto& entry : m_ProbeSets)
        entry.second->updateCount = count;
}

BaseSystem* BaseUpdateManager::CreateSystem()
{
    void* memory = Geo::GeoAlloc(sizeof(BaseSystem), "system");
    return memory ? new (memory) BaseSystem() : nullptr;
}

void BaseUpdateManager::DestroySystem(BaseSystem* system)
{
    if (!system)
        return;
    // A space nobody released goes with its system.
    if (system->solutionSpace)
        FreeSolutionSpace(system->solutionSpace);
    system->~BaseSystem();
    Geo::GeoFree(system, "system");
}

// The new system is not registered; the caller owns it until AddSystem. It keeps the input
// pointer, so the workspace must outlive it.
BaseSystem* BaseUpdateManager::AllocateSystem(const InputWorkspace* input, const PrecomputedVisibilityData*, int32_t flags)
{
    if (!input || flags != 1)
        return nullptr;
    BaseSystem* system = CreateSystem();
    if (system)
    {
        system->guid = input->guid;
        system->input = input;
    }
    return system;
}

// Takes ownership of the system. Another system under the same identifier is destroyed and
// replaced.
void BaseUpdateManager::AddSystem(BaseSystem* system)
{
    if (!system)
        return;
    auto it = m_Systems.find(system->guid);
    if (it != m_Systems.end())
    {
        // Adding the same system twice must stop here, or the code below would destroy it and then
        // store the dead pointer.
        if (it->second == system)
            return;
        DestroySystem(it->second);
    }
    m_Systems[system->guid] = system;
}

bool BaseUpdateManager::RemoveSystem(const Geo::GeoGuid& guid)
{
    auto it = m_Systems.find(guid);
    if (it == m_Systems.end())
        return false;
    DestroySystem(it->second);
    // Erasing by iterator means guid is not read again, so it may refer to the identifier inside
    // the system just destroyed.
    m_Systems.erase(it);
    return true;
}

// On success the space takes over the caller's texture references, which FreeSolutionSpace
// releases. On refusal they remain with the caller.
SystemSolutionSpace* BaseUpdateManager::AllocateSystemSolutionSpace(const RadSystemCore* core, IGpuTexture* irradiance, IGpuTexture* directionality,
    int32_t irradianceFormat)
{
    if (!core || !irradiance || (irradianceFormat != 5 && irradianceFormat != 6))
        return nullptr;
    const int32_t code = irradianceFormat == 5 ? IGpuTextureUpdater::kFormatRGB9E5 : IGpuTextureUpdater::kFormatRGBM;
    IGpuTextureUpdater* updater = irradiance->GetUpdater();
    // Checked up front so that a space is not created for an irradiance texture that cannot be
    // written. The pitch test assumes 4 bytes per texel: a width of 100 needs at least 400.
    if (!updater || !updater->GetTexels() || updater->GetRowPitch() < core->width * 4 || !updater->HasFormat(code))
        return nullptr;
    void* memory = Geo::GeoAlloc(sizeof(SystemSolutionSpace), "solution space");
    if (!memory)
        return nullptr;
    SystemSolutionSpace* space = new (memory) SystemSolutionSpace();
    space->core = core;
    space->textures[0] = irradiance;
    // May be null, and is not checked here; WriteOutput checks it before writing.
    space->textures[1] = directionality;
    space->irradianceFormat = irradianceFormat;
    return space;
}

void BaseUpdateManager::ReleaseSystemSolutionSpaces(SystemSolutionSpace* const* spaces, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        if (!spaces[i])
            continue;
        // Detach the space from any registered system first, or the next Update would follow a
        // pointer to freed memory.
        for (auto& entry : m_Systems)
            if (entry.second->solutionSpace == spaces[i])
                entry.second->solutionSpace = nullptr;
        FreeSolutionSpace(spaces[i]);
    }
}

void BaseUpdateManager::FreeSolutionSpace(SystemSolutionSpace* space)
{
    // Empty slots are skipped, as the directionality texture is optional.
    for (IGpuTexture* texture : space->textures)
        if (texture)
            texture->Release();
    space->~SystemSolutionSpace();
    Geo::GeoFree(space, "solution space");
}

// Settles both slots: a pending one ends as written, or as none when its texture cannot take the
// output, so it is not tried again.
void SystemSolutionSpace::WriteOutput()
{
    for (int32_t i = 0; i < 2; ++i)
    {
        if (states[i] != kOutputPending)
            continue;
        IGpuTextureUpdater* updater = textures[i] ? textures[i]->GetUpdater() : nullptr;
        uint8_t* texels = updater ? updater->GetTexels() : nullptr;
        if (!texels || !core || updater->GetRowPitch() < core->width * 4)
        {
            states[i] = kOutputNone;
            continue;
        }
        updater->BeginUpdate();
        // Rows are cleared one at a time because the pitch can exceed the texel width. With width
        // 100 and pitch 512, 400 bytes are cleared and 112 are left alone.
        for (int32_t y = 0; y < core->height; ++y)
            memset(texels + static_cast<size_t>(y) * static_cast<size_t>(updater->GetRowPitch()), 0, static_cast<size_t>(core->width) * 4u);
        updater->EndUpdate();
        states[i] = kOutputWritten;
    }
}

void BaseSystem::CommitOutput()
{
    // Does nothing without a space or pending slot, so Update can call it for every system on
    // every pass.
    if (solutionSpace && solutionSpace->HasOutputPending())
        solutionSpace->WriteOutput();
}

BaseSystem* BaseUpdateManager::FindSystem(const Geo::GeoGuid& guid)
{
    auto it = m_Systems.find(guid);
    return it == m_Systems.end() ? nullptr : it->second;
}

void ProbeSet::Release() { DeleteBlock(this, "probe set"); }

ProbeSet* BaseUpdateManager::AllocateProbeSet(const RadProbeSetCore* core, int32_t, const void* positions, int32_t coefficientsPerChannel, float* output,
    uint32_t outputBytes)
{
    // 108 bytes are 9 coefficients x 3 channels x 4 bytes, so 10 probes need 1080. The 64-bit
    // product keeps a large probe count from wrapping past the check.
    if (!core || coefficientsPerChannel != 9 || core->probeCount < 0 || static_cast<uint64_t>(outputBytes) < static_cast<uint64_t>(core->probeCount) * 108u)
        return nullptr;
    ProbeSet* p = NewBlock<ProbeSet>("probe set");
    if (p)
    {
        p->guid = core->guid;
        p->core = core;
        // The buffer stays the caller's: Update writes into it, and deleting the probe set does
        // not free it here.
        p->coefficients = output;
        p->positions = positions;
    }
    return p;
}

void BaseUpdateManager::AddProbeSet(ProbeSet* probeSet)
{
    if (!probeSet)
        return;
    auto it = m_ProbeSets.find(probeSet->guid);
    if (it != m_ProbeSets.end())
    {
        // As in AddSystem, the same pointer must not reach the delete below.
        if (it->second == probeSet)
            return;
        DeleteBlock(it->second, "probe set");
    }
    m_ProbeSets[probeSet->guid] = probeSet;
}

bool BaseUpdateManager::RemoveProbeSet(const Geo::GeoGuid& guid)
{
    auto it = m_ProbeSets.find(guid);
    if (it == m_ProbeSets.end())
        return false;
    // The map entry is erased by iterator, so guid may refer to a field of the deleted set.
    DeleteBlock(it->second, "probe set");
    m_ProbeSets.erase(it);
    return true;
}

ProbeSet* BaseUpdateManager::FindProbeSet(const Geo::GeoGuid& guid)
{
    auto it = m_ProbeSets.find(guid);
    return it == m_ProbeSets.end() ? nullptr : it->second;
}

// Stores a copy under the light's identifier, so setting a light again replaces the earlier
// values.
void BaseUpdateManager::SetLight(const InputLight& light) { m_Lights[light.id] = light; }
void BaseUpdateManager::RemoveLight(const Geo::GeoGuid& id) { m_Lights.erase(id); }

uint64_t BaseUpdateManager::GetLightsHash() const
{
    uint64_t h = 0;
    for (const auto& entry : m_Lights)
        h = HashBytes(&entry.second, sizeof(InputLight), h);
    return h;
}

void BaseUpdateManager::UpdateEnvironment(const Geo::GeoGuid& guid, int32_t resolution, const void* data, uint32_t size)
{
    m_Environment = guid;
    // Only the hash is kept, not the data. The resolution is the seed, so equal bytes at two
    // resolutions hash differently; null data counts as empty.
    m_EnvironmentHash = HashBytes(data, data ? size : 0, static_cast<uint64_t>(resolution));
}

void BaseUpdateManager::ClearEnvironment(const Geo::GeoGuid& guid)
{
    // A request naming an environment other than the current one is ignored, so a late clear does
    // not drop its replacement.
    if (guid == m_Environment)
        m_EnvironmentHash = 0;
}

void BaseUpdateManager::CopyInputLightingBuffer(const CopyInputLightingBufferInfo& info)
{
    BaseSystem* s = FindSystem(info.system);
    // A buffer too small for the system's points is left untouched, and the copy counter does not
    // move.
    if (!s || !info.destination || info.size < CalcInputLightingBufferSize(s->input))
        return;
    // The null solver lights no point.
    memset(info.destination, 0, info.size);
    ++m_InputLightingCopies;
}

void BaseUpdateManager::SetSystemAlbedo(const Geo::GeoGuid& guid, const void* albedo)
{
    if (BaseSystem* s = FindSystem(guid))
        s->albedo = albedo;
}

void BaseUpdateManager::SetEnvironmentID(const Geo::GeoGuid& object, const Geo::GeoGuid& environment)
{
    // The identifier can name a system, a probe set or both; an unknown one changes nothing.
    if (BaseSystem* s = FindSystem(object))
        s->environment = environment;
    if (ProbeSet* p = FindProbeSet(object))
        p->environment = environment;
}

MultithreadCpuUpdateManager::MultithreadCpuUpdateManager(const UpdateManagerProperties& properties) : CpuUpdateManager(properties)
{
    if (IThreadGroup* group = properties.threadGroup)
    {
        group->Start();
        // One empty task per thread, because Execute receives only a pointer to the array and no
        // count.
        m_Tasks.assign(static_cast<size_t>(group->GetThreadCount()), ThreadTask{nullptr, nullptr, nullptr});
    }
}

MultithreadCpuUpdateManager::~MultithreadCpuUpdateManager()
{
    // The manager owns the group. Threads are stopped before the task array and the base class's
    // systems go away, since those are destroyed after this body.
    if (IThreadGroup* group = GetProperties().threadGroup)
    {
        group->Stop();
        group->Release();
    }
}

void MultithreadCpuUpdateManager::RunParallelStep()
{
    // Without a group, or with one that reported no threads, the step is skipped and Update
    // carries on alone.
    if (IThreadGroup* group = GetProperties().threadGroup; group && !m_Tasks.empty())
        group->Execute(m_Tasks.data());
}
} // namespace Enlighten
