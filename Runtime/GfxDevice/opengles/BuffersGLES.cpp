/*
 * Recycles GL buffers through one pool per GLApi and builds the device's general buffers and its
 * constant buffers on top. A released buffer goes to the free list of its usage, or waits in
 * m_InFlight while the GPU may still read it. AdvanceFrame closes a frame, learns from fences
 * which frames are finished, moves landed buffers to the free lists and drops idle ones.
 * BufferGLES and ConstantBufferSetGLES exchange an in-flight buffer for another before a full
 * update. Binds go through GLApi, so its cache has to stay in step with each bind and delete made
 * here.
 */
#include "Runtime/GfxDevice/opengles/BuffersGLES.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

namespace
{
// Indexed by usage number, which also picks the free list and the bind slot. That is why hints
// repeat: 0 and 4 are both GL_STATIC_DRAW, but 0 is a vertex usage and 4 an index usage.
const GLenum kUsageHints[kDataBufferUsageCount] = {GL_STATIC_DRAW, GL_DYNAMIC_DRAW, GL_STREAM_DRAW, GL_STATIC_COPY, GL_STATIC_DRAW,
    GL_DYNAMIC_DRAW, GL_STREAM_DRAW, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, GL_DYNAMIC_DRAW, GL_DYNAMIC_DRAW};

DataBufferPoolGLES* s_ProcessPool = nullptr;
// Pools of devices beside the process pool's device, held here so that a pool carries no link of its own.
std::vector<DataBufferPoolGLES*> s_PoolsBeside;

// Must list the same targets in the same order as the table behind GLApi::BindBuffer. The pool
// binds through that one and then updates through this one, so a mismatch would write to another
// buffer.
const GLenum kSlotTargets[kGLBufferSlotCount] = {
    GL_ELEMENT_ARRAY_BUFFER, GL_ARRAY_BUFFER, GL_COPY_WRITE_BUFFER, GL_COPY_READ_BUFFER, GL_DISPATCH_INDIRECT_BUFFER, GL_DRAW_INDIRECT_BUFFER};

// The first matching kind wins, in the order compute, index, vertex. An index buffer with
// desc.usage 2 gets 6. Values out of range become the dynamic usage: 7 gives 5 for an index buffer
// and 1 for a vertex buffer.
int32_t UsageOf(const GfxBufferDesc& desc)
{
    if (desc.target & kGfxBufferComputeKindBits)
        return 9;
    if (desc.target & kGfxBufferIndex)
        return desc.usage >= 0 && desc.usage <= 2 ? desc.usage + 4 : 5;
    if (desc.target & kGfxBufferVertex)
        return desc.usage >= 0 && desc.usage <= 3 ? desc.usage : 1;
    return 0;
}
} // namespace

// Goes through the cache so that the next bind of the same buffer is sent and not skipped.
void UnbindAfterUpdate(GLApi& api, GLBufferSlot slot)
{
    if (GetGraphicsCaps().gles.unbindAfterBufferUpdate)
        api.BindBuffer(slot, 0);
}

// Pools are matched by the address of their GLApi. Unlike Get, this never creates one, so the
// result may be null.
DataBufferPoolGLES* DataBufferPoolGLES::Find(const GLApi& api)
{
    if (s_ProcessPool && &s_ProcessPool->m_Api == &api)
        return s_ProcessPool;
    for (DataBufferPoolGLES* pool : s_PoolsBeside)
        if (&pool->m_Api == &api)
            return pool;
    return nullptr;
}

// The first pool made while no process pool exists takes that role, and later ones are listed
// beside it.
DataBufferPoolGLES& DataBufferPoolGLES::Get(GLApi& api)
{
    if (DataBufferPoolGLES* found = Find(api))
        return *found;
    DataBufferPoolGLES* pool = OrvixNew<DataBufferPoolGLES>(kMemGfxDevice, api);
    if (!s_ProcessPool)
        s_ProcessPool = pool;
    else
        s_PoolsBeside.push_back(pool);
    return *pool;
}

