#include "Runtime/Foundation/Memory/AllocationOwnershipMap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Runtime/Foundation/Memory/OwnershipMapLayout.h"

using OwnershipMapLayout::kLeafWords;
using OwnershipMapLayout::kRootEntries;
using OwnershipMapLayout::kSecondEntries;
using OwnershipMapLayout::kThirdEntries;
using OwnershipMapLayout::LeafBit;
using OwnershipMapLayout::LeafWord;
using OwnershipMapLayout::RootIndex;
using OwnershipMapLayout::SecondIndex;
using OwnershipMapLayout::ThirdIndex;

// Slot layout of every level: child entries first, then one slot counting the pointers recorded below.
namespace
{
inline uintptr_t* Child(uintptr_t* table, unsigned index) { return reinterpret_cast<uintptr_t*>(table[index]); }

// A zeroed table from the system heap. Tables are small and come and go as a stretch of the heap empties and
// fills again; the C library's calloc passes by its per-thread cache of freed blocks, malloc takes from it.
uintptr_t* NewTable(int slots)
{
    void* table = malloc(size_t(slots) * 8);
    // Kept opaque so the compiler does not fold the pair back into calloc.
    __asm__ volatile("" : "+r"(table));
    if (table != nullptr)
        memset(table, 0, size_t(slots) * 8);
    return static_cast<uintptr_t*>(table);
}
} // namespace

namespace
{
std::atomic<uint64_t> s_NextPathMapStamp {1};
} // namespace

constinit thread_local AllocationOwnershipMap::Path AllocationOwnershipMap::t_Paths[kPathCount + 1];

AllocationOwnershipMap::AllocationOwnershipMap(uint32_t directRegionCount)
    : m_Stamp(s_NextPathMapStamp.fetch_add(1, std::memory_order_relaxed)), m_DirectRegionCount(directRegionCount)
{
}

AllocationOwnershipMap::~AllocationOwnershipMap()
{
    auto freeRoot = [](uintptr_t* root) {
        if (root == nullptr)
            return;
        for (int i = 0; i < kRootEntries; ++i)
        {
            uintptr_t* second = Child(root, i);
            if (second == nullptr)
                continue;
            for (int j = 0; j < kSecondEntries; ++j)
            {
                uintptr_t* third = Child(second, j);
                if (third == nullptr)
                    continue;
                for (int k = 0; k < kThirdEntries; ++k)
                    free(Child(third, k));
                free(third);
            }
            free(second);
        }
        free(root);
    };
    if (m_Directory != nullptr)
    {
        for (uint32_t r = 0; r < m_DirectRegionCount; ++r)
            freeRoot(m_Directory[r]);
        free(m_Directory);
    }
    for (KeyedRegion& k : m_Keyed)
        freeRoot(k.root);
}

uintptr_t* AllocationOwnershipMap::FindRoot(uint64_t region) const
{
    if (region < m_DirectRegionCount)
        return m_Directory != nullptr ? m_Directory[region] : nullptr;
    for (const KeyedRegion& k : m_Keyed)
        if (k.root != nullptr && k.region == region)
            return k.root;
    return nullptr;
}

uintptr_t** AllocationOwnershipMap::RootSlot(uint64_t region, bool claim)
{
    if (region < m_DirectRegionCount)
    {
        if (m_Directory == nullptr)
        {
            if (!claim)
                return nullptr;
            // Untouched pages of the directory are never committed, so its size costs address space only.
            m_Directory = static_cast<uintptr_t**>(calloc(m_DirectRegionCount, sizeof(uintptr_t*)));
            if (m_Directory == nullptr)
                return nullptr;
        }
        return &m_Directory[region];
    }
    for (KeyedRegion& k : m_Keyed)
        if (k.root != nullptr && k.region == region)
            return &k.root;
    if (!claim)
        return nullptr;
    for (KeyedRegion& k : m_Keyed)
        if (k.root == nullptr)
        {
            k.region = region;
            return &k.root;
        }
    return nullptr;
}

