#include "Runtime/Foundation/Threads/ThreadedStreamBuffer.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Threads/Semaphore.h"
#include "Runtime/Foundation/Threads/Thread.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace
{
// A side that publishes and then looks for a sleeping peer needs its store ordered before its load, and so
// does the peer that raises its flag and then looks for data. Publishing is the hot path and sleeping the
// rare one, so the sleeper pays for both: it makes every thread of the process pass a full barrier (one
// system call), and the publisher needs none of its own, only that the compiler keeps the order. Where the
// system offers no such call, the publisher takes a fence.
bool ProcessBarrierAvailable()
{
#if defined(__linux__) && defined(SYS_membarrier)
    static const bool s_Available = syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    return s_Available;
#else
    return false;
#endif
}

// The kernel registers a process with a single thread at once; with more it first waits for a grace period,
// tens of milliseconds on a busy machine, which the first ring, made in the engine's start, used to wait
// for. Static initialisers run before any thread of the program exists.
const bool s_RegisteredAtLoad = ProcessBarrierAvailable();

inline void FullFence()
{
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer does not model fences; a locked operation orders the same way on this hardware.
    static std::atomic<int32_t> s_FenceWord {0};
    s_FenceWord.fetch_add(0, std::memory_order_seq_cst);
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

inline void PublisherBarrier(bool fence)
{
    if (fence)
        FullFence();
    else
        std::atomic_signal_fence(std::memory_order_seq_cst);
}

void SleeperBarrier(bool publisherFences)
{
#if defined(__linux__) && defined(SYS_membarrier)
    // Registered before any ring could use it (at load, or at the first ring), so the call cannot be refused.
    if (!publisherFences && syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
        return;
#endif
    (void)publisherFences;
    FullFence();
}

// A prefetch for writing takes the line from the other processor at once; the plain one (all that x86
// processors without the write form allow) takes a shared copy, which still starts the transfer early.
#if defined(__x86_64__) || defined(__i386__)
void PrefetchLinesForWriting(const char* line, const char* end)
{
    for (; line < end; line += 64)
        __asm__ volatile("prefetchw %0" : : "m"(*line));
}

bool WritePrefetchAvailable()
{
    static const bool s_Available = [] {
        unsigned a, b, c, d;
        return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & bit_PRFCHW) != 0;
    }();
    return s_Available;
}
#endif

void PrefetchLines(const char* line, const char* end)
{
#if defined(__x86_64__) || defined(__i386__)
    if (WritePrefetchAvailable())
    {
        PrefetchLinesForWriting(line, end);
        return;
    }
#endif
    for (; line < end; line += 64)
        __builtin_prefetch(line, 1, 3);
}

// Hands the flag back from 1 to 0 and, when this side won it, wakes the side that set it.
void WakeIfWaiting(std::atomic<int32_t>& waiting, Semaphore* semaphore)
{
    if (waiting.load(std::memory_order_relaxed) == 0 || semaphore == nullptr)
        return;
    int32_t expected = 1;
    if (waiting.compare_exchange_strong(expected, 0))
        semaphore->Signal();
}

// Blocks one side until `ready` holds. Setting the flag and re-checking closes the gap in which the other
// side could publish without seeing the flag; when the re-check succeeds but the other side already took
// the flag, its signal is on the way and is consumed so that the semaphore stays balanced.
template<class Ready>
void BlockUntil(Ready ready, std::atomic<int32_t>& ownFlag, Semaphore* ownSemaphore, std::atomic<int32_t>& otherFlag,
    Semaphore* otherSemaphore, ThreadedStreamBuffer::BlockingCallback callback, bool publisherFences)
{
    ownFlag.store(1);
    SleeperBarrier(publisherFences);
    if (ready())
    {
        int32_t expected = 1;
        if (ownFlag.compare_exchange_strong(expected, 0))
            return;
        ownSemaphore->WaitForSignal();
        return;
    }
    WakeIfWaiting(otherFlag, otherSemaphore);
    if (callback != nullptr)
        callback(true);
    ownSemaphore->WaitForSignal();
    if (callback != nullptr)
        callback(false);
}
} // namespace

ThreadedStreamBuffer::ThreadedStreamBuffer()
{
    ResetFields();
}

ThreadedStreamBuffer::ThreadedStreamBuffer(Mode mode, uint32_t size, MemoryLabel label)
{
    ResetFields();
    Create(mode, size, label);
}

ThreadedStreamBuffer::ThreadedStreamBuffer(const void* data, uint32_t size)
{
    ResetFields();
    CreateReadOnly(data, size);
}

ThreadedStreamBuffer::~ThreadedStreamBuffer()
{
    Release();
}

void ThreadedStreamBuffer::ResetFields()
{
    m_Mode = kModeReadOnly;
    m_Buffer = nullptr;
    m_Label = kMemThread;
    m_WriterSemaphore = nullptr;
    m_ReaderSemaphore = nullptr;
    m_WriterBlockingCallback = nullptr;
    m_ReaderBlockingCallback = nullptr;
    m_ReaderIdleCallback = nullptr;
    m_PublisherFence = false;
    m_ReaderConsumed.store(0);
    m_WriterCommitted.store(0);
    m_Reader.buffer = nullptr;
    m_Reader.position = m_Reader.end = m_Reader.size = m_Reader.base = 0;
    m_Reader.writerWaiting.store(0);
    m_Writer.buffer = nullptr;
    m_Writer.position = m_Writer.end = m_Writer.size = m_Writer.base = 0;
    m_Writer.readerWaiting.store(0);
    m_Writer.cutTotal = 0;
    m_Writer.prefetched = 0;
}

void ThreadedStreamBuffer::Release()
{
    if (m_Buffer != nullptr)
        FreeWithLabel(m_Buffer, m_Label);
    OrvixDelete(m_WriterSemaphore, kMemThread);
    OrvixDelete(m_ReaderSemaphore, kMemThread);
    m_Buffer = nullptr;
    m_WriterSemaphore = m_ReaderSemaphore = nullptr;
}

bool ThreadedStreamBuffer::Create(Mode mode, uint32_t size, MemoryLabel label)
{
    if (mode != kModeThreaded && mode != kModeGrowable)
    {
        ErrorStringFormat("A stream buffer cannot be created in mode %d; use the read-only form for existing bytes.", static_cast<int>(mode));
        return false;
    }
    if (size >= kMaxSize || (mode == kModeThreaded && size == 0))
    {
        ErrorStringFormat("A stream buffer of %u bytes cannot be created.", size);
        return false;
    }
    const BlockingCallback writerCallback = m_WriterBlockingCallback;
    const BlockingCallback readerCallback = m_ReaderBlockingCallback;
    const IdleCallback idleCallback = m_ReaderIdleCallback;
    Release();
    ResetFields();
    m_WriterBlockingCallback = writerCallback;
    m_ReaderBlockingCallback = readerCallback;
    m_ReaderIdleCallback = idleCallback;
    m_Label = label;
    if (size != 0)
    {
        m_Buffer = static_cast<char*>(AllocateWithLabel(size, 64, label, kAllocateOptionNone, __FILE__, __LINE__));
        if (m_Buffer == nullptr)
            return false;
    }
    if (mode == kModeThreaded)
    {
        m_PublisherFence = !ProcessBarrierAvailable();
        m_WriterSemaphore = OrvixNew<Semaphore>(kMemThread);
        m_ReaderSemaphore = OrvixNew<Semaphore>(kMemThread);
        if (m_WriterSemaphore == nullptr || m_ReaderSemaphore == nullptr)
        {
            Release();
            return false;
        }
    }
    m_Mode = mode;
    m_Reader.buffer = m_Writer.buffer = m_Buffer;
    m_Reader.size = m_Writer.size = size;
    m_Writer.end = size;
    return true;
}

void ThreadedStreamBuffer::CreateReadOnly(const void* data, uint32_t size)
{
    Release();
    ResetFields();
    m_Mode = kModeReadOnly;
    m_Reader.buffer = static_cast<char*>(const_cast<void*>(data));
    m_Reader.size = m_Reader.end = size;
    m_WriterCommitted.store(size);
}

bool ThreadedStreamBuffer::CheckRequest(uint32_t position, uint32_t size, uint32_t& end) const
{
    const uint64_t last = uint64_t{position} + size;
    if (size >= kMaxSize || last >= kMaxSize)
    {
        ErrorStringFormat("A stream buffer item of %u bytes is too large.", size);
        return false;
    }
    end = static_cast<uint32_t>(last);
    return true;
}

void* ThreadedStreamBuffer::WriteOverflow(uint32_t position, uint32_t size)
{
    uint32_t end;
    if (!CheckRequest(position, size, end) || !HandleWriteOverflow(position, end))
        return nullptr;
    m_Writer.position = end;
    return m_Writer.buffer + position;
}

const void* ThreadedStreamBuffer::ReadOverflow(uint32_t position, uint32_t size)
{
    uint32_t end;
    if (!CheckRequest(position, size, end) || !HandleReadOverflow(position, end))
        return nullptr;
    m_Reader.position = end;
    return m_Reader.buffer + position;
}

inline uint32_t ThreadedStreamBuffer::WriteLimit() const
{
    // How far into this lap the reader has freed: its total less the lap base, plus one ring. A reader that
    // has read everything before the cut has nothing left in the previous lap, though its total stays
    // short of this lap's base by the skipped bytes until it wraps itself; without this an item longer
    // than the part of the ring before the cut would wait forever.
    uint32_t consumed = m_ReaderConsumed.load(std::memory_order_acquire);
    if (static_cast<int32_t>(consumed - m_Writer.cutTotal) >= 0 && static_cast<int32_t>(consumed - m_Writer.base) < 0)
        consumed = m_Writer.base;
    const int64_t free = int64_t{static_cast<int32_t>(consumed - m_Writer.base)} + m_Writer.size;
    return static_cast<uint32_t>(std::clamp<int64_t>(free, 0, m_Writer.size));
}

inline uint32_t ThreadedStreamBuffer::ReadLimit() const
{
    const int64_t available = static_cast<int32_t>(m_WriterCommitted.load(std::memory_order_acquire) - m_Reader.base);
    return static_cast<uint32_t>(std::clamp<int64_t>(available, 0, m_Reader.size));
}

bool ThreadedStreamBuffer::HandleWriteOverflow(uint32_t& position, uint32_t& end)
{
    if (m_Mode == kModeGrowable)
    {
        const uint64_t grown = std::max<uint64_t>({end, kMinGrowSize, uint64_t{m_Writer.size} * 2});
        const uint32_t newSize = static_cast<uint32_t>(std::min<uint64_t>(grown, kMaxSize - 1));
        if (newSize < end)
        {
            ErrorStringFormat("A growable stream buffer cannot grow to %u bytes.", end);
            return false;
        }
        char* grownBuffer = static_cast<char*>(ReallocateWithLabel(m_Buffer, newSize, 64, m_Label, kAllocateOptionNone, __FILE__, __LINE__));
        if (grownBuffer == nullptr)
            return false;
        m_Buffer = m_Writer.buffer = m_Reader.buffer = grownBuffer;
        m_Writer.size = m_Writer.end = m_Reader.size = newSize;
        return true;
    }
    if (m_Mode != kModeThreaded)
    {
        ErrorString("A read-only stream buffer cannot be written.");
        return false;
    }
    const uint32_t size = end - position;
    if (size > m_Writer.size)
    {
        ErrorStringFormat("A stream buffer item of %u bytes does not fit into a ring of %u bytes; stream it in chunks.", size, m_Writer.size);
        return false;
    }
    // The reader frees room only by reading, and it reads only what was submitted.
    if (GetUnsubmittedSize() != 0)
        WriteSubmitData();
    if (end > m_Writer.size)
    {
        // The rest of this lap is skipped; the position moves with the base so that a commit made while
        // waiting still publishes a true total.
        m_Writer.cutTotal = m_Writer.base + m_Writer.position;
        m_Writer.base += m_Writer.size;
        position = 0;
        end = size;
        m_Writer.position = 0;
        m_Writer.prefetched = 0;
    }
    uint32_t checks = 0;
    while (true)
    {
        const uint32_t limit = WriteLimit();
        if (limit >= end)
        {
            m_Writer.end = limit;
            return true;
        }
        if (++checks < kSpinChecks)
        {
            ThreadYieldProcessor();
            continue;
        }
        checks = 0;
        BlockUntil([&] { return WriteLimit() >= end; }, m_Reader.writerWaiting, m_WriterSemaphore, m_Writer.readerWaiting,
            m_ReaderSemaphore, m_WriterBlockingCallback, m_PublisherFence);
    }
}

bool ThreadedStreamBuffer::HandleReadOverflow(uint32_t& position, uint32_t& end)
{
    const uint32_t size = end - position;
    if (m_Mode != kModeThreaded)
    {
        // Everything readable is there already (a view, or a buffer its own thread wrote).
        const uint32_t limit = ReadLimit();
        if (limit >= end)
        {
            m_Reader.end = limit;
            return true;
        }
        ErrorStringFormat("Reading %u bytes at offset %u passes the end of the stream buffer's %u bytes.", size, position, ReadLimit());
        return false;
    }
    if (size > m_Reader.size)
    {
        ErrorStringFormat("A stream buffer item of %u bytes does not fit into a ring of %u bytes; stream it in chunks.", size, m_Reader.size);
        return false;
    }
    if (end > m_Reader.size)
    {
        m_Reader.base += m_Reader.size;
        position = 0;
        end = size;
        m_Reader.position = 0;
    }
    uint32_t checks = 0;
    while (true)
    {
        const uint32_t limit = ReadLimit();
        if (limit >= end)
        {
            m_Reader.end = limit;
            return true;
        }
        if (++checks < kSpinChecks)
        {
            if (m_ReaderIdleCallback != nullptr && m_ReaderIdleCallback())
                checks = 0;
            else
                ThreadYieldProcessor();
            continue;
        }
        checks = 0;
        BlockUntil([&] { return ReadLimit() >= end; }, m_Writer.readerWaiting, m_ReaderSemaphore, m_Reader.writerWaiting,
            m_WriterSemaphore, m_ReaderBlockingCallback, m_PublisherFence);
    }
}

// Release stores: a full fence here would wait for every store of the items written since the last
// submit, whose lines the other side's core usually holds.
void ThreadedStreamBuffer::WriteSubmitData()
{
    m_WriterCommitted.store(m_Writer.base + m_Writer.position, std::memory_order_release);
    PublisherBarrier(m_PublisherFence);
    WakeIfWaiting(m_Writer.readerWaiting, m_ReaderSemaphore);
    if (m_Mode == kModeThreaded)
        PrefetchForWrite();
}

// The lines a ring's writer writes next were last read by the reader's processor, so each first store to
// one waits for the line to come back, and the stores behind it wait in order. Asking for the lines ahead
// at each submit overlaps those transfers. Only room the reader has freed is asked for: a line it still
// reads would be taken from it.
void ThreadedStreamBuffer::PrefetchForWrite()
{
    const uint32_t line = std::max(m_Writer.prefetched, m_Writer.position & ~63u);
    const uint32_t to = std::min(m_Writer.position + kWritePrefetch, m_Writer.end) & ~63u;
    if (line >= to)
        return;
    PrefetchLines(m_Writer.buffer + line, m_Writer.buffer + to);
    m_Writer.prefetched = to;
}

void ThreadedStreamBuffer::ReadReleaseData()
{
    m_ReaderConsumed.store(m_Reader.base + m_Reader.position, std::memory_order_release);
    PublisherBarrier(m_PublisherFence);
    WakeIfWaiting(m_Reader.writerWaiting, m_WriterSemaphore);
}

namespace
{
bool CheckStreamingArguments(uint32_t alignment, uint32_t chunkSize)
{
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || chunkSize == 0)
    {
        ErrorStringFormat("Streaming data needs a power-of-two alignment and a chunk size (got %u and %u).", alignment, chunkSize);
        return false;
    }
    return true;
}
} // namespace

