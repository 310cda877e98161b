/*
 * Lets many threads read or one thread write by counting them in one atomic word, with two
 * semaphores used only for sleeping. A thread that cannot enter counts itself in the word first,
 * then sleeps. The releasing thread hands the lock over through those counts, so a woken thread
 * owns it without checking again.
 */
#pragma once
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Threads/Semaphore.h"

// Read-write lock of the global file system and the asset-bundle registry: one 64-bit word, bits 0-20
// active readers, 21-41 waiting readers, 42-63 writers. Writers are preferred: readers arriving while a
// writer is active or waiting are held back. Not recursive.
class FileSystemReadWriteLock
{
public:
    void ReadLock()
    {
        uint64_t old = m_Word.load();
        uint64_t next;
        do
        {
            next = Writers(old) == 0 ? old + kActiveOne : old + kWaitingOne;
        } while (!m_Word.compare_exchange_weak(old, next));
        // A successful exchange leaves old as the value it replaced, so this test agrees with the
        // branch taken in the loop.
        if (Writers(old) != 0)
            m_ReaderSemaphore.WaitForSignal();
    }

    void ReadUnlock()
    {
        uint64_t old = m_Word.fetch_sub(kActiveOne);
        if (Active(old) == 1 && Writers(old) != 0)
            m_WriterSemaphore.Signal();
    }

    void WriteLock()
    {
        uint64_t old = m_Word.fetch_add(kWriterOne);
        if (Active(old) != 0 || Writers(old) != 0)
            m_WriterSemaphore.WaitForSignal();
    }

    void WriteUnlock()
    {
        uint64_t old = m_Word.load();
        uint64_t next;
        uint64_t waiting;
        do
        {
            // Waiting readers become active in the same exchange, ahead of queued writers, so
            // writers cannot starve them. With 2 writers and 3 waiting readers, next holds 1
            // writer and 3 active readers, and the last of those to unlock wakes the writer.
            next = old - kWriterOne;
            waiting = Waiting(next);
            if (waiting != 0)
                next = (next & ~kWaitingMask) + waiting * kActiveOne;
        } while (!m_Word.compare_exchange_weak(old, next));
        if (Active(next) > 0 && waiting != 0)
            m_ReaderSemaphore.Signal(static_cast<int32_t>(waiting));
        else if (Writers(next) > 0)
            m_WriterSemaphore.Signal();
    }

private:
    static constexpr uint64_t kActiveOne = 1;
    static constexpr uint64_t kWaitingOne = uint64_t(1) << 21;
    static constexpr uint64_t kWriterOne = uint64_t(1) << 42;
    static constexpr uint64_t kFieldMask = (uint64_t(1) << 21) - 1;
    static constexpr uint64_t kWaitingMask = kFieldMask << 21;
    static uint64_t Active(uint64_t w) { return w & kFieldMask; }
    static uint64_t Waiting(uint64_t w) { return (w >> 21) & kFieldMask; }
    static uint64_t Writers(uint64_t w) { return w >> 42; }

    std::atomic<uint64_t> m_Word{0};
    Semaphore m_ReaderSemaphore;
    Semaphore m_WriterSemaphore;
};
