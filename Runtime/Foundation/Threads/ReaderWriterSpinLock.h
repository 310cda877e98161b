#pragma once
// A 64-bit lock word shared by readers and held alone by a writer: 0 free, n > 0 readers, kWriterMark one
// writer. Every user (readers, SpinLockAcquire, the texture identifier map, the name registries) goes
// through this one definition, so that a reader and a writer can never disagree on the writer's mark.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Threads/Thread.h"

class ReaderWriterSpinLock
{
public:
    static constexpr int64_t kWriterMark = -15; // 0xFFFFFFFFFFFFFFF1 as the 64-bit word

    void ReadLock()
    {
        int64_t expected = 0;
        while (!m_Word.compare_exchange_weak(expected, expected + 1, std::memory_order_acquire, std::memory_order_relaxed))
        {
            // Any negative value is a writer: wait for it, then start again from a free word.
            if (expected < 0)
            {
                ThreadYieldProcessor();
                expected = 0;
            }
        }
    }
    void ReadUnlock() { m_Word.fetch_sub(1, std::memory_order_release); }

    void WriteLock()
    {
        int64_t expected = 0;
        while (!m_Word.compare_exchange_weak(expected, kWriterMark, std::memory_order_acquire, std::memory_order_relaxed))
        {
            ThreadYieldProcessor();
            expected = 0;
        }
    }
    void WriteUnlock() { m_Word.store(0, std::memory_order_release); }

    int64_t GetWord() const { return m_Word.load(std::memory_order_relaxed); }

    class AutoReadLock
    {
    public:
        explicit AutoReadLock(ReaderWriterSpinLock& lock) : m_Lock(lock) { m_Lock.ReadLock(); }
        ~AutoReadLock() { m_Lock.ReadUnlock(); }
        AutoReadLock(const AutoReadLock&) = delete;
        AutoReadLock& operator=(const AutoReadLock&) = delete;

    private:
        ReaderWriterSpinLock& m_Lock;
    };
    // SpinLockAcquire: the scoped writer.
    class AutoWriteLock
    {
    public:
        explicit AutoWriteLock(ReaderWriterSpinLock& lock) : m_Lock(lock) { m_Lock.WriteLock(); }
        ~AutoWriteLock() { m_Lock.WriteUnlock(); }
        AutoWriteLock(const AutoWriteLock&) = delete;
        AutoWriteLock& operator=(const AutoWriteLock&) = delete;

    private:
        ReaderWriterSpinLock& m_Lock;
    };

private:
    std::atomic<int64_t> m_Word{0};
};
typedef ReaderWriterSpinLock::AutoWriteLock SpinLockAcquire;
