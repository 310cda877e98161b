#pragma once
// Exact record of the block pointers an allocator handed out: one bit per 16-byte granule of address space in
// a four-level radix tree per 4 GiB region, so a look-up is a fixed walk with no search. Not thread-safe: the
// owning allocator holds its own lock around every call.
#include <cstdint>

#include "Runtime/Foundation/Memory/OwnershipMapLayout.h"

class AllocationOwnershipMap
{
public:
    // Regions whose index (address >> 32) is below directRegionCount are found by index; the rest share a
    // table of kKeyedRegionCount keyed slots.
    static constexpr int kKeyedRegionCount = 5;
    // Sizes of the tables of each level, as they are added to an allocator's overhead.
    static constexpr uint64_t kRootBytes = 129 * 8;
    static constexpr uint64_t kSecondBytes = 129 * 8;
    static constexpr uint64_t kThirdBytes = 33 * 8;
    static constexpr uint64_t kLeafBytes = 17 * 8;

    explicit AllocationOwnershipMap(uint32_t directRegionCount);
    ~AllocationOwnershipMap();
    AllocationOwnershipMap(const AllocationOwnershipMap&) = delete;
    AllocationOwnershipMap& operator=(const AllocationOwnershipMap&) = delete;

    // False when the pointer cannot be recorded (no region slot left, or no memory for a table); the map is
    // then unchanged. tableBytesDelta receives the change in table memory.
    inline bool Insert(const void* ptr, int64_t& tableBytesDelta);
    // Removes a recorded pointer and answers true; an unrecorded one changes nothing.
    inline bool Remove(const void* ptr, int64_t& tableBytesDelta);
    bool Contains(const void* ptr) const;

    uint64_t GetTableBytes() const { return m_TableBytes; }
    // Pointers recorded, summed from the region roots' counts (a report's figure, not a hot one).
    int64_t GetCount() const;

private:
    uintptr_t* FindRoot(uint64_t region) const;
    uintptr_t** RootSlot(uint64_t region, bool claim);

    // The tables down to a leaf, remembered per thread for the next calls on that leaf: a thread's blocks come
    // from a few stretches of its heap, so most calls meet a leaf met just before and skip the walk. Kept per
    // thread rather than in the map, where every thread's calls would rewrite the same lines under the lock.
    // A path is valid while no table of its map has been freed since it was taken: the map's stamp names
    // the map and the state of its tables, taken afresh from one process-wide count whenever a table is
    // freed, so no two maps nor two states of one map ever share a stamp. The thread that frees a table
    // carries its own paths that avoid the freed tables over to the new stamp; other threads walk again.
    struct Path
    {
        uint64_t stamp = 0; // the map's when the path was taken; 0 is no map's
        uint64_t key = 0; // address >> kLeafShift
        uintptr_t* root = nullptr;
        uintptr_t* second = nullptr;
        uintptr_t* third = nullptr;
        uintptr_t* leaf = nullptr;
    };
    static constexpr int kLeafShift = 13; // the address bits above those a leaf covers
    static constexpr int kPathCount = 8;
    // The calling thread's paths, of every map, and one more past them: the tables down to the third level
    // last walked, keyed by address >> kThirdShift with no leaf, so that a leaf missed near another costs
    // one load rather than the walk.
    static Path* ThreadPaths() { return t_Paths; }
    // Constant-initialised, so that the inlined calls reach it with no initialisation check.
    static constinit thread_local Path t_Paths[];
    static constexpr int kThirdShift = 18; // the address bits above those a third-level table covers
    // Slots are chosen by the key and the map, so that the maps a thread uses by turns keep their paths.
    Path& PathFor(uint64_t key) const
    {
        return ThreadPaths()[(key ^ (reinterpret_cast<uintptr_t>(this) >> 6)) & (kPathCount - 1)];
    }
    bool PathHolds(const Path& path, uint64_t key) const
    {
        return path.key == key && path.stamp == m_Stamp;
    }
    // The whole of Insert and Remove; the inlined forms handle a remembered leaf and call these for the rest.
    bool InsertWalking(const void* ptr, int64_t& tableBytesDelta);
    bool RemoveWalking(const void* ptr, int64_t& tableBytesDelta);
    // Fills the path over `a` when its leaf exists.
    bool FindPath(uint64_t a, Path& path) const;
    // Fills the path over `a`, creating the missing tables; false (the map unchanged) when it cannot.
    bool CreatePath(uint64_t a, Path& path, int64_t& tableBytesDelta);

    // Read on every call: together, ahead of the region tables.
    uint64_t m_TableBytes = 0;
    uint64_t m_Stamp;
    uintptr_t** m_Directory = nullptr;
    uint32_t m_DirectRegionCount;
    struct KeyedRegion
    {
        uint64_t region;
        uintptr_t* root;
    };
    KeyedRegion m_Keyed[kKeyedRegionCount] = {};
};

inline bool AllocationOwnershipMap::Insert(const void* ptr, int64_t& tableBytesDelta)
{
    const uint64_t a = reinterpret_cast<uintptr_t>(ptr);
    const uint64_t key = a >> kLeafShift;
    Path& path = PathFor(key);
    if (__builtin_expect(!PathHolds(path, key), 0))
        return InsertWalking(ptr, tableBytesDelta);
    tableBytesDelta = 0;
    uintptr_t* leaf = path.leaf;
    const uintptr_t bit = OwnershipMapLayout::LeafBit(a);
    uintptr_t& word = leaf[OwnershipMapLayout::LeafWord(a)];
    if (word & bit)
        return true; // already recorded
    word |= bit;
    ++leaf[OwnershipMapLayout::kLeafWords];
    ++path.third[OwnershipMapLayout::kThirdEntries];
    ++path.second[OwnershipMapLayout::kSecondEntries];
    ++path.root[OwnershipMapLayout::kRootEntries];
    return true;
}

inline bool AllocationOwnershipMap::Remove(const void* ptr, int64_t& tableBytesDelta)
{
    const uint64_t a = reinterpret_cast<uintptr_t>(ptr);
    const uint64_t key = a >> kLeafShift;
    Path& path = PathFor(key);
    // A leaf that empties frees tables: the walking form does that, as it does every miss.
    if (__builtin_expect(!PathHolds(path, key) || path.leaf[OwnershipMapLayout::kLeafWords] <= 1, 0))
        return RemoveWalking(ptr, tableBytesDelta);
    tableBytesDelta = 0;
    uintptr_t* leaf = path.leaf;
    const uintptr_t bit = OwnershipMapLayout::LeafBit(a);
    uintptr_t& word = leaf[OwnershipMapLayout::LeafWord(a)];
    if ((word & bit) == 0)
        return false;
    word &= ~bit;
    // The tables above count this leaf's pointers, so none of them empties either.
    --leaf[OwnershipMapLayout::kLeafWords];
    --path.third[OwnershipMapLayout::kThirdEntries];
    --path.second[OwnershipMapLayout::kSecondEntries];
    --path.root[OwnershipMapLayout::kRootEntries];
    return true;
}
