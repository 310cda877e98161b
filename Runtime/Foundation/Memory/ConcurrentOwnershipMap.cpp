/*
 * Keeps one bit per recorded pointer in a tree of tables that threads walk and extend together
 * through atomic operations. The upper 32 address bits pick a root slot, in the directory or among
 * the keyed entries, and the walk goes on through root, second and third tables to a leaf word.
 * Insert creates what is missing on that path, while Remove and ContainsSlow stop at the first
 * empty slot. The destructor unmaps the slabs holding the tables, so no thread may still be using
 * the map then.
 */
#include "Runtime/Foundation/Memory/ConcurrentOwnershipMap.h"

#include <cstdlib>
#include <new>

#include <sys/mman.h>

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

namespace
{
typedef std::atomic<uintptr_t> Slot;
typedef std::atomic<uint32_t> Word;

inline Slot* AsSlots(uintptr_t value) { return reinterpret_cast<Slot*>(value); }

// Every table size is a multiple of the header, which keeps the tables aligned.
constexpr uint64_t kSlabBytes = 64 * 1024, kSlabHeader = 64;

using ConcurrentOwnershipMapDetail::kThirdShift;
using ConcurrentOwnershipMapDetail::t_ThirdTable;
using ConcurrentOwnershipMapDetail::ThirdTableCache;
// Starts at 1 because a thread's untouched cache has identity 0, which must match no map.
std::atomic<uint64_t> s_NextIdentity {1};
} // namespace

ConcurrentOwnershipMap::ConcurrentOwnershipMap(uint32_t directRegionCount)
    : m_Identity(s_NextIdentity.fetch_add(1, std::memory_order_relaxed)), m_DirectRegionCount(directRegionCount)
{
    if (m_DirectRegionCount != 0)
    {
        // Untouched pages of the directory are never committed, so its size costs address space only.
        m_Directory = static_cast<Slot*>(calloc(m_DirectRegionCount, sizeof(Slot)));
        // Without a directory the map still works, but regions then compete for the few keyed
        // entries.
        if (m_Directory == nullptr)
            m_DirectRegionCount = 0;
    }
}

ConcurrentOwnershipMap::~ConcurrentOwnershipMap()
{
    free(m_Directory);
    for (Slab* slab = m_Slab.load(std::memory_order_relaxed); slab != nullptr;)
    {
        // The link lives inside the slab, so it is read before the unmapping.
        Slab* next = slab->next;
        munmap(slab, kSlabBytes);
        slab = next;
    }
}

void* ConcurrentOwnershipMap::Carve(uint64_t bytes)
{
    static_assert(sizeof(Slab) <= kSlabHeader, "a slab's header fits before its first table");
    for (;;)
    {
        Slab* slab = m_Slab.load(std::memory_order_acquire);
        if (slab != nullptr)
        {
            // The add reserves the range even when it does not fit: with 65,472 used, a request
            // for 128 ends at 65,600, past 65,536, and a new slab follows. The count is not taken
            // back, so a full slab may show more than its size.
            const uint64_t offset = slab->used.fetch_add(bytes, std::memory_order_relaxed);
            if (offset + bytes <= kSlabBytes)
                return reinterpret_cast<char*>(slab) + offset;
        }
        // Anonymous mappings arrive zeroed, so a carved table already reads as empty.
        void* mapping = mmap(nullptr, kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            return nullptr;
        // The caller's bytes count as used before the slab is published, so no other thread can be
        // given them.
        Slab* fresh = new (mapping) Slab{slab, {kSlabHeader + bytes}};
        if (m_Slab.compare_exchange_strong(slab, fresh, std::memory_order_acq_rel))
            return static_cast<char*>(mapping) + kSlabHeader;
        munmap(mapping, kSlabBytes); // another thread put up a slab first
    }
}

const ConcurrentOwnershipMap::Slot* ConcurrentOwnershipMap::FindRootSlot(uint64_t region) const
{
    if (region < m_DirectRegionCount)
        return &m_Directory[region];
    // Keys are stored plus one so that 0 can mean a free entry; region 0 is stored as 1.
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
        // On failure `expected` holds the key found there, so threads racing for one region end up
        // sharing its entry. A weak exchange could fail spuriously and let a region claim a second
        // entry.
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
    void* fresh = Carve(bytes);
    if (fresh == nullptr)
        return nullptr;
    uintptr_t expected = 0;
    if (slot.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(fresh), std::memory_order_acq_rel))
    {
        // Counts linked tables only, not slab headers or tables that lost the race.
        m_TableBytes.fetch_add(bytes, std::memory_order_relaxed);
        return static_cast<Slot*>(fresh);
    }
    // Another thread was first; the carved table stays unused in its slab.
    return AsSlots(expected);
}

