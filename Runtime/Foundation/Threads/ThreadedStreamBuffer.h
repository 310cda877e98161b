#pragma once
// A byte stream with one writer and one reader. In ring mode the two run on different threads and share
// only the two running totals and the two waiting flags; in growable mode one thread records into a buffer
// that grows; a read-only view reads bytes that already exist.
//
// Items are placed at their alignment (a power of two). In a ring, an item that does not fit before the
// end of the buffer starts again at offset 0; the reader, reading the same sequence of sizes and
// alignments, skips the same bytes. Written items become visible to the reader at WriteSubmitData; read
// space returns to the writer at ReadReleaseData. A ring writer that has to wait for room submits what it
// wrote first, so the reader can always free it; a reader that waits without releasing what it read
// waits forever: release regularly.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "Runtime/Foundation/Memory/MemoryManager.h"

class Semaphore;

class ThreadedStreamBuffer
{
public:
    enum Mode : int32_t
    {
        kModeThreaded = 0, // ring between a writer thread and a reader thread
        kModeReadOnly = 1, // view over a caller's bytes
        kModeGrowable = 2, // one thread; the writer grows the buffer instead of waiting
    };
    enum : uint32_t
    {
        kSpinChecks = 10000,      // checks a side makes before it blocks
        kMinGrowSize = 4096,
        kMaxSize = 0x80000000u,   // totals are 32-bit and compared by difference
        kDefaultStreamChunk = 4096,
        kWritePrefetch = 2048,    // bytes past the write position a ring's writer asks for at each submit
    };
    typedef void (*BlockingCallback)(bool blocking); // true just before a side blocks, false once it wakes
    typedef bool (*IdleCallback)();                  // polled by a spinning reader; true restarts its count

    ThreadedStreamBuffer();
    ThreadedStreamBuffer(Mode mode, uint32_t size, MemoryLabel label);
    ThreadedStreamBuffer(const void* data, uint32_t size); // read-only view; the bytes stay the caller's
    virtual ~ThreadedStreamBuffer();
    ThreadedStreamBuffer(const ThreadedStreamBuffer&) = delete;
    ThreadedStreamBuffer& operator=(const ThreadedStreamBuffer&) = delete;

    // (Re)creates the stream empty: ring or growable mode; a ring needs a size. False (reported) on bad
    // arguments or when memory runs out. The callbacks are kept.
    bool Create(Mode mode, uint32_t size, MemoryLabel label);
    void CreateReadOnly(const void* data, uint32_t size);

    // Writer side. Null (reported) when the item can never fit or memory runs out.
    void* GetWriteDataPointer(uint32_t size, uint32_t alignment)
    {
        const uint32_t position = AlignedPosition(m_Writer.position, alignment);
        if (position > m_Writer.end || size > m_Writer.end - position)
            return WriteOverflow(position, size);
        m_Writer.position = position + size;
        return m_Writer.buffer + position;
    }
    template<class T>
    bool WriteValueType(const T& value, uint32_t alignment = alignof(T))
    {
        void* p = GetWriteDataPointer(sizeof(T), alignment);
        if (p == nullptr)
            return false;
        memcpy(p, &value, sizeof(T)); // the stream may place T below its natural alignment
        return true;
    }
    void WriteSubmitData();
    // Bytes written since the last submit (writer side).
    uint32_t GetUnsubmittedSize() const { return m_Writer.base + m_Writer.position - m_WriterCommitted.load(std::memory_order_relaxed); }
    // A block of any size, in chunks each committed at once, so that a ring passes blocks larger than itself.
    bool WriteStreamingData(const void* data, uint32_t size, uint32_t alignment = 4, uint32_t chunkSize = kDefaultStreamChunk);

    // Reader side. Null (reported) when the data can never arrive.
    const void* GetReadDataPointer(uint32_t size, uint32_t alignment)
    {
        const uint32_t position = AlignedPosition(m_Reader.position, alignment);
        if (position > m_Reader.end || size > m_Reader.end - position)
            return ReadOverflow(position, size);
        m_Reader.position = position + size;
        return m_Reader.buffer + position;
    }
    template<class T>
    T ReadValueType(uint32_t alignment = alignof(T))
    {
        const void* p = GetReadDataPointer(sizeof(T), alignment);
        T value = T();
        if (p != nullptr)
            memcpy(&value, p, sizeof(T));
        return value;
    }
    void ReadReleaseData();
    // Mirrors WriteStreamingData with the same size, alignment and chunk size; a null destination skips.
    bool ReadStreamingData(void* destination, uint32_t size, uint32_t alignment = 4, uint32_t chunkSize = kDefaultStreamChunk);

