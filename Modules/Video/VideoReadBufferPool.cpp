/*
 * Keeps released read buffers in eight queues, one per power-of-two size, and hands them out again
 * before going to the allocator. Release and acquire both work at the back of a queue, so buffers
 * nobody needs drift to the front, where the ageing tick frees them. Each queue has its own spin
 * lock. An atomic count of pooled buffers decides whether the ageing timer should exist, and the
 * timer has a separate lock.
 */
#include "Modules/Video/VideoReadBufferPool.h"

#include <algorithm>
#include <atomic>
#include <deque>

#include "Host/Media/Dispatch.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/ReaderWriterSpinLock.h"
#include "Runtime/Foundation/Threads/SimpleLock.h"

namespace
{
struct PooledBuffer
{
    void* buffer;
    int32_t age;
};

struct SizeClass
{
    // Oldest first: releases append and acquires pop the back, so ages never rise from front to
    // back. The tick relies on this.
    std::deque<PooledBuffer> entries;
    ReaderWriterSpinLock lock;
};

std::atomic<int64_t> s_Pooled{0};
std::shared_ptr<host::DispatchTimer> s_Timer;
VideoReadBufferTimerFactory s_TimerFactory;

// The timer's lock, made by its first user and kept for the process: a tick late at exit may still take it.
SimpleLock& TimerLock()
{
    static SimpleLock* const lock = new SimpleLock();
    return *lock;
}

// The eight queues, made at run-time initialisation (or by the first use before it) under the video label.
std::atomic<SizeClass*> s_Classes{nullptr};

SizeClass* Classes()
{
    SizeClass* classes = s_Classes.load(std::memory_order_acquire);
    if (classes != nullptr)
        return classes;
    void* memory = ORVIX_MALLOC_ALIGNED(kMemVideo, sizeof(SizeClass) * kVideoReadBufferSizeClassCount, alignof(SizeClass));
    SizeClass* made = static_cast<SizeClass*>(memory);
    for (int32_t index = 0; index < kVideoReadBufferSizeClassCount; ++index)
        new (&made[index]) SizeClass();
    // On failure the exchange loads the winner's pointer into classes, which the last line
    // returns.
    if (s_Classes.compare_exchange_strong(classes, made, std::memory_order_acq_rel))
        return made;
    // Another thread made them first.
    for (int32_t index = 0; index < kVideoReadBufferSizeClassCount; ++index)
        made[index].~SizeClass();
    ORVIX_FREE(kMemVideo, memory);
    return classes;
}

void FreeBuffer(void* buffer) { ORVIX_FREE(kMemVideo, buffer); }

void PoolInitialize(void*) { Classes(); }

// The platform media's queue threads end with the pool, the last of their users; the queues go once no
// tick can run any more.
void PoolCleanup(void*)
{
    VideoReadBufferPoolCleanup();
    host::DispatchShutdown();
    SizeClass* classes = s_Classes.exchange(nullptr, std::memory_order_acq_rel);
    if (classes == nullptr)
        return;
    for (int32_t index = 0; index < kVideoReadBufferSizeClassCount; ++index)
        classes[index].~SizeClass();
    ORVIX_FREE(kMemVideo, classes);
}

RuntimeInitializeAndCleanupRegistrar s_Registrar(PoolInitialize, PoolCleanup);
} // namespace

// Counts the bits of bytes - 1, so an exact power of two stays in its own class: 262144 gives 18
// bits and class 1, while 262145 gives 19 bits and class 2.
int32_t VideoReadBufferSizeClass(uint64_t bytes)
{
    if (bytes <= (uint64_t(1) << kVideoReadBufferSmallestShift))
        return 0;
    int32_t bits = 0;
    for (uint64_t v = bytes - 1; v != 0; v >>= 1)
        ++bits;
    const int32_t sizeClass = bits - kVideoReadBufferSmallestShift;
    return sizeClass < kVideoReadBufferSizeClassCount ? sizeClass : kVideoReadBufferSizeClassCount - 1;
}

// Takes the most recently released buffer, which leaves the idle ones to age at the front. A
// reused buffer still has its last user's contents.
void* VideoReadBufferAcquire(uint64_t bytes)
{
    const int32_t index = VideoReadBufferSizeClass(bytes);
    SizeClass& sizeClass = Classes()[index];
    {
        ReaderWriterSpinLock::AutoWriteLock lock(sizeClass.lock);
        if (!sizeClass.entries.empty())
        {
            void* buffer = sizeClass.entries.back().buffer;
            sizeClass.entries.pop_back();
            s_Pooled.fetch_sub(1, std::memory_order_acq_rel);
            return buffer;
        }
    }
    return ORVIX_MALLOC_ALIGNED(kMemVideo, VideoReadBufferClassSize(index), 16);
}

