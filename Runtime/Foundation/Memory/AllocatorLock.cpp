#include "Runtime/Foundation/Memory/AllocatorLock.h"

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Runtime/Foundation/Threads/Thread.h"

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free, "the lock word is a futex word");

static int* FutexWord(std::atomic<int>& state) { return reinterpret_cast<int*>(&state); }

void AllocatorLock::LockContended()
{
    // The holder is usually done within a few hundred cycles. Each look at the lock word takes its line
    // from the holder, who must then fetch it back to write beside it, so the looks grow further apart.
    int delay = 1;
    for (int spent = 0; spent < 256; spent += delay)
    {
        for (int i = 0; i < delay; ++i)
            ThreadYieldProcessor();
        int expected = kUnlocked;
        if (m_State.load(std::memory_order_relaxed) == kUnlocked &&
            m_State.compare_exchange_weak(expected, kLocked, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        if (delay < 64)
            delay *= 2;
    }
    // From here on the word says someone waits, so that the unlock wakes a sleeper. The unlock's plain store
    // can miss a mark made just before it; the time limit bounds what such a miss costs.
    const timespec limit {0, 1000000};
    while (m_State.exchange(kLockedWithWaiters, std::memory_order_acquire) != kUnlocked)
        syscall(SYS_futex, FutexWord(m_State), FUTEX_WAIT_PRIVATE, kLockedWithWaiters, &limit, nullptr, 0);
}

void AllocatorLock::UnlockAndWake()
{
    m_State.store(kUnlocked, std::memory_order_release);
    syscall(SYS_futex, FutexWord(m_State), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