bool AllocationOwnershipMap::FindPath(uint64_t a, Path& path) const
{
    Path& upper = ThreadPaths()[kPathCount];
    if (upper.stamp != m_Stamp || upper.key != (a >> kThirdShift))
    {
        uintptr_t* root = FindRoot(a >> 32);
        uintptr_t* second = root ? Child(root, RootIndex(a)) : nullptr;
        uintptr_t* third = second ? Child(second, SecondIndex(a)) : nullptr;
        if (third == nullptr)
            return false;
        upper = {m_Stamp, a >> kThirdShift, root, second, third, nullptr};
    }
    uintptr_t* leaf = Child(upper.third, ThirdIndex(a));
    if (leaf == nullptr)
        return false;
    path = {m_Stamp, a >> kLeafShift, upper.root, upper.second, upper.third, leaf};
    return true;
}

bool AllocationOwnershipMap::CreatePath(uint64_t a, Path& path, int64_t& tableBytesDelta)
{
    // The walk that found no leaf left the tables above it remembered: only the leaf is to be made.
    Path& upper = ThreadPaths()[kPathCount];
    if (upper.stamp == m_Stamp && upper.key == (a >> kThirdShift) && Child(upper.third, ThirdIndex(a)) == nullptr)
    {
        uintptr_t* leaf = NewTable(kLeafWords + 1);
        if (leaf == nullptr)
            return false;
        upper.third[ThirdIndex(a)] = reinterpret_cast<uintptr_t>(leaf);
        tableBytesDelta += kLeafBytes;
        m_TableBytes += kLeafBytes;
        path = {m_Stamp, a >> kLeafShift, upper.root, upper.second, upper.third, leaf};
        return true;
    }

    uintptr_t** rootSlot = RootSlot(a >> 32, true);
    if (rootSlot == nullptr)
        return false;

    // Create the missing levels first so that a failed table allocation leaves the map as it was.
    uintptr_t* root = *rootSlot;
    uintptr_t* second = root ? Child(root, RootIndex(a)) : nullptr;
    uintptr_t* third = second ? Child(second, SecondIndex(a)) : nullptr;
    uintptr_t* leaf = third ? Child(third, ThirdIndex(a)) : nullptr;
    uintptr_t* newRoot = nullptr;
    uintptr_t* newSecond = nullptr;
    uintptr_t* newThird = nullptr;
    uintptr_t* newLeaf = nullptr;
    bool ok = true;
    if (root == nullptr && ok)
        ok = (newRoot = NewTable(kRootEntries + 1)) != nullptr;
    if (second == nullptr && ok)
        ok = (newSecond = NewTable(kSecondEntries + 1)) != nullptr;
    if (third == nullptr && ok)
        ok = (newThird = NewTable(kThirdEntries + 1)) != nullptr;
    if (leaf == nullptr && ok)
        ok = (newLeaf = NewTable(kLeafWords + 1)) != nullptr;
    if (!ok)
    {
        free(newRoot);
        free(newSecond);
        free(newThird);
        free(newLeaf);
        return false;
    }
    if (newRoot)
    {
        root = *rootSlot = newRoot;
        tableBytesDelta += kRootBytes;
    }
    if (newSecond)
    {
        second = newSecond;
        root[RootIndex(a)] = reinterpret_cast<uintptr_t>(second);
        tableBytesDelta += kSecondBytes;
    }
    if (newThird)
    {
        third = newThird;
        second[SecondIndex(a)] = reinterpret_cast<uintptr_t>(third);
        tableBytesDelta += kThirdBytes;
    }
    if (newLeaf)
    {
        leaf = newLeaf;
        third[ThirdIndex(a)] = reinterpret_cast<uintptr_t>(leaf);
        tableBytesDelta += kLeafBytes;
    }
    m_TableBytes += tableBytesDelta;
    path = {m_Stamp, a >> kLeafShift, root, second, third, leaf};
    return true;
}