void DataBufferPoolGLES::Destroy(const GLApi& api)
{
    DataBufferPoolGLES* pool = Find(api);
    if (!pool)
        return;
    // The role isn't handed on to a pool in s_PoolsBeside. The next pool to be created takes it.
    if (pool == s_ProcessPool)
        s_ProcessPool = nullptr;
    else
        s_PoolsBeside.erase(std::find(s_PoolsBeside.begin(), s_PoolsBeside.end(), pool));
    OrvixDelete(pool, kMemGfxDevice);
}

// The pool's footprint under the GfxDevice label, as a memory report shows it.
static_assert(sizeof(void*) != 8 || sizeof(DataBufferPoolGLES) == 328, "the buffer pool is 328 bytes");

bool DataBufferPoolGLES::IsProcessPool() const { return this == s_ProcessPool; }

// Chooses where a buffer is bound for updates. The choice must be the same on each call, since
// Map, Flush and Unmap each find the slot anew.
GLBufferSlot DataBufferPoolGLES::SlotOf(const DataBufferGLES& buffer) const
{
    const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    const GLBufferSlot copyOrArray = g.hasCopyBuffer ? kGLBufferCopyWrite : kGLBufferArray;
    // Without a free choice of target, all usages share one slot, picked by the update method.
    if (!g.freeBufferTargets)
        return g.bufferUpdateMethod == 2 ? kGLBufferCopyWrite : kGLBufferArray;
    // Usages 0 to 2 are the vertex ones and 4 to 6 the index ones. The rest, 3 and 7 upwards, use
    // the copy slot where there is one, which leaves the vertex and index bindings alone.
    if (buffer.usage <= 2)
        return kGLBufferArray;
    if (buffer.usage >= 4 && buffer.usage <= 6)
        return kGLBufferElementArray;
    return copyOrArray;
}

// Makes the record only. There is no GL name or storage until Allocate, and until then size is
// just the size wanted.
DataBufferGLES* DataBufferPoolGLES::Create(uint64_t size, int32_t usage)
{
    DataBufferGLES* buffer = OrvixNew<DataBufferGLES>(kMemGfxDevice);
    *buffer = DataBufferGLES();
    buffer->pool = this;
    buffer->usage = usage;
    if (usage < 0 || usage >= kDataBufferUsageCount)
    {
        ConsolePrint("ERROR: Invalid DataBufferGLES usage: %d\n", usage);
        buffer->glUsage = GL_DYNAMIC_DRAW;
        // Falls back to the dynamic vertex usage. Release indexes m_Free with this number, so an
        // invalid one must not be stored.
        buffer->usage = 1;
    }
    else
        buffer->glUsage = kUsageHints[usage];
    buffer->size = size;
    return buffer;
}

// Doesn't check whether the buffer is in flight. GL itself keeps the storage until pending
// commands are done with it.
void DataBufferPoolGLES::Destroy(DataBufferGLES* buffer)
{
    DeleteGLBuffer(m_Api, buffer->name);
    OrvixDelete(buffer, kMemGfxDevice);
}

void DataBufferPoolGLES::Allocate(DataBufferGLES& buffer, uint64_t size, const void* data)
{
    const GLBufferSlot slot = SlotOf(buffer);
    // A new name stays bound after its storage is made; only storage given again to a name counts as
    // an update that the drivers asking for it get unbound after.
    const bool created = buffer.name == 0 || buffer.name == kGLNoName;
    if (created)
        m_Api.gl.glGenBuffers(1, &buffer.name);
    m_Api.BindBuffer(slot, buffer.name);
    // Replaces any earlier storage of the name, so old contents are gone. With null data the new
    // contents are undefined.
    m_Api.gl.glBufferData(kSlotTargets[slot], static_cast<GLsizeiptr>(size), data, buffer.glUsage);
    if (!created)
        UnbindAfterUpdate(m_Api, slot);
    buffer.size = size;
    buffer.allocationFrame = m_CurrentFrame;
    buffer.allocated = true;
}

// Only ever grows a buffer, and growing it loses what it held.
void DataBufferPoolGLES::EnsureSize(DataBufferGLES& buffer, uint64_t size)
{
    if (!buffer.allocated || buffer.size < size)
        Allocate(buffer, size, nullptr);
}