void VideoReadBufferRelease(void* buffer, uint64_t length)
{
    if (buffer == nullptr)
        return;
    // The class comes from length, which may be less than was acquired. A 1 MiB buffer that
    // carried 200,000 bytes is filed in class 1 and then serves requests up to 256 KiB.
    SizeClass& sizeClass = Classes()[VideoReadBufferSizeClass(length)];
    {
        ReaderWriterSpinLock::AutoWriteLock lock(sizeClass.lock);
        sizeClass.entries.push_back(PooledBuffer{buffer, 0});
    }
    // Only the step from 0 to 1 needs a timer. The count rises after the queue's lock is dropped,
    // so another thread may take the buffer first and bring it to -1 for a moment.
    if (s_Pooled.fetch_add(1, std::memory_order_acq_rel) + 1 == 1)
        VideoReadBufferPoolUpdateTimer();
}

void VideoReadBufferPoolUpdateTimer()
{
    SimpleLock::AutoLock lock(TimerLock());
    const int64_t pooled = s_Pooled.load(std::memory_order_acquire);
    if (pooled <= 0 && s_Timer)
    {
        s_Timer->Cancel();
        s_Timer.reset();
    }
    else if (pooled > 0 && !s_Timer)
    {
        if (s_TimerFactory)
            s_Timer = s_TimerFactory(VideoReadBufferPoolTick);
        else
            s_Timer = host::DispatchTimer::Create(host::DispatchQueue::GlobalLow, 0, 1000000000ull, 1000000000ull, VideoReadBufferPoolTick);
    }
}

void VideoReadBufferPoolTick()
{
    SizeClass* classes = Classes();
    for (int32_t index = 0; index < kVideoReadBufferSizeClassCount; ++index)
    {
        SizeClass& sizeClass = classes[index];
        dynamic_array<void*> freed(kMemTempAlloc);
        {
            ReaderWriterSpinLock::AutoWriteLock lock(sizeClass.lock);
            if (sizeClass.entries.empty())
                continue;
            // The more of one size wait, the sooner the oldest go: with ten or more the first leaves past age 1.
            int64_t j = 10 - static_cast<int64_t>(sizeClass.entries.size());
            size_t walked = 0;
            // Each later entry may stay one tick longer. A lone buffer has limit 9 and goes at age
            // 10; among twelve, j starts at -2, so the first four have limit 1 and the fifth has
            // 2. The walk can stop at the first entry within its limit, since those behind it are
            // no older and their limits no lower.
            for (; walked < sizeClass.entries.size(); ++walked, ++j)
            {
                const PooledBuffer& entry = sizeClass.entries[walked];
                if (entry.age <= std::max<int64_t>(j, 1))
                    break;
                freed.push_back(entry.buffer);
                s_Pooled.fetch_sub(1, std::memory_order_acq_rel);
            }
            sizeClass.entries.erase(sizeClass.entries.begin(), sizeClass.entries.begin() + static_cast<long>(walked));
            for (PooledBuffer& entry : sizeClass.entries)
                ++entry.age;
        }
        // Freed outside the spin lock, so threads after this size don't spin while the allocator
        // works.
        for (void* buffer : freed)
            FreeBuffer(buffer);
    }
    // Acquires don't stop the timer; a pool they emptied is noticed here, at the next tick.
    if (s_Pooled.load(std::memory_order_acquire) == 0)
        VideoReadBufferPoolUpdateTimer();
}

int64_t VideoReadBufferPooledCount() { return s_Pooled.load(std::memory_order_acquire); }

size_t VideoReadBufferPoolClassCount(int32_t sizeClass)
{
    SizeClass& entry = Classes()[sizeClass];
    ReaderWriterSpinLock::AutoWriteLock lock(entry.lock);
    return entry.entries.size();
}

int32_t VideoReadBufferPoolEntryAge(int32_t sizeClass, size_t index)
{
    SizeClass& entry = Classes()[sizeClass];
    ReaderWriterSpinLock::AutoWriteLock lock(entry.lock);
    return index < entry.entries.size() ? entry.entries[index].age : -1;
}

void* VideoReadBufferPoolEntry(int32_t sizeClass, size_t index)
{
    SizeClass& entry = Classes()[sizeClass];
    ReaderWriterSpinLock::AutoWriteLock lock(entry.lock);
    return index < entry.entries.size() ? entry.entries[index].buffer : nullptr;
}

bool VideoReadBufferPoolHasTimer()
{
    SimpleLock::AutoLock lock(TimerLock());
    return s_Timer != nullptr;
}

// Swaps each queue out under its lock and frees the buffers outside it. The queues themselves
// stay, so the pool remains usable.
void VideoReadBufferPoolCleanup()
{
    SizeClass* classes = Classes();
    for (int32_t index = 0; index < kVideoReadBufferSizeClassCount; ++index)
    {
        std::deque<PooledBuffer> entries;
        {
            ReaderWriterSpinLock::AutoWriteLock lock(classes[index].lock);
            entries.swap(classes[index].entries);
        }
        for (const PooledBuffer& entry : entries)
        {
            FreeBuffer(entry.buffer);
            s_Pooled.fetch_sub(1, std::memory_order_acq_rel);
        }
    }
    VideoReadBufferPoolUpdateTimer();
}

// A timer already running is kept; the factory counts from the next one made. An empty function
// brings back the platform timer.
void SetVideoReadBufferTimerFactory(VideoReadBufferTimerFactory factory)
{
    SimpleLock::AutoLock lock(TimerLock());
    s_TimerFactory = std::move(factory);
}
