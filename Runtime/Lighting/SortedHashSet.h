#pragma once
// A set of 128-bit keys, each with an optional payload, sorted lazily and summarised by a content hash so
// that comparing two unchanged sets costs no walk.
#include <algorithm>
#include <cstdint>

#include "Runtime/Foundation/Containers/SpookyHash.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"

template<class Payload>
struct SortedHashEntry
{
    Hash128Value key;
    Payload payload;
};
template<>
struct SortedHashEntry<void>
{
    Hash128Value key;
};

template<class Payload>
class SortedHashSet
{
public:
    typedef SortedHashEntry<Payload> Entry;

    SortedHashSet() = default;
    explicit SortedHashSet(MemoryLabel label) : m_Entries(label) {}
    MemoryLabel GetMemoryLabel() const { return m_Entries.get_label(); }

    // Appends; equal keys after the first go at the next sort.
    void Add(const Entry& entry)
    {
        m_Entries.push_back(entry);
        m_NeedsSort = m_HashDirty = true;
    }
    void Add(const Hash128Value& key)
    {
        Entry entry{};
        entry.key = key;
        Add(entry);
    }
    // The last entry takes the removed one's place.
    bool Remove(const Hash128Value& key)
    {
        Entry* found = Find(key);
        if (!found)
            return false;
        *found = m_Entries.back();
        m_Entries.pop_back();
        m_NeedsSort = m_HashDirty = true;
        return true;
    }
    void Clear()
    {
        m_Entries.clear();
        m_NeedsSort = false;
        m_HashDirty = true;
    }
    Entry* Find(const Hash128Value& key)
    {
        Sort();
        Entry* end = m_Entries.data() + m_Entries.size();
        Entry* it = std::lower_bound(m_Entries.data(), end, key, [](const Entry& e, const Hash128Value& k) { return e.key < k; });
        return it != end && it->key == key ? it : nullptr;
    }
    const Entry* Find(const Hash128Value& key) const { return const_cast<SortedHashSet*>(this)->Find(key); }
    bool Contains(const Hash128Value& key) const { return Find(key) != nullptr; }

    // Sorted by key, compared as two unsigned 64-bit halves; the first of equal keys stays.
    void Sort() const
    {
        if (!m_NeedsSort)
            return;
        std::stable_sort(m_Entries.begin(), m_Entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
        auto last = std::unique(m_Entries.begin(), m_Entries.end(), [](const Entry& a, const Entry& b) { return a.key == b.key; });
        m_Entries.resize_uninitialized(static_cast<size_t>(last - m_Entries.begin()));
        m_NeedsSort = false;
    }
    // Each key in order chained onto the running hash from (0, 0); payloads do not count.
    const Hash128& GetContentHash() const
    {
        if (m_HashDirty)
        {
            Sort();
            Hash128 running;
            for (const Entry& entry : m_Entries)
                HashInto(running, entry.key.bytes, 16);
            m_ContentHash = running;
            m_HashDirty = false;
        }
        return m_ContentHash;
    }

    size_t size() const
    {
        Sort();
        return m_Entries.size();
    }
    bool empty() const { return m_Entries.empty(); }
    const Entry* begin() const
    {
        Sort();
        return m_Entries.data();
    }
    const Entry* end() const
    {
        Sort();
        return m_Entries.data() + m_Entries.size();
    }

private:
    mutable dynamic_array<Entry> m_Entries{kMemGI};
    mutable bool m_NeedsSort = false;
    mutable bool m_HashDirty = false;
    mutable Hash128 m_ContentHash;
};

// Keys wanted and not registered, and registered entries not wanted (with their payloads).
template<class Payload>
struct SortedHashSetDifference
{
    dynamic_array<Hash128Value> added{kMemTempAlloc};
    dynamic_array<SortedHashEntry<Payload>> removed{kMemTempAlloc};
};

// Added plus removed; nothing is walked when the two content hashes agree.
template<class Payload>
size_t SetDifference(const SortedHashSet<Payload>& registered, const SortedHashSet<void>& wanted, SortedHashSetDifference<Payload>& out)
{
    out.added.clear();
    out.removed.clear();
    registered.Sort();
    wanted.Sort();
    if (registered.GetContentHash() == wanted.GetContentHash())
        return 0;
    const SortedHashEntry<Payload>* r = registered.begin();
    const SortedHashEntry<void>* w = wanted.begin();
    while (r != registered.end() && w != wanted.end())
    {
        if (r->key == w->key)
            ++r, ++w;
        else if (w->key < r->key)
            out.added.push_back((w++)->key);
        else
            out.removed.push_back(*r++);
    }
    for (; w != wanted.end(); ++w)
        out.added.push_back(w->key);
    for (; r != registered.end(); ++r)
        out.removed.push_back(*r);
    return out.added.size() + out.removed.size();
}
