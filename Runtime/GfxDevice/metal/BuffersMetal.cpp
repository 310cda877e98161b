/*
 * Hands out GPU-visible memory for the CPU to write, and builds device buffers on top of it. A
 * pool serves bytes from its current chunk; when that chunk is full or belongs to another frame it
 * joins the back of a queue, and a chunk from the front or a new buffer takes its place. Writing a
 * dynamic buffer goes through BeginWrite, which may move it to a fresh region of its pool, and
 * then CloseWrite, which stamps the region. Frame stamps, compared with the last completed frame
 * in the shared context, decide on reuse, relocation and trimming.
 */
#include "Runtime/GfxDevice/metal/BuffersMetal.h"

#include <algorithm>
#include <cstdio>

#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/Platform/PlatformTime.h"

MetalScratchBuffer::MetalScratchBuffer(MetalScratchContext& context, uint32_t kind, uint32_t minimumChunkSize, uint32_t maximumQueued, uint32_t minimumKept)
    : m_Context(context), m_Kind(kind), m_MinimumChunkSize(minimumChunkSize), m_MaximumQueued(maximumQueued), m_MinimumKept(minimumKept),
      m_WindowStart(GetTimeSinceStartup())
{
    // With nothing to free yet, this only sets m_LowestFree to the queue maximum, the starting
    // value for the first trim.
    ReleaseAll();
}

MetalScratchBuffer::~MetalScratchBuffer() { ReleaseAll(); }

void MetalScratchBuffer::FreeChunk(ScratchChunk* chunk) { OrvixDelete(chunk, kMemGfxDevice); }

void MetalScratchBuffer::NewBuffer(ScratchChunk& chunk, uint32_t size)
{
    // The old buffer goes; command buffers that still use it keep it alive.
    uint32_t length = m_MinimumChunkSize;
    if (size > length)
    {
        // Sizes above the minimum round up to a power of two: with a minimum of 65536, a request
        // for 70000 gets 131072. The 64-bit counter lets sizes above 2^31 reach 2^32, which is
        // then clamped; in 32 bits it would wrap to 0 and the loop would not end.
        uint64_t power = 1;
        while (power < size)
            power <<= 1;
        length = static_cast<uint32_t>(std::min<uint64_t>(power, 0xFFFFFFFFu));
    }
    chunk.buffer = m_Context.device ? m_Context.device->newBufferWithLength(length, 0) : host::Strong<host::MTLBuffer>();
    chunk.kind = m_Kind;
    // Without a buffer the length is 0, so any request of at least one byte fails the fit test in
    // Allocate and returns null.
    chunk.length = chunk.buffer ? static_cast<uint32_t>(chunk.buffer->length()) : 0;
    chunk.contents = chunk.buffer ? static_cast<uint8_t*>(chunk.buffer->contents()) : nullptr;
    if (chunk.buffer)
    {
        char label[48];
        snprintf(label, sizeof(label), "ScratchBuffer%u_%i", m_Kind, ++m_Serial);
        chunk.buffer->label = label;
    }
}

void MetalScratchBuffer::TakeChunk(uint32_t size)
{
    // The outgoing chunk is counted in the queue length below, so even a pool with a maximum of 1
    // has a record to renew.
    if (m_Current)
        m_Queue.push_back(m_Current);
    m_Current = nullptr;
    const size_t queued = m_Queue.size();
    ScratchChunk* popped = nullptr;
    // Reuse waits until the queue holds the frames' worth of chunks the statistics ask for.
    if ((m_TargetQueueLength == 0 || queued >= m_TargetQueueLength) && !m_Queue.empty() && !m_Context.InFlight(*m_Queue.front()))
    {
        // Chunks are queued in the order they were stamped, so testing the front is enough: if it
        // is in flight, the later ones are too.
        popped = m_Queue.front();
        m_Queue.pop_front();
        popped->writeOffset = 0;
        if (popped->length >= size)
            m_Current = popped;
    }
    if (!m_Current)
    {
        // The length was read before the pop, so a chunk just taken out still counts. This keeps
        // the queue from growing past m_MaximumQueued, with the current chunk on top.
        if (queued < m_MaximumQueued)
        {
            // A free chunk that was too small keeps its record and gets a buffer of the size needed.
            ScratchChunk* chunk = popped ? popped : OrvixNew<ScratchChunk>(kMemGfxDevice);
            NewBuffer(*chunk, size);
            m_Current = chunk;
        }
        else
        {
            // The queue is full: the oldest record is renewed whatever its stamp.
            ScratchChunk* chunk = popped;
            if (!chunk)
            {
                // Needs a non-empty queue, which holds as long as the maximum is at least 1. The
                // record gets a new buffer, so memory the GPU may be reading is not overwritten.
                chunk = m_Queue.front();
                m_Queue.pop_front();
            }
            NewBuffer(*chunk, size);
            m_Current = chunk;
        }
    }
    m_Current->writeOffset = 0;
    m_Current->frameStamp = m_Context.frameNumber.load(std::memory_order_acquire);
    ++m_ChunksTaken;
}