// A write that doesn't fit is dropped whole, not cut to size.
void DataBufferPoolGLES::Upload(DataBufferGLES& buffer, uint64_t offset, uint64_t length, const void* data)
{
    if (!buffer.allocated)
    {
        // A first write that covers the whole buffer creates the storage and fills it in one call.
        // For a buffer of 256 bytes, writing all 256 takes this path, while writing 64 allocates
        // first and then sends the part.
        if (offset == 0 && length == buffer.size)
        {
            Allocate(buffer, buffer.size, data);
            return;
        }
        Allocate(buffer, buffer.size, nullptr);
    }
    if (!data || length == 0 || offset + length > buffer.size)
        return;
    const GLBufferSlot slot = SlotOf(buffer);
    m_Api.BindBuffer(slot, buffer.name);
    m_Api.gl.glBufferSubData(kSlotTargets[slot], static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(length), data);
    UnbindAfterUpdate(m_Api, slot);
    buffer.writeFrame = m_CurrentFrame;
}

// Returns null where glMapBufferRange is missing or fails, so callers need another way to write.
void* DataBufferPoolGLES::Map(DataBufferGLES& buffer, uint64_t offset, uint64_t length, GLbitfield access)
{
    if (!buffer.allocated)
        Allocate(buffer, buffer.size, nullptr);
    if (!m_Api.gl.glMapBufferRange)
        return nullptr;
    const GLBufferSlot slot = SlotOf(buffer);
    m_Api.BindBuffer(slot, buffer.name);
    void* mapped = m_Api.gl.glMapBufferRange(kSlotTargets[slot], static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(length), access);
    // Unbinding doesn't end the mapping, which belongs to the buffer and not to the slot.
    UnbindAfterUpdate(m_Api, slot);
    // Kept for Unmap, which must not count a read as a write of this frame.
    buffer.readOnlyMap = (access & GL_MAP_READ_BIT) != 0 && (access & GL_MAP_WRITE_BIT) == 0;
    return mapped;
}

// The offset counts from the start of the mapped range, not of the buffer. GL allows the call only
// for a range mapped with GL_MAP_FLUSH_EXPLICIT_BIT.
void DataBufferPoolGLES::Flush(DataBufferGLES& buffer, uint64_t offset, uint64_t length)
{
    if (!GetGraphicsCaps().gles.hasMapBufferRange || !m_Api.gl.glFlushMappedBufferRange)
        return;
    const GLBufferSlot slot = SlotOf(buffer);
    m_Api.BindBuffer(slot, buffer.name);
    m_Api.gl.glFlushMappedBufferRange(kSlotTargets[slot], static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(length));
    UnbindAfterUpdate(m_Api, slot);
}

void DataBufferPoolGLES::Unmap(DataBufferGLES& buffer)
{
    const GLBufferSlot slot = SlotOf(buffer);
    // Another buffer may have taken the slot since Map, so it is bound again first.
    m_Api.BindBuffer(slot, buffer.name);
    m_Api.gl.glUnmapBuffer(kSlotTargets[slot]);
    UnbindAfterUpdate(m_Api, slot);
    if (!buffer.readOnlyMap)
        buffer.writeFrame = m_CurrentFrame;
}

// The destination gets storage if it has none, but the source must already have a GL name. The
// copy uses the two copy slots, whatever SlotOf says.
void DataBufferPoolGLES::CopyFrom(DataBufferGLES& destination, const DataBufferGLES& source, uint64_t sourceOffset, uint64_t destinationOffset, uint64_t size)
{
    if (!destination.allocated)
        Allocate(destination, destination.size, nullptr);
    m_Api.CopyBuffer(source.name, destination.name, sourceOffset, destinationOffset, size);
    destination.writeFrame = m_CurrentFrame;
}

void DataBufferPoolGLES::ZeroRange(DataBufferGLES& buffer, uint64_t offset, uint64_t length)
{
    if (length == 0)
        return;
    // The old bytes of the range may be discarded, because all of them are overwritten. A failed
    // map gives null and takes the upload path below.
    void* mapped = GetGraphicsCaps().gles.hasMapBufferRange ? Map(buffer, offset, length, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT) : nullptr;
    if (mapped)
    {
        memset(mapped, 0, static_cast<size_t>(length));
        Unmap(buffer);
        return;
    }
    // Without mapped ranges the zeros are sent.
    std::vector<uint8_t> zeros(static_cast<size_t>(length), 0);
    Upload(buffer, offset, length, zeros.data());
}

