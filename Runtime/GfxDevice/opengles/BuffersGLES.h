#pragma once
// GL buffers: storage recycled through a pool with one free list per usage kind and per-frame GPU fences,
// so a buffer the GPU may still read is never written: a writer whose buffer is in flight hands it back
// and takes another. The device's vertex and index buffers sit on top.
//
// Threads: the thread that owns the GL context.
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"

class DataBufferPoolGLES;

constexpr int32_t kDataBufferUsageCount = 11;

struct DataBufferGLES
{
    DataBufferPoolGLES* pool;
    GLuint name;
    uint64_t size;
    int32_t usage;
    GLenum glUsage;
    bool allocated;
    bool readOnlyMap;
    uint32_t allocationFrame;
    uint32_t writeFrame;
    uint32_t useFrame;
};

class DataBufferPoolGLES
{
public:
    explicit DataBufferPoolGLES(GLApi& api) : m_Api(api) {}
    ~DataBufferPoolGLES() { ReleaseAll(); }
    DataBufferPoolGLES(const DataBufferPoolGLES&) = delete;
    DataBufferPoolGLES& operator=(const DataBufferPoolGLES&) = delete;

    // A free buffer of the kind at least size bytes and not much larger, or a new one.
    DataBufferGLES* Acquire(uint64_t size, int32_t usage, bool zeroFill);
    // Back to its free list, or to the in-flight list while the GPU may still read it.
    void Release(DataBufferGLES* buffer);
    // End of frame: fences checked, a new one set, buffers that landed go free, old ones trimmed.
    void AdvanceFrame();
    void ReleaseAll();

    bool IsInFlight(const DataBufferGLES& buffer) const { return buffer.useFrame <= m_CurrentFrame && buffer.useFrame > m_LastCompletedFrame; }
    uint32_t GetCurrentFrame() const { return m_CurrentFrame; }
    uint32_t GetLastCompletedFrame() const { return m_LastCompletedFrame; }
    size_t GetFreeCount() const;
    size_t GetInFlightCount() const { return m_InFlight.size(); }

    // Buffer operations.
    void Upload(DataBufferGLES& buffer, uint64_t offset, uint64_t length, const void* data);
    void EnsureSize(DataBufferGLES& buffer, uint64_t size);
    void MarkUsed(DataBufferGLES& buffer) { buffer.useFrame = m_CurrentFrame; }
    GLBufferSlot SlotOf(const DataBufferGLES& buffer) const;

private:
    DataBufferGLES* Create(uint64_t size, int32_t usage);
    void Destroy(DataBufferGLES* buffer);
    void Allocate(DataBufferGLES& buffer, uint64_t size, const void* data);

    GLApi& m_Api;
    uint32_t m_CurrentFrame = 4;
    uint32_t m_LastCompletedFrame = 0;
    std::vector<DataBufferGLES*> m_InFlight;
    std::multimap<uint64_t, DataBufferGLES*> m_Free[kDataBufferUsageCount];
    std::deque<std::pair<GLsync, uint32_t>> m_Fences;
};

// Deletes a GL buffer, first unbinding it wherever the cache holds it; the name becomes kGLNoName.
void DeleteGLBuffer(GLApi& api, GLuint& name);

// The device's vertex or index buffer.
class BufferGLES : public GfxBuffer
{
public:
    BufferGLES(DataBufferPoolGLES& pool, const GfxBufferDesc& desc, const void* initialData);
    ~BufferGLES() override;

    // Replaces the whole contents; an in-flight buffer is exchanged for a fresh one first.
    void Update(const void* data);
    // A write of size bytes at offset into the CPU copy, sent at the end of the write.
    void* BeginWrite(size_t offset, size_t size);
    void EndWrite(size_t bytesWritten);
    // The GL buffer a draw reads; the draw marks it used in this frame.
    DataBufferGLES* GetDataBuffer() { return m_Data; }
    void MarkUsed();

private:
    void EnsureDataBuffer();

    DataBufferPoolGLES& m_Pool;
    DataBufferGLES* m_Data = nullptr;
    int32_t m_Usage;
    std::vector<uint8_t> m_Shadow;
    size_t m_WriteOffset = 0;
};