uint8_t* MetalScratchBuffer::Allocate(uint32_t size, BufferRegion* out, uint32_t alignment)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const int32_t frame = m_Context.frameNumber.load(std::memory_order_acquire);
    // Rounds up by division, so the alignment need not be a power of two: offset 10 with alignment
    // 16 becomes 16, and with alignment 12 becomes 12. The 64-bit offset keeps the additions here
    // and in the fit tests from wrapping.
    auto aligned = [&](uint64_t offset) { return alignment > 1 ? (offset + alignment - 1) / alignment * alignment : offset; };
    uint64_t offset = aligned(m_Current ? m_Current->writeOffset : 0);
    // A chunk serves one frame: the first allocation of a frame always moves on.
    if (!m_Current || m_Current->frameStamp != frame || offset + size > m_Current->length)
    {
        TakeChunk(size);
        offset = aligned(m_Current->writeOffset);
    }
    // Still too small only if the device gave no buffer or a shorter one, since TakeChunk
    // otherwise provides at least size bytes at offset 0.
    if (offset + size > m_Current->length)
        return nullptr;
    if (out)
    {
        out->buffer = m_Current->buffer;
        out->contents = m_Current->contents;
        out->offset = static_cast<uint32_t>(offset);
        out->size = size;
        out->frameStamp = frame;
    }
    m_Current->writeOffset = static_cast<uint32_t>(offset + size);
    return m_Current->contents + offset;
}

void MetalScratchBuffer::NewFrame()
{
    const int32_t frame = m_Context.frameNumber.load(std::memory_order_acquire);
    // Further calls in the same frame do nothing, so BeginWrite can call this before each
    // relocation.
    if (m_LastFrameSeen == frame)
        return;
    m_LastFrameSeen = frame;
    const double now = GetTimeSinceStartup();
    // Counts restart every ten seconds so that the average follows recent load; the old average
    // and target stay until the next frame that took chunks.
    if (now - m_WindowStart >= 10.0)
    {
        m_WindowStart = now;
        m_FramesCounted = m_ChunksCounted = 0;
    }
    // Idle frames are left out, so they do not pull the average down. Frames taking 2, 2 and 4
    // chunks average 8 / 3 = 2 in integer division, for a target of 6.
    if (m_ChunksTaken != 0)
    {
        ++m_FramesCounted;
        m_ChunksCounted += m_ChunksTaken;
        m_AverageChunks = m_ChunksCounted / m_FramesCounted;
        m_ChunksTaken = 0;
        m_TargetQueueLength = 3 * m_AverageChunks;
    }
    if (++m_StepsSinceTrim < 60)
        return;
    uint32_t free = 0;
    for (const ScratchChunk* chunk : m_Queue)
        free += m_Context.InFlight(*chunk) ? 0 : 1;
    // The free count is taken only on this 60th step, and the starting value caps it at the queue
    // maximum.
    m_LowestFree = std::min(m_LowestFree, free);
    if (m_LowestFree >= 2)
    {
        // A third of the surplus at a time, never below the chunks kept nor the target.
        const uint32_t most = std::max(1u, (m_LowestFree - 1) / 3);
        uint32_t released = 0;
        std::lock_guard<std::mutex> lock(m_Lock);
        for (auto it = m_Queue.begin(); it != m_Queue.end();)
        {
            // Tested again after each erase, because the queue shrinks as the loop runs. With 4
            // kept and a target of 6, trimming stops at 6.
            if (m_Queue.size() <= m_MinimumKept || (m_TargetQueueLength != 0 && m_Queue.size() <= m_TargetQueueLength))
                break;
            if (!m_Context.InFlight(**it) && released < most)
            {
                FreeChunk(*it);
                it = m_Queue.erase(it);
                ++released;
            }
            else
                ++it;
        }
    }
    m_LowestFree = m_MaximumQueued;
    m_StepsSinceTrim = 0;
}

