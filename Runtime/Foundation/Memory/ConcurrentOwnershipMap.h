#pragma once
// Exact record of block pointers that many threads update and query without a lock: the same four-level
// radix layout as AllocationOwnershipMap (one bit per 16-byte granule), but tables are created by
// compare-and-swap and kept until the map is destroyed, so a reader can never meet a freed table. The cost
// is table memory that does not shrink: about 2% of the address range the heap ever spanned. Tables are cut
// from page-backed slabs of the map's own, not from the heap it records: a map that grows as blocks move to
// new addresses then makes no heap allocation of its own, so a heap checker counting blocks (as the fuzzing
// engine's leak check does) sees the program's own blocks only.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Memory/OwnershipMapLayout.h"

namespace ConcurrentOwnershipMapDetail
{
// A thread's blocks come mostly from one stretch of its heap, so the table a third-level walk ends at is
// usually the one the thread found last: three dependent loads saved on every insert and remove. Tables
// live as long as their map, and a map's identity is never reused, so a remembered table is always valid.
constexpr int kThirdShift = 18; // the address bits above those the third-level table's entries select
struct ThirdTableCache
{
    uint64_t identity = 0;
    uint64_t key = 0;
    std::atomic<uintptr_t>* table = nullptr;
};
inline thread_local ThirdTableCache t_ThirdTable;
} // namespace ConcurrentOwnershipMapDetail

class ConcurrentOwnershipMap
{
public:
    static constexpr int kKeyedRegionCount = 5;

    explicit ConcurrentOwnershipMap(uint32_t directRegionCount);
    ~ConcurrentOwnershipMap();
    ConcurrentOwnershipMap(const ConcurrentOwnershipMap&) = delete;
    ConcurrentOwnershipMap& operator=(const ConcurrentOwnershipMap&) = delete;

    // False when the pointer cannot be recorded (no region slot or no memory for a table).
    bool Insert(const void* ptr);
    // True when the pointer was recorded (and is no longer).
    bool Remove(const void* ptr);
    bool Contains(const void* ptr) const
    {
        using namespace ConcurrentOwnershipMapDetail;
        const uint64_t a = reinterpret_cast<uintptr_t>(ptr);
        const ThirdTableCache& cache = t_ThirdTable;
        if (__builtin_expect(cache.identity == m_Identity && cache.key == (a >> kThirdShift), 1))
        {
            const uintptr_t leaf = cache.table[OwnershipMapLayout::ThirdIndex(a)].load(std::memory_order_acquire);
            return leaf != 0 &&
                (reinterpret_cast<const std::atomic<uint32_t>*>(leaf)[OwnershipMapLayout::LeafWord(a)].load(std::memory_order_acquire) &
                    OwnershipMapLayout::LeafBit(a)) != 0;
        }
        return ContainsSlow(ptr);
    }

    uint64_t GetTableBytes() const { return m_TableBytes.load(std::memory_order_relaxed); }

private:
    bool ContainsSlow(const void* ptr) const;
    typedef std::atomic<uintptr_t> Slot;
    Slot* RootSlot(uint64_t region, bool claim);
    const Slot* FindRootSlot(uint64_t region) const;
    Slot* Child(Slot& slot, uint64_t bytes);
    // The third-level table over `a`, from the calling thread's last lookup when it covers `a`; null when
    // the table does not exist and `create` is false (or memory ran out).
    Slot* ThirdTable(uint64_t a, bool create) const;
    // Zeroed table memory from the current slab, or from a new one; null when no memory is left.
    void* Carve(uint64_t bytes);

    struct Slab
    {
        Slab* next;
        std::atomic<uint64_t> used;
    };

    uint64_t m_Identity; // tells this map's entries in a thread's lookup cache from a destroyed map's
    uint32_t m_DirectRegionCount;
    Slot* m_Directory = nullptr;
    struct KeyedRegion
    {
        std::atomic<uint64_t> regionPlusOne {0};
        Slot root {0};
    };
    KeyedRegion m_Keyed[kKeyedRegionCount];
    std::atomic<Slab*> m_Slab {nullptr};
    std::atomic<uint64_t> m_TableBytes {0};
};