// The result may be larger than asked for, so callers must go by their own size. Unless zeroFill
// is set, its contents are whatever was there before.
DataBufferGLES* DataBufferPoolGLES::Acquire(uint64_t size, int32_t usage, bool zeroFill)
{
    const uint64_t minimum = GetGraphicsCaps().gles.minPooledBufferSize;
    // A kind past the table has no free list: it is made afresh, sized and zeroed like any other.
    FreeList* free = usage >= 0 && usage < kDataBufferUsageCount ? &m_Free[usage] : nullptr;
    auto found = free ? std::lower_bound(free->begin(), free->end(), size, [](const FreeList::value_type& entry, uint64_t wanted) { return entry.first < wanted; })
                      : FreeList::iterator();
    if (free && found != free->end())
    {
        // The free list is sorted by size, so the entry found is the smallest that fits. It is
        // taken only if not too wasteful: for 1000 bytes, and a smaller pool minimum, up to 1500
        // is accepted and 1600 is left. Usage 9 accepts only the exact size.
        const uint64_t acceptable = usage == 9 ? size : std::max(size * 3 / 2, minimum);
        if (found->first <= acceptable)
        {
            DataBufferGLES* buffer = found->second;
            free->erase(found);
            // Clears only the part asked for. The tail of a larger recycled buffer keeps its old
            // bytes.
            if (zeroFill)
                ZeroRange(*buffer, 0, size);
            return buffer;
        }
    }
    // Small requests are rounded up to the pool's minimum so that they can serve more later
    // requests. Usage 9 keeps its exact size.
    DataBufferGLES* buffer = Create(usage == 9 ? size : std::max(size, minimum), usage);
    if (zeroFill)
    {
        std::vector<uint8_t> zeros(buffer->size, 0);
        Allocate(*buffer, buffer->size, zeros.data());
    }
    return buffer;
}

// Keeps the list sorted by size, which the search in Acquire depends on. Equal sizes go behind
// those already there, so the one waiting longest is reused first.
void DataBufferPoolGLES::InsertFree(FreeList& free, DataBufferGLES* buffer)
{
    const auto after = std::upper_bound(free.begin(), free.end(), buffer->size, [](uint64_t size, const FreeList::value_type& entry) { return size < entry.first; });
    free.insert(after, {buffer->size, buffer});
}

// Takes the buffer over from the caller, who must not use it afterwards. Null is accepted.
void DataBufferPoolGLES::Release(DataBufferGLES* buffer)
{
    if (!buffer)
        return;
    if (IsInFlight(*buffer))
        m_InFlight.push_back(buffer);
    else
        InsertFree(m_Free[buffer->usage], buffer);
}

