#pragma once
// The scratch pool: CPU-written memory in shared-storage chunks, handed out front to back, each chunk
// serving one frame and taken again only once the GPU finished that frame. The device's per-frame
// constants and dynamic geometry come from its device-wide pool; every device buffer has a pool of its own.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "Host/Metal/Metal.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// One pooled buffer. Its stamp is the frame that last took memory from it.
struct ScratchChunk
{
    uint32_t kind = 0;
    host::Strong<host::MTLBuffer> buffer;
    int32_t frameStamp = 0;
    uint32_t writeOffset = 0;
    uint32_t length = 0;
    uint8_t* contents = nullptr;
};

// A piece of a buffer handed out.
struct BufferRegion
{
    host::Strong<host::MTLBuffer> buffer;
    uint8_t* contents = nullptr;
    uint32_t offset = 0;
    uint32_t size = 0;
    int32_t frameStamp = 0;
};

// What pools read of their device: the frame being built, the last frame the GPU completed (set on its
// completion thread, read without a lock: a stale value only delays reuse), and where chunks go whose pool
// dies while the GPU may still read them.
class BufferMetal;
class GfxDeviceMetal;

struct MetalScratchContext
{
    host::MTLDevice* device = nullptr;
    std::atomic<int32_t> frameNumber{0};
    std::atomic<int32_t> lastCompletedFrame{0};
    std::mutex retiredLock;
    std::deque<ScratchChunk*> retired;
    // Compute buffers by identifier; each registers itself while it holds storage.
    std::map<uint32_t, BufferMetal*> computeBuffers;

    bool InFlight(const ScratchChunk& chunk) const { return chunk.frameStamp >= lastCompletedFrame.load(std::memory_order_acquire); }
};

class MetalScratchBuffer
{
public:
    // kind 0 the device-wide pool, 1 a vertex or index buffer's, 4 a compute buffer's (labels only).
    MetalScratchBuffer(MetalScratchContext& context, uint32_t kind, uint32_t minimumChunkSize, uint32_t maximumQueued, uint32_t minimumKept);
    virtual ~MetalScratchBuffer();
    MetalScratchBuffer(const MetalScratchBuffer&) = delete;
    MetalScratchBuffer& operator=(const MetalScratchBuffer&) = delete;

    // Null (nothing written) when no chunk can hold size bytes; alignment 0 or 1 packs.
    uint8_t* Allocate(uint32_t size, BufferRegion* out, uint32_t alignment);
    // Once per frame: the statistics that size the queue, and every 60th step a trim of free chunks.
    void NewFrame();
    void ReleaseAll();

    size_t GetQueueLength() const { return m_Queue.size(); }
    uint32_t GetTargetQueueLength() const { return m_TargetQueueLength; }
    const ScratchChunk* GetCurrentChunk() const { return m_Current; }

private:
    void TakeChunk(uint32_t size);
    void NewBuffer(ScratchChunk& chunk, uint32_t size);
    void FreeChunk(ScratchChunk* chunk);

    MetalScratchContext& m_Context;
    uint32_t m_Kind;
    int32_t m_Serial = -1;
    int32_t m_LastFrameSeen = -1;
    uint32_t m_MinimumChunkSize;
    uint32_t m_MaximumQueued;
    uint32_t m_MinimumKept;
    uint32_t m_TargetQueueLength = 0;
    uint32_t m_FramesCounted = 0;
    uint32_t m_ChunksCounted = 0;
    uint32_t m_ChunksTaken = 0;
    uint32_t m_AverageChunks = 0;
    double m_WindowStart = 0.0;
    uint32_t m_LowestFree = 1;
    uint32_t m_StepsSinceTrim = 0;
    ScratchChunk* m_Current = nullptr;
    std::deque<ScratchChunk*> m_Queue; // oldest first
    std::mutex m_Lock;
};

