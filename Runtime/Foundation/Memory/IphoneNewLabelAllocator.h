#pragma once
// Plain system heap for operator new / delete ("IOS new_delete"). It keeps no statistics, but records every
// block it hands out: the system heap cannot be asked whether it owns a pointer, and blocks that operator new
// got from another allocator (before set-up) must never reach free().
//
// The first threads to use it each keep a small cache of their freed small blocks here, which it hands out
// again without the system heap or an update of the map. The blocks have no header to mark, so a cached
// block keeps its ownership bit and carries the mark in its own body: its second word holds its address and
// its cache, scrambled with the allocator's cookie. The mark is cleared when the block is handed out again,
// and a cached block counts as freed in every ownership test.
#include <malloc.h>

#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/ConcurrentOwnershipMap.h"
#include "Runtime/Foundation/Memory/LowLevelAllocator.h"

#include <algorithm>
#include <atomic>
#include <cstring>

// Caches a thread may keep to itself: bit i set while a live thread holds cache slot i. A thread gives its
// slot back when it exits (its cache passes on with the slot) and goes without a cache after that.
inline std::atomic<uint32_t> g_BlockCacheSlotsHeld {0};

// The calling thread's slot, read on every allocation: a plain thread-local, which needs no guard. The
// claim that gives the slot back at thread exit is made once, on the first call.
constexpr int kBlockCacheSlotUnclaimed = -1;
inline thread_local int t_BlockCacheSlot = kBlockCacheSlotUnclaimed;

struct BlockCacheSlotClaim
{
    ~BlockCacheSlotClaim()
    {
        const int slot = t_BlockCacheSlot;
        if (slot >= 0 && slot < 32)
            g_BlockCacheSlotsHeld.fetch_and(~(uint32_t(1) << slot), std::memory_order_release);
        t_BlockCacheSlot = 32; // past every slot: no cache
    }
};

inline __attribute__((noinline)) int BlockCacheClaimSlot(int slots)
{
    static thread_local BlockCacheSlotClaim t_Claim;
    (void)t_Claim;
    const uint32_t all = slots >= 32 ? ~uint32_t(0) : (uint32_t(1) << slots) - 1;
    uint32_t held = g_BlockCacheSlotsHeld.load(std::memory_order_relaxed);
    while (true)
    {
        if ((held & all) == all)
            return t_BlockCacheSlot = 32;
        const int free = __builtin_ctz(~held);
        if (g_BlockCacheSlotsHeld.compare_exchange_weak(held, held | (uint32_t(1) << free), std::memory_order_acquire))
            return t_BlockCacheSlot = free;
    }
}

// The cache slot of the calling thread: below `slots` when the thread holds one.
inline int BlockCacheThreadSlot(int slots)
{
    const int slot = t_BlockCacheSlot;
    if (__builtin_expect(slot != kBlockCacheSlotUnclaimed, 1))
        return slot;
    return BlockCacheClaimSlot(slots);
}

class IphoneNewLabelAllocator final : public BaseAllocator
{
public:
    explicit IphoneNewLabelAllocator(const char* name = "IOS new_delete");
    ~IphoneNewLabelAllocator() override;

