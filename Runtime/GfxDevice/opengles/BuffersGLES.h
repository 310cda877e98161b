#pragma once
// GL buffers: storage recycled through a pool with one free list per usage kind and per-frame GPU fences,
// so a buffer the GPU may still read is never written: a writer whose buffer is in flight hands it back
// and takes another. The device's vertex and index buffers sit on top.
//
// Threads: the thread that owns the GL context.
#include <cstdint>
#include <deque>
#include <list>
#include <utility>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"

class DataBufferPoolGLES;
struct ConstantBuffer;
struct BufferParameter;

constexpr int32_t kDataBufferUsageCount = 11;
// The device's shared atomic-counter storage, pooled apart from compute buffers and their counters.
constexpr int32_t kDataBufferUsageCounterStorage = 10;
// Kind bits of a device buffer beyond vertex and index: any of these makes a compute buffer; the append and
// counter kinds among them carry a hidden 32-bit counter.
constexpr int32_t kGfxBufferComputeKindBits = 0x7C;
constexpr int32_t kGfxBufferCounterKindBits = 0x30;

struct alignas(16) DataBufferGLES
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

    // The pool of a device's GL API: the process's one, made on the first buffer request. A device alive
    // beside the first (tests make them) gets a pool of its own: pooled buffers and frame fences belong to
    // one context's state cache.
    static DataBufferPoolGLES& Get(GLApi& api);
    // Null until the first request.
    static DataBufferPoolGLES* Find(const GLApi& api);
    // Every pooled buffer, then the pool itself (device teardown).
    static void Destroy(const GLApi& api);
    bool IsProcessPool() const;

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
    // Maps a range (storage made first when there is none); null when GL refuses.
    void* Map(DataBufferGLES& buffer, uint64_t offset, uint64_t length, GLbitfield access);
    // Flushes part of a range mapped with GL_MAP_FLUSH_EXPLICIT_BIT, where GL has mapped ranges.
    void Flush(DataBufferGLES& buffer, uint64_t offset, uint64_t length);
    void Unmap(DataBufferGLES& buffer);
    // GPU-side copy into destination (storage made first when there is none); stamps its write.
    void CopyFrom(DataBufferGLES& destination, const DataBufferGLES& source, uint64_t sourceOffset, uint64_t destinationOffset, uint64_t size);
    void MarkUsed(DataBufferGLES& buffer) { buffer.useFrame = m_CurrentFrame; }
    // Zeroes a range through a mapping that invalidates it (storage made first when there is none).
    void ZeroRange(DataBufferGLES& buffer, uint64_t offset, uint64_t length);
    GLBufferSlot SlotOf(const DataBufferGLES& buffer) const;

private:
    DataBufferGLES* Create(uint64_t size, int32_t usage);
    void Destroy(DataBufferGLES* buffer);
    void Allocate(DataBufferGLES& buffer, uint64_t size, const void* data);

    // A kind's free buffers ordered by size, equal sizes in the order they came back: a sorted array keeps
    // each list at three words and takes no node allocation per release.
    using FreeList = std::vector<std::pair<uint64_t, DataBufferGLES*>>;
    static void InsertFree(FreeList& free, DataBufferGLES* buffer);

    GLApi& m_Api;
    uint32_t m_CurrentFrame = 4;
    uint32_t m_LastCompletedFrame = 0;
    std::vector<DataBufferGLES*> m_InFlight;
    FreeList m_Free[kDataBufferUsageCount];
    std::list<std::pair<GLsync, uint32_t>> m_Fences; // oldest first
};

// Back to the pool it came from (nothing for null).
inline void ReleaseToPool(DataBufferGLES* buffer)
{
    if (buffer)
        buffer->pool->Release(buffer);
}

// The device's uniform buffers, each named by a property name and a size: a CPU shadow written by the
// program's values and the device's matrices, uploaded only when it changed and bound at its point before a
// draw. A buffer may be backed, for each eye, by two others (the stereo aliases).
class ConstantBufferSetGLES
{
public:
    explicit ConstantBufferSetGLES(GLApi& api) : m_Api(api) {}
    ~ConstantBufferSetGLES() { Clear(); }
    ConstantBufferSetGLES(const ConstantBufferSetGLES&) = delete;
    ConstantBufferSetGLES& operator=(const ConstantBufferSetGLES&) = delete;

    // The buffer's index, made (zero-filled, or from data) when new; data given replaces the shadow.
    int32_t Update(int32_t name, int32_t size, const void* data);
    int32_t Find(int32_t name, int32_t size) const;
    // Binds the buffer at point (0 or more) from the next commit on; its index, or -1 when unknown.
    int32_t SetBindPoint(int32_t name, int32_t size, int32_t point);
    void ResetBindPoints();
    // Writes bytes at offset of a buffer's shadow; marks it changed only when the bytes differ. Writes
    // outside the buffer are ignored.
    void SetData(int32_t index, int32_t offset, const void* source, int32_t length);
    // The shadow to write directly, marked changed (null for an unknown index).
    uint8_t* BeginWrite(int32_t index);
    // Eye 0 and eye 1 read the left and right buffers in place of the target.
    void SetEyeVariants(int32_t leftName, int32_t rightName, int32_t targetName, int32_t size);
    // Uploads the changed buffers and binds every bound one; eye 0 or 1 reads the eye's backing, 2 the
    // buffers themselves. With stereoOnly, buffers without distinct eye backings are left alone.
    void UploadAndBind(int32_t eye, bool stereoOnly);
    void MarkUsed();
    void Clear();
    // After a lost context: the GL buffers are gone, the shadows stay and are uploaded afresh.
    void ForgetGLObjects();

