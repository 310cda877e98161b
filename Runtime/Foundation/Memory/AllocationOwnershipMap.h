#pragma once
// Exact record of the block pointers an allocator handed out: one bit per 16-byte granule of address space in
// a four-level radix tree per 4 GiB region, so a look-up is a fixed walk with no search. Not thread-safe: the
// owning allocator holds its own lock around every call.
#include <cstdint>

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
    bool Insert(const void* ptr, int64_t& tableBytesDelta);
    // Removes a recorded pointer and answers true; an unrecorded one changes nothing.
    bool Remove(const void* ptr, int64_t& tableBytesDelta);
    bool Contains(const void* ptr) const;

    uint64_t GetTableBytes() const { return m_TableBytes; }
    int64_t GetCount() const { return m_Count; }

private:
    uintptr_t* FindRoot(uint64_t region) const;
    uintptr_t** RootSlot(uint64_t region, bool claim);

    // The tables down to a leaf, remembered for the next calls on that leaf: an allocator's blocks come from a
    // few stretches of its heap, so most calls meet a leaf met just before and skip the walk. Paths are
    // kept by the low bits of the leaf's key, so neighbouring leaves do not push each other out. Empty tables
    // are freed from the leaf up, so a path stays valid while its leaf does; freeing that leaf forgets it.
    struct Path
    {
        uint64_t key = 0; // address >> kLeafShift; meaningful while leaf is set
        uintptr_t* root = nullptr;
        uintptr_t* second = nullptr;
        uintptr_t* third = nullptr;
        uintptr_t* leaf = nullptr;
    };
    static constexpr int kLeafShift = 13; // the address bits above those a leaf covers
    static constexpr int kPathCount = 4;
    Path& PathFor(uint64_t key) { return m_Paths[key & (kPathCount - 1)]; }
    // Fills the path over `a` when its leaf exists.
    bool FindPath(uint64_t a, Path& path) const;
    // Fills the path over `a`, creating the missing tables; false (the map unchanged) when it cannot.
    bool CreatePath(uint64_t a, Path& path, int64_t& tableBytesDelta);

    uint32_t m_DirectRegionCount;
    uintptr_t** m_Directory = nullptr;
    struct KeyedRegion
    {
        uint64_t region;
        uintptr_t* root;
    };
    KeyedRegion m_Keyed[kKeyedRegionCount] = {};
    uint64_t m_TableBytes = 0;
    int64_t m_Count = 0;
    Path m_Paths[kPathCount];
};
