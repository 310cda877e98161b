#pragma once
// A lock that costs one atomic add when nobody else holds it: the count says how many threads hold or
// wait for it, and only a thread that finds it taken sleeps on the semaphore.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Threads/Semaphore.h"

class SimpleLock
{
public:
    SimpleLock() = default;
    SimpleLock(const SimpleLock&) = delete;
    SimpleLock& operator=(const SimpleLock&) = delete;

    void Lock()
    {
        if (m_Count.fetch_add(1, std::memory_order_acq_rel) > 0)
            m_Semaphore.WaitForSignal();
    }
    // Wakes one waiter when any was counted besides this holder.
    void Unlock()
    {
        if (m_Count.fetch_sub(1, std::memory_order_acq_rel) > 1)
            m_Semaphore.Signal();
    }
    int32_t GetCount() const { return m_Count.load(std::memory_order_relaxed); }

    class AutoLock
    {
    public:
        explicit AutoLock(SimpleLock& lock) : m_Lock(lock) { m_Lock.Lock(); }
        ~AutoLock() { m_Lock.Unlock(); }
        AutoLock(const AutoLock&) = delete;
        AutoLock& operator=(const AutoLock&) = delete;

    private:
        SimpleLock& m_Lock;
    };

private:
    std::atomic<int32_t> m_Count{0};
    Semaphore m_Semaphore;
};
