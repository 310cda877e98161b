#pragma once
// Exact record of block pointers that many threads update and query without a lock: the same four-level
// radix layout as AllocationOwnershipMap (one bit per 16-byte granule), but tables are created by
// compare-and-swap and kept until the map is destroyed, so a reader can never meet a freed table. The cost
// is table memory that does not shrink: about 2% of the address range the heap ever spanned.
#include <atomic>
#include <cstdint>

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
    bool Contains(const void* ptr) const;

    uint64_t GetTableBytes() const { return m_TableBytes.load(std::memory_order_relaxed); }

private:
    typedef std::atomic<uintptr_t> Slot;
    Slot* RootSlot(uint64_t region, bool claim);
    const Slot* FindRootSlot(uint64_t region) const;
    Slot* Child(Slot& slot, uint64_t bytes);

    uint32_t m_DirectRegionCount;
    Slot* m_Directory = nullptr;
    struct KeyedRegion
    {
        std::atomic<uint64_t> regionPlusOne {0};
        Slot root {0};
    };
    KeyedRegion m_Keyed[kKeyedRegionCount];
    std::atomic<uint64_t> m_TableBytes {0};
};
