#pragma once
// The lock of an allocator's bookkeeping: held for a few dozen instructions, never taken again by its holder,
// so it needs neither recursion nor an owner. One compare-and-swap takes it; an unlock with nobody asleep is a
// plain release store, since a second locked instruction on every allocation and free was the costliest part
// of the pair. A waiter spins briefly and then sleeps on the lock word.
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
        // A waiter that marks the word between this load and the store below is not woken; it sleeps with a
        // time limit, so the miss costs it at most that limit, never its wake-up.
        if (__builtin_expect(m_State.load(std::memory_order_relaxed) == kLocked, 1))
            m_State.store(kUnlocked, std::memory_order_release);
        else
            UnlockAndWake();
    }

private:
    enum : int { kUnlocked = 0, kLocked = 1, kLockedWithWaiters = 2 };
    void LockContended();
    void UnlockAndWake();

    std::atomic<int> m_State {kUnlocked};
};