    int32_t Count() const { return static_cast<int32_t>(m_Entries.size()); }
    bool IsDirty(int32_t index) const { return index >= 0 && index < Count() && m_Entries[static_cast<size_t>(index)].dirty; }
    int32_t GetBindPoint(int32_t index) const { return index >= 0 && index < Count() ? m_Entries[static_cast<size_t>(index)].bindPoint : -1; }
    const uint8_t* GetShadow(int32_t index) const { return index >= 0 && index < Count() ? m_Entries[static_cast<size_t>(index)].shadow.data() : nullptr; }
    DataBufferGLES* GetBuffer(int32_t index) const { return index >= 0 && index < Count() ? m_Entries[static_cast<size_t>(index)].buffer : nullptr; }

private:
    struct Entry
    {
        Entry* left = nullptr;
        Entry* right = nullptr;
        std::vector<uint8_t> shadow;
        DataBufferGLES* buffer = nullptr;
        int16_t bindPoint = -1;
        bool dirty = true;
    };
    // Name and size side by side: no two buffers share a key.
    static uint64_t Key(int32_t name, int32_t size) { return (static_cast<uint64_t>(static_cast<uint32_t>(name)) << 32) | static_cast<uint32_t>(size); }
    void Upload(Entry& entry);

    GLApi& m_Api;
    std::deque<Entry> m_Entries; // elements never move: the eye backings point at them
    std::vector<uint64_t> m_Keys;
};

// Where the value records of uniform blocks go: the device's buffer for each block of the program.
class ConstantBufferTargetGLES
{
public:
    // Forgets the bindings of the last program.
    virtual void ResetConstantBufferBindings() = 0;
    // Binds the device's buffer for the block at the block's binding; a handle for the writes (-1: the
    // block's values are dropped).
    virtual int32_t BindConstantBuffer(const ConstantBuffer& block) = 0;
    // Bytes at an offset of the buffer; a write that changes nothing costs no upload.
    virtual void WriteConstants(int32_t handle, int32_t offset, const void* bytes, size_t length) = 0;
    // A program's buffer parameter gets the compute buffer of the handle (with its counter, if any).
    virtual void BindProgramBuffer(uint32_t handle, const BufferParameter& parameter) = 0;

protected:
    ~ConstantBufferTargetGLES() = default;
};

// After a buffer update: drivers that ask for it get the target unbound again.
void UnbindAfterUpdate(GLApi& api, GLBufferSlot slot);

// Deletes a GL buffer, first unbinding it wherever the cache holds it; the name becomes kGLNoName.
void DeleteGLBuffer(GLApi& api, GLuint& name);

// The device's vertex, index or compute buffer.
class BufferGLES : public GfxBuffer
{
public:
    BufferGLES(DataBufferPoolGLES& pool, const GfxBufferDesc& desc, const void* initialData);
    ~BufferGLES() override;

    // Replaces the whole contents; an in-flight buffer is exchanged for a fresh one first.
    void Update(const void* data);
    // A write of size bytes at offset (size 0: to the end). Where GL maps ranges only dynamic and streamed
    // buffers take writes, through a mapping; without mapped ranges every buffer writes a CPU copy sent at
    // the end of the write.
    void* BeginWrite(size_t offset, size_t size);
    // The bytes the write sent (bytesWritten, cut at the buffer's end).
    size_t EndWrite(size_t bytesWritten);
    // The GL buffer a draw reads; the draw marks it used in this frame.
    DataBufferGLES* GetDataBuffer() { return m_Data; }
    // The 4-byte counter of append and counter kinds (null for the others).
    DataBufferGLES* GetCounterBuffer() { return m_Counter; }
    bool IsCompute() const { return (m_Desc.target & kGfxBufferComputeKindBits) != 0; }
    void MarkUsed();

private:
    void EnsureDataBuffer(uint64_t size) { EnsureDataBuffer(m_Data, size, m_Usage); }
    void EnsureDataBuffer(DataBufferGLES*& slot, uint64_t size, int32_t usage);
    void* MapForWrite(size_t offset, size_t size);

    DataBufferPoolGLES& m_Pool;
    DataBufferGLES* m_Data = nullptr;
    DataBufferGLES* m_Counter = nullptr;
    int32_t m_Usage;
    std::vector<uint8_t> m_Shadow;
    size_t m_WriteOffset = 0;
    bool m_MappedThroughGL = false;
};