void MetalScratchBuffer::ReleaseAll()
{
    for (ScratchChunk* chunk : m_Queue)
        FreeChunk(chunk);
    m_Queue.clear();
    if (m_Current)
    {
        // Ownership of a current chunk still in flight passes to the context's retired list, and
        // FreeRetiredChunks deletes it later.
        if (m_Context.InFlight(*m_Current))
        {
            std::lock_guard<std::mutex> lock(m_Context.retiredLock);
            m_Context.retired.push_back(m_Current);
        }
        else
            FreeChunk(m_Current);
    }
    m_Current = nullptr;
    m_LowestFree = m_MaximumQueued;
    m_StepsSinceTrim = 0;
}

void FreeRetiredChunks(MetalScratchContext& context, bool force)
{
    if (!force && context.frameNumber.load(std::memory_order_acquire) % 10 != 0)
        return;
    std::lock_guard<std::mutex> lock(context.retiredLock);
    // Different pools append here, so stamps need not be in order and the whole list is walked
    // instead of stopping at the first chunk in flight.
    for (auto it = context.retired.begin(); it != context.retired.end();)
        if (force || !context.InFlight(**it))
        {
            OrvixDelete(*it, kMemGfxDevice);
            it = context.retired.erase(it);
        }
        else
            ++it;
}

BufferMetal::BufferMetal(MetalScratchContext& context, const GfxBufferDesc& desc, const void* initialData, bool wrapsOnly, uint32_t computeId, bool hasCounter)
    : GfxBuffer(desc), m_Context(context), m_OwnsStorage(!wrapsOnly)
{
    // Must come before the fields below are set, because Release puts the data offset back to 0.
    Release();
    uint32_t size = desc.size;
    if (size == 0)
    {
        ConsolePrint("Metal: buffer with 0 size was requested\n");
        size = 1;
    }
    const bool compute = desc.target == kGfxBufferCompute;
    m_HasCounter = compute && hasCounter;
    // Compute buffers that own storage are dynamic whatever their usage.
    m_Dynamic = m_OwnsStorage && (desc.usage != 0 || compute);
    if (compute)
    {
        // The counter word comes first.
        m_DataOffset = 4;
        // A 256-byte request becomes 260. Near the 32-bit limit the sum saturates instead of
        // wrapping to a tiny allocation.
        size = size > UINT32_MAX - 4 ? UINT32_MAX : size + 4;
    }
    m_AllocationSize = size;
    if (!m_OwnsStorage)
        return;
    // The minimum chunk size equals the allocation size, so a chunk holds exactly one copy of the
    // buffer without rounding, and each relocation takes another chunk.
    m_Pool = OrvixNew<MetalScratchBuffer>(kMemGfxDevice, m_Context, compute ? 4u : 1u, size, m_Dynamic ? 16u : 1u, m_Dynamic ? 4u : 1u);
    // A dynamic buffer with initial data gets its region from BeginWrite below. A static one needs
    // it now, since BeginWrite does not allocate for static buffers.
    if (!initialData || !m_Dynamic)
        m_Pool->Allocate(size, &region, 1);
    // The caller's data holds the requested size (nothing for a zero-size request); a compute buffer's
    // goes after the counter word, so zeroing the counter keeps it.
    if (initialData && desc.size != 0)
    {
        if (uint8_t* destination = BeginWrite(m_DataOffset, desc.size))
            memcpy(destination, initialData, desc.size);
        CloseWrite();
    }
    if (compute)
    {
        char label[32];
        snprintf(label, sizeof(label), "Compute_%d", static_cast<int32_t>(computeId));
        SetLabel(label);
        if (region.buffer)
            memset(region.contents + region.offset, 0, initialData ? m_DataOffset : region.size);
        // Identifier 0 names no compute buffer: such a buffer stays out of the registry.
        if (computeId != 0)
        {
            m_ComputeId = computeId;
            // A later buffer with the same identifier replaces the earlier entry.
            m_Context.computeBuffers[computeId] = this;
            m_Registered = true;
        }
    }
}

BufferMetal::BufferMetal(MetalScratchContext& context, const BufferRegion& wrapped)
    : GfxBuffer(GfxBufferDesc{wrapped.size, kGfxBufferVertex, 0, 0}), m_Context(context), m_OwnsStorage(false)
{
    Release();
    // Shares the buffer reference and copies the offsets. With no pool, the allocation size is
    // read from the region, and Update does nothing.
    region = wrapped;
}

BufferMetal::~BufferMetal() { Release(); }

void BufferMetal::Release()
{
    region = BufferRegion();
    m_PendingOffset = m_PendingSize = -1;
    m_Relocated = false;
    m_DataCommandBuffer.reset();
    m_CounterCommandBuffer.reset();
    m_DataOffset = 0;
    // The pool's chunks that the GPU may still read go to the device's retired list.
    if (m_Pool)
        OrvixDelete(m_Pool, kMemGfxDevice);
    m_Pool = nullptr;
    if (m_Registered)
    {
        auto it = m_Context.computeBuffers.find(m_ComputeId);
        // The entry may by now belong to a newer buffer with the same identifier, which must stay
        // registered.
        if (it != m_Context.computeBuffers.end() && it->second == this)
            m_Context.computeBuffers.erase(it);
        m_Registered = false;
    }
}