ConcurrentOwnershipMap::Slot* ConcurrentOwnershipMap::ThirdTable(uint64_t a, bool create) const
{
    ThirdTableCache& cache = t_ThirdTable;
    // One key covers 256 KB: 0x7f0000040000 and 0x7f000007fff0 both give 0x1fc00001.
    const uint64_t key = a >> kThirdShift;
    if (cache.identity == m_Identity && cache.key == key)
        return cache.table;
    ConcurrentOwnershipMap* self = const_cast<ConcurrentOwnershipMap*>(this);
    Slot* third = nullptr;
    if (create)
    {
        Slot* rootSlot = self->RootSlot(a >> 32, true);
        Slot* root = rootSlot ? self->Child(*rootSlot, kRootEntries * sizeof(Slot)) : nullptr;
        Slot* second = root ? self->Child(root[RootIndex(a)], kSecondEntries * sizeof(Slot)) : nullptr;
        third = second ? self->Child(second[SecondIndex(a)], kThirdEntries * sizeof(Slot)) : nullptr;
    }
    else
    {
        const Slot* rootSlot = FindRootSlot(a >> 32);
        Slot* root = rootSlot ? AsSlots(rootSlot->load(std::memory_order_acquire)) : nullptr;
        Slot* second = root ? AsSlots(root[RootIndex(a)].load(std::memory_order_acquire)) : nullptr;
        third = second ? AsSlots(second[SecondIndex(a)].load(std::memory_order_acquire)) : nullptr;
    }
    // A miss is not remembered, since another thread may create the table later.
    if (third != nullptr)
        cache = {m_Identity, key, third};
    return third;
}

bool ConcurrentOwnershipMap::Insert(const void* ptr)
{
    uint64_t a = reinterpret_cast<uintptr_t>(ptr);
    Slot* third = ThirdTable(a, true);
    Word* leaf = third ? reinterpret_cast<Word*>(Child(third[ThirdIndex(a)], kLeafWords * sizeof(Word))) : nullptr;
    if (leaf == nullptr)
        return false;
    // Atomic because neighbouring blocks share the word; inserting a recorded pointer again
    // changes nothing and still returns true.
    leaf[LeafWord(a)].fetch_or(LeafBit(a), std::memory_order_acq_rel);
    return true;
}

bool ConcurrentOwnershipMap::Remove(const void* ptr)
{
    uint64_t a = reinterpret_cast<uintptr_t>(ptr);
    Slot* third = ThirdTable(a, false);
    Word* leaf = third ? reinterpret_cast<Word*>(third[ThirdIndex(a)].load(std::memory_order_acquire)) : nullptr;
    if (leaf == nullptr)
        return false;
    uint32_t bit = LeafBit(a);
    // The previous word decides the answer, so of two threads removing the same pointer only one
    // gets true.
    return (leaf[LeafWord(a)].fetch_and(~bit, std::memory_order_acq_rel) & bit) != 0;
}

bool ConcurrentOwnershipMap::ContainsSlow(const void* ptr) const
{
    uint64_t a = reinterpret_cast<uintptr_t>(ptr);
    // A table found here also refills the thread's cache, so the next Contains nearby takes the
    // inline path.
    Slot* third = ThirdTable(a, false);
    Word* leaf = third ? reinterpret_cast<Word*>(third[ThirdIndex(a)].load(std::memory_order_acquire)) : nullptr;
    return leaf != nullptr && (leaf[LeafWord(a)].load(std::memory_order_acquire) & LeafBit(a)) != 0;
}
