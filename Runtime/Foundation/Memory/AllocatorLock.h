#pragma once
// The lock of an allocator's bookkeeping: held for a few dozen instructions, never taken again by its holder,
// so it needs neither recursion nor an owner. One compare-and-swap to take it and one exchange to give it
// back; a waiter spins briefly and then sleeps on the lock word.
#include <atomic>

class AllocatorLock
{
public:
    AllocatorLock() = default;
    AllocatorLock(const AllocatorLock&) = delete;
    AllocatorLock& operator=(const AllocatorLock&) = delete;

    void Lock()
    {
        int expected = kUnlocked;
        if (!m_State.compare_exchange_strong(expected, kLocked, std::memory_order_acquire, std::memory_order_relaxed))
            LockContended();
    }
    void Unlock()
    {
        if (m_State.exchange(kUnlocked, std::memory_order_release) == kLockedWithWaiters)
            WakeOne();
    }

private:
    enum : int { kUnlocked = 0, kLocked = 1, kLockedWithWaiters = 2 };
    void LockContended();
    void WakeOne();

    std::atomic<int> m_State {kUnlocked};
};