bool AllocationOwnershipMap::InsertWalking(const void* ptr, int64_t& tableBytesDelta)
{
    tableBytesDelta = 0;
    const uint64_t a = reinterpret_cast<uintptr_t>(ptr);
    const uint64_t key = a >> kLeafShift;
    Path& path = PathFor(key);
    if (!PathHolds(path, key) && !FindPath(a, path) && !CreatePath(a, path, tableBytesDelta))
        return false;

    uintptr_t* leaf = path.leaf;
    const uintptr_t bit = LeafBit(a);
    if (leaf[LeafWord(a)] & bit)
        return true; // already recorded
    leaf[LeafWord(a)] |= bit;
    ++leaf[kLeafWords];
    ++path.third[kThirdEntries];
    ++path.second[kSecondEntries];
    ++path.root[kRootEntries];
    return true;
}

bool AllocationOwnershipMap::RemoveWalking(const void* ptr, int64_t& tableBytesDelta)
{
    tableBytesDelta = 0;
    const uint64_t a = reinterpret_cast<uintptr_t>(ptr);
    const uint64_t key = a >> kLeafShift;
    Path& path = PathFor(key);
    if (!PathHolds(path, key) && !FindPath(a, path))
        return false;
    uintptr_t* root = path.root;
    uintptr_t* second = path.second;
    uintptr_t* third = path.third;
    uintptr_t* leaf = path.leaf;
    const uintptr_t bit = LeafBit(a);
    if ((leaf[LeafWord(a)] & bit) == 0)
        return false;
    leaf[LeafWord(a)] &= ~bit;
    if (--leaf[kLeafWords] != 0)
    {
        // The tables above count this leaf's pointers, so none of them empties either.
        --third[kThirdEntries];
        --second[kSecondEntries];
        --root[kRootEntries];
        return true;
    }
    // Every thread's remembered paths through the freed tables lapse with the stamp.
    const uint64_t oldStamp = m_Stamp;
    m_Stamp = s_NextPathMapStamp.fetch_add(1, std::memory_order_relaxed);
    free(leaf);
    third[ThirdIndex(a)] = 0;
    tableBytesDelta -= kLeafBytes;
    const uintptr_t* freedThird = nullptr;
    const uintptr_t* freedSecond = nullptr;
    const uintptr_t* freedRoot = nullptr;
    if (--third[kThirdEntries] == 0)
    {
        free(third);
        freedThird = third;
        second[SecondIndex(a)] = 0;
        tableBytesDelta -= kThirdBytes;
    }
    if (--second[kSecondEntries] == 0)
    {
        free(second);
        freedSecond = second;
        root[RootIndex(a)] = 0;
        tableBytesDelta -= kSecondBytes;
    }
    if (--root[kRootEntries] == 0)
    {
        free(root);
        freedRoot = root;
        *RootSlot(a >> 32, false) = nullptr; // a keyed slot with no root is free again
        tableBytesDelta -= kRootBytes;
    }
    // The freed tables' addresses are compared only, never followed.
    for (Path* p = ThreadPaths(); p != ThreadPaths() + kPathCount + 1; ++p)
        if (p->stamp == oldStamp && p->leaf != leaf && p->third != freedThird && p->second != freedSecond && p->root != freedRoot)
            p->stamp = m_Stamp;
    m_TableBytes += tableBytesDelta;
    return true;
}

bool AllocationOwnershipMap::Contains(const void* ptr) const
{
    uint64_t a = reinterpret_cast<uintptr_t>(ptr);
    uintptr_t* root = FindRoot(a >> 32);
    if (root == nullptr)
        return false;
    uintptr_t* second = Child(root, RootIndex(a));
    if (second == nullptr)
        return false;
    uintptr_t* third = Child(second, SecondIndex(a));
    if (third == nullptr)
        return false;
    uintptr_t* leaf = Child(third, ThirdIndex(a));
    return leaf != nullptr && (leaf[LeafWord(a)] & LeafBit(a)) != 0;
}

int64_t AllocationOwnershipMap::GetCount() const
{
    int64_t count = 0;
    if (m_Directory != nullptr)
        for (uint32_t r = 0; r < m_DirectRegionCount; ++r)
            if (m_Directory[r] != nullptr)
                count += static_cast<int64_t>(m_Directory[r][kRootEntries]);
    for (const KeyedRegion& k : m_Keyed)
        if (k.root != nullptr)
            count += static_cast<int64_t>(k.root[kRootEntries]);
    return count;
}