// Meant to be called once at the end of each frame, since it closes m_CurrentFrame and starts the
// next one.
void DataBufferPoolGLES::AdvanceFrame()
{
    auto& gl = m_Api.gl;
    if (GetGraphicsCaps().gles.hasFenceSync && gl.glFenceSync)
    {
        // Fences complete in the order they were issued, so the first one not yet signalled ends
        // the search. The timeout of 0 only asks and never waits.
        while (!m_Fences.empty())
        {
            const GLenum status = gl.glClientWaitSync(m_Fences.front().first, 0, 0);
            if (status != GL_ALREADY_SIGNALED)
                break;
            m_LastCompletedFrame = m_Fences.front().second;
            gl.glDeleteSync(m_Fences.front().first);
            m_Fences.pop_front();
        }
        // Made before m_CurrentFrame is raised, so the fence stands for the frame that is just
        // ending. If GL returns no fence, a later frame's fence covers this one too.
        if (GLsync sync = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0))
            m_Fences.emplace_back(sync, m_CurrentFrame);
    }
    else
        ++m_LastCompletedFrame;
    ++m_CurrentFrame;
    for (size_t i = 0; i < m_InFlight.size();)
    {
        if (IsInFlight(*m_InFlight[i]))
        {
            ++i;
            continue;
        }
        DataBufferGLES* landed = m_InFlight[i];
        // The last element fills the gap, and i stays where it is so that this element is checked
        // as well.
        m_InFlight[i] = m_InFlight.back();
        m_InFlight.pop_back();
        InsertFree(m_Free[landed->usage], landed);
    }
    if (m_CurrentFrame % 10 != 0)
        return;
    // Idle buffers go: large ones after a few frames, small ones after about a second.
    for (FreeList& free : m_Free)
    {
        size_t kept = 0;
        for (size_t i = 0; i < free.size(); ++i)
        {
            DataBufferGLES* buffer = free[i].second;
            const uint32_t age = m_CurrentFrame - buffer->useFrame;
            // Size counts as extra age. A buffer of 30000 bytes adds about 5 and can go at age 54,
            // and one of 600000 is capped at 50 and can go at 9. As this runs every tenth frame,
            // the actual removal may come a little later.
            const float weight = std::min(static_cast<float>(buffer->size) * 0.00016666666f, 50.0f);
            if (static_cast<float>(age) + weight >= 59.0f && !IsInFlight(*buffer))
                Destroy(buffer);
            else
                free[kept++] = free[i];
        }
        // The survivors were moved forward in their old order, so the list is still sorted by
        // size.
        free.resize(kept);
    }
}

// Destroys what the pool holds, in-flight buffers included. Buffers still held by their users are
// in neither list and are not touched.
void DataBufferPoolGLES::ReleaseAll()
{
    for (DataBufferGLES* buffer : m_InFlight)
        Destroy(buffer);
    m_InFlight.clear();
    for (FreeList& free : m_Free)
    {
        for (auto& entry : free)
            Destroy(entry.second);
        free.clear();
    }
    for (auto& fence : m_Fences)
        m_Api.gl.glDeleteSync(fence.first);
    m_Fences.clear();
}

size_t DataBufferPoolGLES::GetFreeCount() const
{
    size_t count = 0;
    for (const auto& free : m_Free)
        count += free.size();
    return count;
}

// GL drops its bindings of a deleted buffer by itself, but the cache would not notice. As GL may
// give the same number to a new buffer, a stale entry would make the cache skip that buffer's
// first bind.
void DeleteGLBuffer(GLApi& api, GLuint& name)
{
    if (name == 0 || name == kGLNoName)
        return;
    static const GLBufferSlot kUnbindOrder[kGLBufferSlotCount] = {
        kGLBufferArray, kGLBufferElementArray, kGLBufferCopyRead, kGLBufferCopyWrite, kGLBufferDispatchIndirect, kGLBufferDrawIndirect};
    for (GLBufferSlot slot : kUnbindOrder)
        if (api.GetBoundBuffer(slot) == name)
            api.BindBuffer(slot, 0);
    for (int32_t target = 0; target < kGLBufferBaseCount; ++target)
    {
        const GLBufferBase base = static_cast<GLBufferBase>(target);
        for (int32_t point = 0; point < GLApi::BufferBasePoints(base); ++point)
            if (api.GetBoundBufferBase(base, point) == name)
                api.BindBufferBase(base, point, 0);
    }
    api.gl.glDeleteBuffers(1, &name);
    // The caller's variable is changed too, so deleting it a second time does nothing.
    name = kGLNoName;
}

// A compute buffer on a device without compute keeps m_Data null, which later methods have to
// allow for.
BufferGLES::BufferGLES(DataBufferPoolGLES& pool, const GfxBufferDesc& desc, const void* initialData)
    : GfxBuffer(desc), m_Pool(pool), m_Usage(UsageOf(desc))
{
    // Without compute a compute buffer gets no storage here.
    if (IsCompute() && !(GetGraphicsCaps().shaderFeatureBits & kShaderFeatureCompute))
        return;
    EnsureDataBuffer(m_Desc.size);
    // The counter is a separate buffer of four bytes, one 32-bit value.
    if (m_Desc.target & kGfxBufferCounterKindBits)
        EnsureDataBuffer(m_Counter, 4, 9);
    // Reads m_Desc.size bytes, so the initial data has to cover the whole buffer.
    if (initialData)
        m_Pool.Upload(*m_Data, 0, m_Desc.size, initialData);
}