void BufferMetal::RecordGpuUse(host::MTLCommandBuffer* commandBuffer, bool writable)
{
    // Stamping the region makes the next write to a dynamic buffer relocate until a later frame
    // has completed.
    region.frameStamp = m_Context.frameNumber.load(std::memory_order_acquire);
    m_DataCommandBuffer = host::Strong<host::MTLCommandBuffer>(commandBuffer);
    if (writable && m_HasCounter)
        m_CounterCommandBuffer = host::Strong<host::MTLCommandBuffer>(commandBuffer);
    if (writable)
        m_GpuWritePending = true;
}

void BufferMetal::DropCommandBuffers(bool data, bool counter)
{
    if (data)
        m_DataCommandBuffer.reset();
    if (counter)
        m_CounterCommandBuffer.reset();
}

void BufferMetal::WaitForCommandBuffer(host::MTLCommandBuffer* commandBuffer, GfxDeviceMetal& device)
{
    if (commandBuffer && commandBuffer->status() < host::MTLCommandBufferStatusCommitted)
    {
        // Cleared before the commit, because this commit covers the pending write; left set, the
        // last block would commit a second time.
        m_GpuWritePending = false;
        device.CommitAndRenewCommandBuffer();
    }
    // Waits only for committed or scheduled work; a command buffer that completed or failed has a
    // higher status and is passed over.
    if (commandBuffer && commandBuffer->status() <= host::MTLCommandBufferStatusScheduled)
        commandBuffer->waitUntilCompleted();
    if (m_GpuWritePending)
    {
        device.EndCurrentPass(true);
        device.CommitCommandBuffer(2);
        device.EnsureCommandBuffer();
        m_GpuWritePending = false;
    }
}

void BufferMetal::SetLabel(const char* name)
{
    // The name is kept as well as applied, so that BeginWrite can put it on each buffer it
    // relocates to.
    m_Label = name ? name : "";
    if (region.buffer)
        region.buffer->label = m_Label;
}

uint8_t* BufferMetal::BeginWrite(uint32_t offset, uint32_t size)
{
    const uint32_t total = GetAllocationSize();
    if (size == 0)
        size = offset < total ? total - offset : 0;
    // Subtracting after the first test avoids overflow in offset + size. With 260 bytes, offset
    // 200 and size 100, 100 exceeds the 60 left and the result is null.
    if (offset > total || size > total - offset)
        return nullptr;
    // A region stamped 5 is written in place only once the last completed frame is 6 or more, the
    // same rule as InFlight. Nothing here waits for the GPU.
    if (m_Dynamic && (!region.buffer || m_Context.lastCompletedFrame.load(std::memory_order_acquire) <= region.frameStamp))
    {
        m_Pool->NewFrame();
        BufferRegion fresh;
        if (!m_Pool->Allocate(total, &fresh, 1))
            return nullptr;
        // A partial write keeps the rest of the contents.
        if (region.buffer)
            memcpy(fresh.contents + fresh.offset, region.contents + region.offset, std::min(region.size, fresh.size));
        // Replaced only after the allocation succeeded, so a failure leaves the old region and its
        // contents in place.
        region = fresh;
        m_Relocated = true;
        if (!m_Label.empty())
            region.buffer->label = m_Label;
    }
    if (!region.buffer)
        return nullptr;
    // Held in 64 bits so that every 32-bit offset, 0 included, differs from the -1 that means no
    // open write.
    m_PendingOffset = offset;
    m_PendingSize = size;
    return region.contents + region.offset + offset;
}

void BufferMetal::CloseWrite()
{
    // Counts the write as a use in this frame, so a second write to a dynamic buffer in the same
    // frame moves to another region.
    region.frameStamp = m_Context.frameNumber.load(std::memory_order_acquire);
    m_PendingOffset = m_PendingSize = -1;
    m_Relocated = false;
}

void BufferMetal::EndWrite() { CloseWrite(); }

void BufferMetal::Update(const void* data, uint32_t size)
{
    if (!data || !m_Pool)
        return;
    // The full size includes the counter word of a compute buffer, and copying starts at byte 0,
    // so the data passed in must cover that word too.
    if (size == 0)
        size = m_AllocationSize;
    if (uint8_t* destination = BeginWrite(0, size))
        memcpy(destination, data, size);
    CloseWrite();
}
