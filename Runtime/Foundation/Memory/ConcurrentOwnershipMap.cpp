#include "Runtime/Foundation/Memory/ConcurrentOwnershipMap.h"

#include <cstdlib>

namespace
{
constexpr uint64_t kRootEntries = 128, kSecondEntries = 128, kThirdEntries = 32, kLeafWords = 16;

inline unsigned RootIndex(uint64_t a) { return (a >> 25) & 127; }
inline unsigned SecondIndex(uint64_t a) { return (a >> 18) & 127; }
inline unsigned ThirdIndex(uint64_t a) { return (a >> 13) & 31; }
inline unsigned LeafWord(uint64_t a) { return (a >> 9) & 15; }
inline uint32_t LeafBit(uint64_t a) { return uint32_t(1) << ((a >> 4) & 31); }

typedef std::atomic<uintptr_t> Slot;
typedef std::atomic<uint32_t> Word;

inline Slot* AsSlots(uintptr_t value) { return reinterpret_cast<Slot*>(value); }

void FreeTables(uintptr_t rootValue)
{
    Slot* root = AsSlots(rootValue);
    if (root == nullptr)
        return;
    for (uint64_t i = 0; i < kRootEntries; ++i)
    {
        Slot* second = AsSlots(root[i].load(std::memory_order_relaxed));
        if (second == nullptr)
            continue;
        for (uint64_t j = 0; j < kSecondEntries; ++j)
        {
            Slot* third = AsSlots(second[j].load(std::memory_order_relaxed));
            if (third == nullptr)
                continue;
            for (uint64_t k = 0; k < kThirdEntries; ++k)
                free(reinterpret_cast<void*>(third[k].load(std::memory_order_relaxed)));
            free(third);
        }
        free(second);
    }
    free(root);
}
} // namespace

ConcurrentOwnershipMap::ConcurrentOwnershipMap(uint32_t directRegionCount) : m_DirectRegionCount(directRegionCount)
{
    if (m_DirectRegionCount != 0)
    {
        // Untouched pages of the directory are never committed, so its size costs address space only.
        m_Directory = static_cast<Slot*>(calloc(m_DirectRegionCount, sizeof(Slot)));
        if (m_Directory == nullptr)
            m_DirectRegionCount = 0;
    }
}

ConcurrentOwnershipMap::~ConcurrentOwnershipMap()
{
    for (uint32_t r = 0; r < m_DirectRegionCount; ++r)
        FreeTables(m_Directory[r].load(std::memory_order_relaxed));
    free(m_Directory);
    for (KeyedRegion& k : m_Keyed)
        FreeTables(k.root.load(std::memory_order_relaxed));
}

const ConcurrentOwnershipMap::Slot* ConcurrentOwnershipMap::FindRootSlot(uint64_t region) const
{
    if (region < m_DirectRegionCount)
        return &m_Directory[region];
    for (const KeyedRegion& k : m_Keyed)
        if (k.regionPlusOne.load(std::memory_order_acquire) == region + 1)
            return &k.root;
    return nullptr;
}

ConcurrentOwnershipMap::Slot* ConcurrentOwnershipMap::RootSlot(uint64_t region, bool claim)
{
    if (Slot* found = const_cast<Slot*>(FindRootSlot(region)))
        return found;
    if (!claim)
        return nullptr;
    for (KeyedRegion& k : m_Keyed)
    {
        uint64_t expected = 0;
        if (k.regionPlusOne.compare_exchange_strong(expected, region + 1, std::memory_order_acq_rel) || expected == region + 1)
            return &k.root;
    }
    return nullptr;
}

// The table below a slot, created when missing; null when no memory is left.
ConcurrentOwnershipMap::Slot* ConcurrentOwnershipMap::Child(Slot& slot, uint64_t bytes)
{
    uintptr_t value = slot.load(std::memory_order_acquire);
    if (value != 0)
        return AsSlots(value);
    void* fresh = calloc(1, bytes);
    if (fresh == nullptr)
        return nullptr;
    uintptr_t expected = 0;
    if (slot.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(fresh), std::memory_order_acq_rel))
    {
        m_TableBytes.fetch_add(bytes, std::memory_order_relaxed);
        return static_cast<Slot*>(fresh);
    }
    free(fresh); // another thread was first
    return AsSlots(expected);
}

bool ConcurrentOwnershipMap::Insert(const void* ptr)
{
    uint64_t a = reinterpret_cast<uintptr_t>(ptr);
    Slot* rootSlot = RootSlot(a >> 32, true);
    if (rootSlot == nullptr)
        return false;
    Slot* root = Child(*rootSlot, kRootEntries * sizeof(Slot));
    Slot* second = root ? Child(root[RootIndex(a)], kSecondEntries * sizeof(Slot)) : nullptr;
    Slot* third = second ? Child(second[SecondIndex(a)], kThirdEntries * sizeof(Slot)) : nullptr;
    Word* leaf = third ? reinterpret_cast<Word*>(Child(third[ThirdIndex(a)], kLeafWords * sizeof(Word))) : nullptr;
    if (leaf == nullptr)
        return false;
    leaf[LeafWord(a)].fetch_or(LeafBit(a), std::memory_order_acq_rel);
    return true;
}

bool ConcurrentOwnershipMap::Remove(const void* ptr)
{
    uint64_t a = reinterpret_cast<uintptr_t>(ptr);
    const Slot* rootSlot = FindRootSlot(a >> 32);
    Slot* root = rootSlot ? AsSlots(rootSlot->load(std::memory_order_acquire)) : nullptr;
    Slot* second = root ? AsSlots(root[RootIndex(a)].load(std::memory_order_acquire)) : nullptr;
    Slot* third = second ? AsSlots(second[SecondIndex(a)].load(std::memory_order_acquire)) : nullptr;
    Word* leaf = third ? reinterpret_cast<Word*>(third[ThirdIndex(a)].load(std::memory_order_acquire)) : nullptr;
    if (leaf == nullptr)
        return false;
    uint32_t bit = LeafBit(a);
    return (leaf[LeafWord(a)].fetch_and(~bit, std::memory_order_acq_rel) & bit) != 0;
}

bool ConcurrentOwnershipMap::Contains(const void* ptr) const
{
    uint64_t a = reinterpret_cast<uintptr_t>(ptr);
    const Slot* rootSlot = FindRootSlot(a >> 32);
    Slot* root = rootSlot ? AsSlots(rootSlot->load(std::memory_order_acquire)) : nullptr;
    Slot* second = root ? AsSlots(root[RootIndex(a)].load(std::memory_order_acquire)) : nullptr;
    Slot* third = second ? AsSlots(second[SecondIndex(a)].load(std::memory_order_acquire)) : nullptr;
    Word* leaf = third ? reinterpret_cast<Word*>(third[ThirdIndex(a)].load(std::memory_order_acquire)) : nullptr;
    return leaf != nullptr && (leaf[LeafWord(a)].load(std::memory_order_acquire) & LeafBit(a)) != 0;
}