BufferGLES::~BufferGLES()
{
    // An open write is closed first, or the pool could hand a buffer that is still mapped to
    // someone else.
    if (m_MappedThroughGL && m_Data)
        m_Pool.Unmap(*m_Data);
    m_Pool.Release(m_Data);
    m_Pool.Release(m_Counter);
}

// Makes sure the slot has a buffer that is large enough and not in flight. An exchange doesn't
// carry the old contents over, so the caller has to write whatever is still needed.
void BufferGLES::EnsureDataBuffer(DataBufferGLES*& slot, uint64_t size, int32_t usage)
{
    if (slot && (slot->size < size || m_Pool.IsInFlight(*slot)))
    {
        m_Pool.Release(slot);
        slot = nullptr;
    }
    // Compute storage starts as zeros, however its pooled buffer was used before.
    if (!slot)
        slot = m_Pool.Acquire(size, usage, IsCompute());
    // Usage 3 gets its GL storage here, even if the pool returned a buffer without any.
    if (usage == 3)
        m_Pool.EnsureSize(*slot, size);
}

void BufferGLES::Update(const void* data)
{
    EnsureDataBuffer(m_Desc.size);
    m_Pool.Upload(*m_Data, 0, m_Desc.size, data);
}

// With explicit flushing, only the bytes that EndWrite flushes are sure to arrive. GL refuses to
// map an empty range, hence the early return for size 0.
void* BufferGLES::MapForWrite(size_t offset, size_t size)
{
    const int32_t mode = m_Desc.usage;
    if (size == 0)
        return nullptr;
    // Unsynchronised: an in-flight buffer was exchanged for a fresh one first, and a stream appends behind
    // the ranges the GPU still reads. A dynamic write gives up only its own range: the rest of the buffer
    // may hold earlier writes of the frame.
    GLbitfield access = GL_MAP_WRITE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT | GL_MAP_UNSYNCHRONIZED_BIT;
    if (mode == 1)
    {
        // Asks only for the end of this write: offset 256 with 64 bytes needs 320. In the other
        // modes a write at offset 0 starts over, with a fresh buffer if needed, and later offsets
        // stay in the same one.
        EnsureDataBuffer(offset + size);
        access |= GL_MAP_INVALIDATE_RANGE_BIT;
    }
    else if (offset == 0 || !m_Data)
        EnsureDataBuffer(m_Desc.size);
    return m_Pool.Map(*m_Data, offset, size, access);
}

// Returns a pointer to the first byte of the range, or null if the write is refused. EndWrite must
// follow before the data counts as written.
void* BufferGLES::BeginWrite(size_t offset, size_t size)
{
    if (offset > m_Desc.size)
        return nullptr;
    // Size 0 means "to the end": with 1024 bytes and offset 1000 it becomes 24. Comparing with the
    // remaining size also avoids an overflow of offset + size.
    if (size == 0)
        size = m_Desc.size - offset;
    if (size > m_Desc.size - offset)
        return nullptr;
    m_WriteOffset = offset;
    if (GetGraphicsCaps().gles.hasMapBufferRange)
    {
        // Where ranges can be mapped, only the dynamic and stream usages may be written this way.
        if (m_Desc.usage != 1 && m_Desc.usage != 2)
            return nullptr;
        if (void* mapped = MapForWrite(offset, size))
        {
            m_MappedThroughGL = true;
            return mapped;
        }
    }
    // The CPU copy has the full size of the buffer, so the same offset is valid in both.
    if (m_Shadow.size() < m_Desc.size)
        m_Shadow.resize(m_Desc.size);
    return m_Shadow.data() + offset;
}