// Frees the retired chunks the GPU is done with (every one when forced); unforced, only on frame numbers
// that are multiples of 10.
void FreeRetiredChunks(MetalScratchContext& context, bool force);

// A device buffer over a region of its own pool. Static buffers are written in place; a write to a dynamic
// buffer whose region the GPU may still read moves it to a fresh region holding the old contents.
class BufferMetal : public GfxBuffer
{
public:
    // A wrapper (wrapsOnly) owns no pool: it only names a region someone else handed out. Compute buffers
    // keep a 32-bit counter word ahead of their data and are registered under computeId.
    BufferMetal(MetalScratchContext& context, const GfxBufferDesc& desc, const void* initialData, bool wrapsOnly, uint32_t computeId = 0,
        bool hasCounter = false);
    explicit BufferMetal(MetalScratchContext& context, const BufferRegion& wrapped);
    ~BufferMetal() override;
    BufferMetal(const BufferMetal&) = delete;
    BufferMetal& operator=(const BufferMetal&) = delete;

    // size 0: the whole buffer. Closes the write.
    void Update(const void* data, uint32_t size);
    // size 0: from offset to the end. Null when the range does not fit or the pool gave no memory.
    uint8_t* BeginWrite(uint32_t offset, uint32_t size);
    void EndWrite();
    void SetLabel(const char* name);
    void Release();
    // Makes the CPU wait until what the command buffer recorded of this buffer ran on the GPU; a command
    // buffer not yet committed is the device's current one, which is committed first.
    void WaitForCommandBuffer(host::MTLCommandBuffer* commandBuffer, GfxDeviceMetal& device);
    // Compute binding: the command buffer that reads the data (and the counter) and whether it writes.
    void RecordGpuUse(host::MTLCommandBuffer* commandBuffer, bool writable);
    host::MTLCommandBuffer* GetDataCommandBuffer() const { return m_DataCommandBuffer.get(); }
    host::MTLCommandBuffer* GetCounterCommandBuffer() const { return m_CounterCommandBuffer.get(); }
    void DropCommandBuffers(bool data, bool counter);
    bool IsGpuWritePending() const { return m_GpuWritePending; }

    // Every bind for a draw stamps the region, so a later write knows the GPU may read it.
    void MarkUsed(int32_t frame) { region.frameStamp = frame; }
    host::MTLBuffer* GetMTLBuffer() const { return region.buffer.get(); }
    uint32_t GetAllocationSize() const { return m_Pool ? m_AllocationSize : region.size; }
    // Where the data starts (after the counter word of compute buffers) and how many bytes it has.
    uint32_t GetDataOffset() const { return m_DataOffset; }
    size_t GetDataBindOffset() const { return static_cast<size_t>(region.offset) + m_DataOffset; }
    uint32_t GetDataSize() const { return GetAllocationSize() - m_DataOffset; }
    bool HasCounter() const { return m_HasCounter; }
    bool IsDynamic() const { return m_Dynamic; }
    bool IsRelocated() const { return m_Relocated; }
    bool HasOpenWrite() const { return m_PendingOffset != -1; }
    const MetalScratchBuffer* GetPool() const { return m_Pool; }

    BufferRegion region;

private:
    void CloseWrite();

    MetalScratchContext& m_Context;
    MetalScratchBuffer* m_Pool = nullptr;
    int64_t m_PendingOffset = -1;
    int64_t m_PendingSize = -1;
    bool m_Relocated = false;
    std::string m_Label;
    bool m_Dynamic = false;
    bool m_OwnsStorage = true;
    uint32_t m_DataOffset = 0;
    host::Strong<host::MTLCommandBuffer> m_DataCommandBuffer;
    host::Strong<host::MTLCommandBuffer> m_CounterCommandBuffer;
    bool m_GpuWritePending = false;
    bool m_HasCounter = false;
    uint32_t m_AllocationSize = 0;
    uint32_t m_ComputeId = 0;
    bool m_Registered = false;
};
