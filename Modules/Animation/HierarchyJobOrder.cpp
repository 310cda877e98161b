/*
 * Sorts a batch's positions by hierarchy through a scratch array and writes the result back rank
 * by rank.
 */
#include "Modules/Animation/HierarchyJobOrder.h"

#include <algorithm>
#include <functional>

bool HierarchyJobOrder::SortPositions()
{
    const uint32_t count = static_cast<uint32_t>(m_Entries.size());
    dynamic_array<uint32_t> positions(kMemTempJobAlloc);
    positions.resize_uninitialized(count);
    if (positions.size() != count)
    {
        Release();
        return false;
    }
    for (uint32_t i = 0; i < count; ++i)
        positions[i] = i;
    const Entry* entries = m_Entries.data();
    std::sort(positions.begin(), positions.end(), [entries](uint32_t a, uint32_t b) {
        if (entries[a].hierarchy != entries[b].hierarchy)
            return std::less<const TransformHierarchy*>()(entries[a].hierarchy, entries[b].hierarchy);
        return a < b;
    });
    // Only the position field is overwritten: entry i keeps the hierarchy of collection position
    // i, which the next Take compares. Hierarchies {B, A, B} with A below B give positions {1, 0,
    // 2}.
    for (uint32_t i = 0; i < count; ++i)
        m_Entries[i].position = positions[i];
    return true;
}

void HierarchyJobOrder::Release()
{
    dynamic_array<Entry>(kMemAnimation).swap(m_Entries);
}