// Returns the number of bytes accepted, which is cut to what fits behind the write's offset.
size_t BufferGLES::EndWrite(size_t bytesWritten)
{
    // A write that never began (refused) sends nothing.
    if (!m_MappedThroughGL && m_Shadow.size() < m_Desc.size)
        return 0;
    if (bytesWritten > m_Desc.size - m_WriteOffset)
        bytesWritten = m_Desc.size - m_WriteOffset;
    if (m_MappedThroughGL)
    {
        m_MappedThroughGL = false;
        // The 0 is right for any write offset, since the mapped range itself began at
        // m_WriteOffset.
        if (bytesWritten > 0)
            m_Pool.Flush(*m_Data, 0, bytesWritten);
        m_Pool.Unmap(*m_Data);
        return bytesWritten;
    }
    // An exchange by EnsureDataBuffer shows as a changed pointer.
    const DataBufferGLES* before = m_Data;
    EnsureDataBuffer(m_Desc.size);
    // A fresh buffer (the old one still in flight) takes the whole copy, not just the written part.
    if (m_Data != before || !m_Data->allocated)
        m_Pool.Upload(*m_Data, 0, m_Desc.size, m_Shadow.data());
    else
        m_Pool.Upload(*m_Data, m_WriteOffset, bytesWritten, m_Shadow.data() + m_WriteOffset);
    // A static buffer is written once: its CPU copy is not kept beside the GL storage.
    if (m_Desc.usage == 0)
        std::vector<uint8_t>().swap(m_Shadow);
    return bytesWritten;
}

void BufferGLES::MarkUsed()
{
    if (m_Data)
        m_Pool.MarkUsed(*m_Data);
}

// Name and size form the key together, so two blocks of the same name but different sizes are
// separate entries. The position in m_Keys is also the index into m_Entries.
int32_t ConstantBufferSetGLES::Find(int32_t name, int32_t size) const
{
    const uint64_t key = Key(name, size);
    for (size_t i = 0; i < m_Keys.size(); ++i)
        if (m_Keys[i] == key)
            return static_cast<int32_t>(i);
    return -1;
}

// Finds or creates the entry and returns its index. Non-null data must hold size bytes, and null
// leaves an existing copy unchanged or a new one zeroed.
int32_t ConstantBufferSetGLES::Update(int32_t name, int32_t size, const void* data)
{
    if (size <= 0)
        return -1;
    const int32_t found = Find(name, size);
    if (found >= 0)
    {
        Entry& entry = m_Entries[static_cast<size_t>(found)];
        if (data)
        {
            memcpy(entry.shadow.data(), data, entry.shadow.size());
            entry.dirty = true;
        }
        return found;
    }
    Entry& entry = m_Entries.emplace_back();
    entry.shadow.assign(static_cast<size_t>(size), 0);
    if (data)
        memcpy(entry.shadow.data(), data, entry.shadow.size());
    // Usage 8 is the one for constant buffers. The pooled buffer may be larger than the block.
    entry.buffer = DataBufferPoolGLES::Get(m_Api).Acquire(static_cast<uint64_t>(size), 8, false);
    m_Keys.push_back(Key(name, size));
    return static_cast<int32_t>(m_Keys.size() - 1);
}

// A negative point changes nothing, but the index is still returned, so the call can also serve as
// a lookup.
int32_t ConstantBufferSetGLES::SetBindPoint(int32_t name, int32_t size, int32_t point)
{
    const int32_t index = Find(name, size);
    if (index >= 0 && point >= 0)
        m_Entries[static_cast<size_t>(index)].bindPoint = static_cast<int16_t>(point);
    return index;
}

void ConstantBufferSetGLES::ResetBindPoints()
{
    // -1 means unbound: UploadAndBind doesn't bind such an entry and MarkUsed passes over it.
    for (Entry& entry : m_Entries)
        entry.bindPoint = -1;
}

void ConstantBufferSetGLES::SetData(int32_t index, int32_t offset, const void* source, int32_t length)
{
    if (index < 0 || index >= Count() || offset < 0 || length <= 0 || !source)
        return;
    Entry& entry = m_Entries[static_cast<size_t>(index)];
    if (static_cast<size_t>(offset) + static_cast<size_t>(length) > entry.shadow.size())
        return;
    uint8_t* at = entry.shadow.data() + offset;
    // Writing equal values leaves the entry as it is, which saves an upload.
    if (memcmp(at, source, static_cast<size_t>(length)) == 0)
        return;
    memcpy(at, source, static_cast<size_t>(length));
    entry.dirty = true;
}