    int32_t GetMode() const { return m_Mode; }
    uint32_t GetCurrentSize() const { return m_Mode == kModeGrowable ? m_Writer.position : m_Writer.size; }
    uint32_t GetAllocatedSize() const { return m_Writer.size; }
    uint32_t GetHalfSize() const { return m_Writer.size / 2; } // the largest chunk writers put into a ring
    const void* GetReadBufferPointer() const { return m_Reader.buffer; }
    void ResetGrowable(); // empties a growable buffer, keeping its storage

    void SetWriterBlockingCallback(BlockingCallback callback) { m_WriterBlockingCallback = callback; }
    void SetReaderBlockingCallback(BlockingCallback callback) { m_ReaderBlockingCallback = callback; }
    // Test seam: no engine reader polls while it spins; the stream's tests do.
    void SetReaderIdleCallback(IdleCallback callback) { m_ReaderIdleCallback = callback; }

    static uint32_t AlignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }
    // AlignUp for a side's position. Each item's position hangs on the last one's, read back from memory (the
    // caller's stores through the item may alias it); a position that is aligned already, as nearly every one
    // is, keeps the rounding's arithmetic off that chain and leaves only the add of the item's size.
    static uint32_t AlignedPosition(uint32_t position, uint32_t alignment)
    {
        if ((position & (alignment - 1)) == 0) [[likely]]
            return position;
        uint32_t aligned = AlignUp(position, alignment);
#if defined(__GNUC__)
        // A branch, not a select: a select would wait for the rounding too.
        __asm__("" : "+r"(aligned));
#endif
        return aligned;
    }

protected:
    virtual void ResetFields();
    // Given an item at (position, end) past the known limit: wrap, wait or grow, then answer whether the
    // item may be used at the (possibly moved) position.
    virtual bool HandleReadOverflow(uint32_t& position, uint32_t& end);
    virtual bool HandleWriteOverflow(uint32_t& position, uint32_t& end);

    void Release();
    // The slow halves of the two reserves, out of line so that the inline halves keep the position in a
    // register: a reference to it would cost a store per item, and a ring's writer is bound by its stores.
    void* WriteOverflow(uint32_t position, uint32_t size);
    const void* ReadOverflow(uint32_t position, uint32_t size);
    void PrefetchForWrite();
    bool CheckRequest(uint32_t position, uint32_t size, uint32_t& end) const;
    uint32_t WriteLimit() const;
    uint32_t ReadLimit() const;

    struct alignas(64) ReaderState
    {
        char* buffer;
        uint32_t position;
        uint32_t end;
        uint32_t size;
        uint32_t base;
        std::atomic<int32_t> writerWaiting;
    };
    struct alignas(64) WriterState
    {
        char* buffer;
        uint32_t position;
        uint32_t end;
        uint32_t size;
        uint32_t base;
        std::atomic<int32_t> readerWaiting;
        uint32_t cutTotal; // where the last lap was cut: once the reader is past it, the skipped rest is free
        uint32_t prefetched; // offset in this lap up to which lines were asked for
    };

    int32_t m_Mode;
    char* m_Buffer; // owned; null for a view
    MemoryLabel m_Label;
    Semaphore* m_WriterSemaphore;
    Semaphore* m_ReaderSemaphore;
    BlockingCallback m_WriterBlockingCallback;
    BlockingCallback m_ReaderBlockingCallback;
    IdleCallback m_ReaderIdleCallback;
    bool m_PublisherFence; // a ring where the system cannot fence both threads for the side that sleeps
    // A processor may fetch a missed line together with its neighbour in the same 128 bytes, so a line one
    // side writes next to one the other side writes makes them trade both. Each shared line therefore has
    // an unused line on either side: whichever pair the allocation starts it in, its neighbour is idle.
    struct alignas(64) SpareLine
    {
        char bytes[64];
    };
    SpareLine m_SpareBeforeConsumed;
    alignas(64) std::atomic<uint32_t> m_ReaderConsumed;
    SpareLine m_SpareAfterConsumed;
    alignas(64) std::atomic<uint32_t> m_WriterCommitted;
    SpareLine m_SpareAfterCommitted;
    ReaderState m_Reader;
    SpareLine m_SpareAfterReader;
    WriterState m_Writer;
    SpareLine m_SpareAfterWriter;
};

bool ThreadedStreamBufferCreate(ThreadedStreamBuffer& buffer, int32_t mode, uint32_t size, MemoryLabel label);
bool ThreadedStreamBufferWriteStreamingData(ThreadedStreamBuffer& buffer, const void* data, uint32_t size, uint32_t alignment, uint32_t chunkSize);
bool ThreadedStreamBufferReadStreamingData(ThreadedStreamBuffer& buffer, void* destination, uint32_t size, uint32_t alignment, uint32_t chunkSize);