// A chunk starts at the alignment only when that is more than the stream's own 4, and takes its length
// rounded up to a multiple of the alignment (at least 4).
bool ThreadedStreamBuffer::WriteStreamingData(const void* data, uint32_t size, uint32_t alignment, uint32_t chunkSize)
{
    if (!CheckStreamingArguments(alignment, chunkSize) || !WriteValueType<uint32_t>(size, 4))
        return false;
    // Publish what came before: a chunk waits for the reader to free room, which it cannot do while the
    // bytes ahead of the chunk are still hidden from it.
    WriteSubmitData();
    const uint32_t placement = alignment >= 5 ? alignment : 1;
    const uint32_t granule = std::max(alignment, 4u);
    const char* source = static_cast<const char*>(data);
    for (uint32_t offset = 0; offset < size;)
    {
        const uint32_t length = std::min(chunkSize, size - offset);
        const uint32_t occupied = AlignUp(length, granule);
        char* destination = static_cast<char*>(GetWriteDataPointer(occupied, placement));
        if (destination == nullptr)
            return false;
        memcpy(destination, source + offset, length);
        memset(destination + length, 0, occupied - length);
        WriteSubmitData();
        offset += length;
    }
    WriteSubmitData();
    return true;
}

bool ThreadedStreamBuffer::ReadStreamingData(void* destination, uint32_t size, uint32_t alignment, uint32_t chunkSize)
{
    if (!CheckStreamingArguments(alignment, chunkSize))
        return false;
    const void* sizeWord = GetReadDataPointer(4, 4);
    if (sizeWord == nullptr)
        return false;
    uint32_t stored;
    memcpy(&stored, sizeWord, 4);
    ReadReleaseData(); // the mirror of the writer's publish: a chunk may need the room the word held
    if (stored != size)
        ErrorStringFormat("Streamed data of %u bytes was read as %u bytes.", stored, size);
    const uint32_t placement = alignment >= 5 ? alignment : 1;
    const uint32_t granule = std::max(alignment, 4u);
    char* target = static_cast<char*>(destination);
    for (uint32_t offset = 0; offset < size;)
    {
        const uint32_t length = std::min(chunkSize, size - offset);
        const void* source = GetReadDataPointer(AlignUp(length, granule), placement);
        if (source == nullptr)
            return false;
        if (target != nullptr)
            memcpy(target + offset, source, length);
        ReadReleaseData();
        offset += length;
    }
    ReadReleaseData();
    return true;
}

void ThreadedStreamBuffer::ResetGrowable()
{
    if (m_Mode != kModeGrowable)
    {
        ErrorString("Only a growable stream buffer can be emptied.");
        return;
    }
    m_Writer.position = 0;
    m_WriterCommitted.store(0);
    m_Reader.position = m_Reader.end = 0;
    m_ReaderConsumed.store(0);
}

bool ThreadedStreamBufferCreate(ThreadedStreamBuffer& buffer, int32_t mode, uint32_t size, MemoryLabel label)
{
    return buffer.Create(static_cast<ThreadedStreamBuffer::Mode>(mode), size, label);
}

bool ThreadedStreamBufferWriteStreamingData(ThreadedStreamBuffer& buffer, const void* data, uint32_t size, uint32_t alignment, uint32_t chunkSize)
{
    return buffer.WriteStreamingData(data, size, alignment, chunkSize);
}

bool ThreadedStreamBufferReadStreamingData(ThreadedStreamBuffer& buffer, void* destination, uint32_t size, uint32_t alignment, uint32_t chunkSize)
{
    return buffer.ReadStreamingData(destination, size, alignment, chunkSize);
}