// Marks the entry as changed in advance, because writes through the pointer can't be seen. They
// must be finished before the next upload, and a later write needs a new call.
uint8_t* ConstantBufferSetGLES::BeginWrite(int32_t index)
{
    if (index < 0 || index >= Count())
        return nullptr;
    Entry& entry = m_Entries[static_cast<size_t>(index)];
    entry.dirty = true;
    return entry.shadow.data();
}

// Links a block to the two blocks that replace it for the left and right eye. All three must have
// the same size, and an eye whose block isn't found uses the target itself.
void ConstantBufferSetGLES::SetEyeVariants(int32_t leftName, int32_t rightName, int32_t targetName, int32_t size)
{
    const int32_t left = Find(leftName, size), right = Find(rightName, size), target = Find(targetName, size);
    if (target < 0)
        return;
    Entry& entry = m_Entries[static_cast<size_t>(target)];
    entry.left = left >= 0 ? &m_Entries[static_cast<size_t>(left)] : nullptr;
    entry.right = right >= 0 ? &m_Entries[static_cast<size_t>(right)] : nullptr;
}

void ConstantBufferSetGLES::Upload(Entry& entry)
{
    if (!entry.dirty)
        return;
    // A buffer the GPU may still read is handed back, never rewritten.
    DataBufferPoolGLES& pool = DataBufferPoolGLES::Get(m_Api);
    if (!entry.buffer || pool.IsInFlight(*entry.buffer))
    {
        pool.Release(entry.buffer);
        entry.buffer = pool.Acquire(entry.shadow.size(), 8, false);
    }
    // Sends the whole copy even for a small change, because an exchanged buffer holds none of the
    // earlier values.
    pool.Upload(*entry.buffer, 0, entry.shadow.size(), entry.shadow.data());
    entry.dirty = false;
}

// Eye 0 is left and 1 is right. Any other value means no eye, and each entry then uses its own
// data.
void ConstantBufferSetGLES::UploadAndBind(int32_t eye, bool stereoOnly)
{
    if (!GetGraphicsCaps().gles.hasUniformBuffers)
        return;
    for (Entry& entry : m_Entries)
    {
        Entry* used = &entry;
        if (eye == 0 || eye == 1)
        {
            // Equal links, usually both null, mean that the block doesn't differ between the eyes,
            // so a stereo-only pass can leave it out.
            if (stereoOnly && entry.left == entry.right)
                continue;
            Entry* backing = eye == 0 ? entry.left : entry.right;
            if (backing)
                used = backing;
        }
        // Has to come before the name is read, since the upload may exchange the buffer or give it
        // its first name. The point bound is the entry's own, even when the data comes from an
        // eye's block.
        Upload(*used);
        if (entry.bindPoint >= 0 && used->buffer)
            m_Api.BindUniformBuffer(entry.bindPoint, used->buffer->name);
    }
}

// Marks both eyes' buffers along with the entry's own, since either of them may have been bound at
// its point.
void ConstantBufferSetGLES::MarkUsed()
{
    for (Entry& entry : m_Entries)
        if (entry.bindPoint >= 0)
            for (Entry* used : {&entry, entry.left, entry.right})
                if (used && used->buffer)
                    used->buffer->pool->MarkUsed(*used->buffer);
}

// Drops the names without deleting them in GL, for when the context that owned them is gone. With
// name 0, DeleteGLBuffer ignores the buffer and can't hit an unrelated one. The CPU copies remain,
// and marking them dirty sends them all again.
void ConstantBufferSetGLES::ForgetGLObjects()
{
    for (Entry& entry : m_Entries)
    {
        if (entry.buffer)
        {
            entry.buffer->name = 0;
            entry.buffer->allocated = false;
        }
        entry.dirty = true;
    }
}

// Hands each buffer back to the pool it came from. Entries and keys are emptied together because
// they share their indices, and indices given out earlier are no longer valid.
void ConstantBufferSetGLES::Clear()
{
    for (Entry& entry : m_Entries)
        if (entry.buffer)
            entry.buffer->pool->Release(entry.buffer);
    m_Entries.clear();
    m_Keys.clear();
}
