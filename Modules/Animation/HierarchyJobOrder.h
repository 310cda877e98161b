#pragma once
// The order of a batch's Animator jobs by their transform hierarchy: ascending by the hierarchy's identity,
// the jobs of one hierarchy in collection order.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

struct TransformHierarchy;

class HierarchyJobOrder
{
public:
    // Takes the order of a batch whose hierarchy in collection position i is hierarchyAt(i); `ordered` says
    // they already ascend. The order follows from the hierarchies and their positions alone, so a batch of
    // the same hierarchies in the same collection order as the last one taken keeps that order without
    // sorting again. False when memory runs out: nothing is kept then.
    template<class HierarchyAt>
    bool Take(uint32_t count, HierarchyAt hierarchyAt, bool ordered)
    {
        bool same = m_Entries.size() == count;
        for (uint32_t i = 0; i < count && same; ++i)
            same = m_Entries[i].hierarchy == hierarchyAt(i);
        if (same)
            return true;
        m_Entries.resize_uninitialized(count);
        if (m_Entries.size() != count)
        {
            Release();
            return false;
        }
        for (uint32_t i = 0; i < count; ++i)
            m_Entries[i] = Entry{hierarchyAt(i), i};
        return ordered || SortPositions();
    }
    // The collection position of the job at this rank of the order taken last.
    uint32_t Position(uint32_t rank) const { return m_Entries[rank].position; }
    // Frees what is kept between batches.
    void Release();

private:
    // Entry i: the hierarchy of collection position i, only compared, and the position at rank i.
    struct Entry
    {
        const TransformHierarchy* hierarchy;
        uint32_t position;
    };
    bool SortPositions();

    dynamic_array<Entry> m_Entries{kMemAnimation};
};