    void* Allocate(uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    void* Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    void Deallocate(void* ptr) override;
    // Ownership test and removal in one step; a block that waits in a cache is refused.
    bool TryDeallocate(void* ptr) override;
    bool IsCachedBlock(const void* ptr) override;
    bool Contains(const void* ptr) override;
    uint64_t GetPtrSize(const void* ptr) override;
    // Gives the calling thread's cached blocks back to the system heap.
    void ThreadCleanup() override;

    // The cached-block paths alone, which operator new and delete call without a virtual call: null or false
    // sends the request down the ordinary path.
    static constexpr bool kCacheBlocks = LowLevelAllocator::kCacheFreedBlocks;
    static constexpr int kCacheClasses = 31;
    static constexpr uint64_t kCacheMaxSize = 16 * (kCacheClasses - 1) + 24; // largest request a class holds
    void* AllocateCached(uint64_t size) // size 1..kCacheMaxSize, alignment at most 16
    {
        if constexpr (kCacheBlocks)
        {
            const int index = BlockCacheThreadSlot(kCacheCount);
            if (__builtin_expect(index < kCacheCount, 1))
            {
                BlockCache& cache = m_Caches[index];
                const int c = RequestClass(size);
                if (char* block = static_cast<char*>(cache.head[c]))
                {
                    memcpy(&cache.head[c], block, sizeof(void*));
                    const uintptr_t cleared = 0;
                    memcpy(block + sizeof(void*), &cleared, sizeof(cleared));
                    --cache.count[c];
                    cache.bytes -= ClassBytes(c);
                    return block;
                }
            }
        }
        (void)size;
        return nullptr;
    }
    bool FreeCached(void* ptr)
    {
        if constexpr (kCacheBlocks)
        {
            if (ptr == nullptr || !m_Map.Contains(ptr) || IsCached(ptr))
                return false;
            return TryCache(ptr);
        }
        (void)ptr;
        return false;
    }

private:
    bool Enter(void* ptr);
    void DrainCache(int index);

    // Classes by the system heap's usable size: class c holds blocks of at least 16c + 24 bytes, which is
    // what the system heap gives a request of that size, so a reused block costs what a fresh one would.
    static constexpr int kCacheCount = 8;         // threads that keep a cache
    static constexpr uint8_t kCacheDepth = 16;    // blocks per class
    static constexpr uint32_t kCacheBudget = 32768; // bytes per cache
    static int RequestClass(uint64_t size) { return static_cast<int>(std::max<uint64_t>((size + 7) >> 4, 1)) - 1; }
    static uint32_t ClassBytes(int c) { return static_cast<uint32_t>(c) * 16 + 24; }
    struct alignas(64) BlockCache
    {
        void* head[kCacheClasses];
        uint8_t count[kCacheClasses];
        uint32_t bytes;
    };

    uintptr_t Mark(const void* ptr, int index) const { return (reinterpret_cast<uintptr_t>(ptr) | static_cast<uintptr_t>(index + 1)) ^ m_Cookie; }
    // Read only once the map has vouched for the block, whose first two words are then ours to read.
    bool IsCached(const void* ptr) const
    {
        if constexpr (kCacheBlocks)
        {
            uintptr_t word;
            memcpy(&word, static_cast<const char*>(ptr) + sizeof(void*), sizeof(word));
            const uintptr_t decoded = word ^ m_Cookie;
            return (decoded & ~uintptr_t(15)) == reinterpret_cast<uintptr_t>(ptr) && (decoded & 15) - 1 < uintptr_t(kCacheCount);
        }
        (void)ptr;
        return false;
    }
    bool TryCache(void* ptr)
    {
        const int index = BlockCacheThreadSlot(kCacheCount);
        if (index >= kCacheCount || (reinterpret_cast<uintptr_t>(ptr) & 15) != 0)
            return false;
        const uint64_t usable = malloc_usable_size(ptr);
        if (usable < ClassBytes(0) || usable >= ClassBytes(kCacheClasses))
            return false;
        const int c = static_cast<int>((usable - ClassBytes(0)) >> 4);
        BlockCache& cache = m_Caches[index];
        if (cache.count[c] >= kCacheDepth || cache.bytes + ClassBytes(c) > kCacheBudget)
            return false;
        char* block = static_cast<char*>(ptr);
        memcpy(block, &cache.head[c], sizeof(void*));
        const uintptr_t mark = Mark(ptr, index);
        memcpy(block + sizeof(void*), &mark, sizeof(mark));
        cache.head[c] = block;
        ++cache.count[c];
        cache.bytes += ClassBytes(c);
        return true;
    }

    // Lock-free: operator new and delete come from every thread at once.
    ConcurrentOwnershipMap m_Map;
    uintptr_t m_Cookie; // low four bits clear: the mark keeps the cache there
    BlockCache m_Caches[kCacheBlocks ? kCacheCount : 1] = {};
};
