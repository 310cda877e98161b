/*
 * Joins the GI mappings of several scenes in one set of arrays whose entries refer to each other
 * by index, and takes single scenes out again. Appending raises the incoming indices by the array
 * sizes found beforehand; removal cuts one block of systems with its renderers and atlases and
 * lowers the indices above the cut. m_SystemRanges says which block of m_Systems belongs to which
 * scene, and its order must follow the order of the blocks. Both operations end by rebuilding the
 * sorted renderer lookup that FindRenderer searches.
 */
#include "Runtime/Lighting/SceneGIMapping.h"

#include <algorithm>

namespace
{
template<class T>
void CopyArray(dynamic_array<T>& to, const dynamic_array<T>& from)
{
    to.resize_uninitialized(from.size());
    for (size_t i = 0; i < from.size(); ++i)
        to[i] = from[i];
}

template<class T>
void EraseRange(dynamic_array<T>& array, size_t first, size_t count)
{
    // Clamps to the array's end: with 5 elements, first 3 and count 4, only elements 3 and 4 go.
    if (count == 0 || first >= array.size())
        return;
    const size_t end = std::min(array.size(), first + count);
    array.erase(array.begin() + first, array.begin() + end);
}
} // namespace

void EnlightenSceneMapping::CopyFrom(const EnlightenSceneMapping& other)
{
    if (&other == this)
        return;
    CopyArray(m_Renderers, other.m_Renderers);
    CopyArray(m_Systems, other.m_Systems);
    CopyArray(m_Probesets, other.m_Probesets);
    CopyArray(m_SystemRanges, other.m_SystemRanges);
    CopyArray(m_SystemAtlases, other.m_SystemAtlases);
    CopyArray(m_TerrainChunks, other.m_TerrainChunks);
    CopyArray(m_RendererLookup, other.m_RendererLookup);
}

void EnlightenSceneMapping::RebuildRendererLookup()
{
    m_RendererLookup.clear();
    for (size_t i = 0; i < m_Renderers.size(); ++i)
        m_RendererLookup.push_back(LookupEntry{m_Renderers[i].renderer.GetInstanceID(), static_cast<int32_t>(i)});
    // Stability matters: entries with equal identifiers stay in index order, so unique keeps the
    // lowest index. Identifiers 7, 3, 7 sort to (3,1), (7,0), (7,2) and end as (3,1), (7,0).
    std::stable_sort(m_RendererLookup.begin(), m_RendererLookup.end(),
        [](const LookupEntry& a, const LookupEntry& b) { return a.rendererInstanceID < b.rendererInstanceID; });
    // The first entry of each renderer stays.
    auto end = std::unique(m_RendererLookup.begin(), m_RendererLookup.end(),
        [](const LookupEntry& a, const LookupEntry& b) { return a.rendererInstanceID == b.rendererInstanceID; });
    m_RendererLookup.resize_uninitialized(static_cast<size_t>(end - m_RendererLookup.begin()));
}

// Binary search over the sorted lookup, so a change to m_Renderers shows here only after
// RebuildRendererLookup.
int32_t EnlightenSceneMapping::FindRenderer(int32_t rendererInstanceID) const
{
    const LookupEntry* first = m_RendererLookup.begin();
    const LookupEntry* last = m_RendererLookup.end();
    const LookupEntry* at = std::lower_bound(first, last, rendererInstanceID, [](const LookupEntry& e, int32_t id) { return e.rendererInstanceID < id; });
    // lower_bound stops at the first identifier not below the wanted one, which may be a different
    // one.
    return at != last && at->rendererInstanceID == rendererInstanceID ? at->index : -1;
}

// The result is a position in m_SystemRanges, the form RemoveSceneMapping takes; that method
// ignores the -1 of a miss.
int32_t EnlightenSceneMapping::FindSceneEntry(int32_t sceneHandle) const
{
    for (size_t i = 0; i < m_SystemRanges.size(); ++i)
        if (m_SystemRanges[i].sceneHandle == sceneHandle)
            return static_cast<int32_t>(i);
    return -1;
}

void EnlightenSceneMapping::SetSingleSceneMapping(int32_t sceneHandle)
{
    // Without systems no range is left, and FindSceneEntry then finds nothing.
    m_SystemRanges.clear();
    if (!m_Systems.empty())
        m_SystemRanges.push_back(SceneRange{sceneHandle, 0, static_cast<int32_t>(m_Systems.size())});
}

void EnlightenSceneMapping::AppendSceneMapping(int32_t sceneHandle, const EnlightenSceneMapping& source)
{
    if (&source == this)
        return;
    // Taken before anything is pushed, since these sizes are the offsets for the incoming indices.
    // With 10 renderers and 2 atlases present, an incoming system with rendererIndex 4 and
    // atlasIndex 0 gets 14 and 2.
    const uint32_t renderers = static_cast<uint32_t>(m_Renderers.size());
    const int32_t systems = static_cast<int32_t>(m_Systems.size());
    const int32_t atlases = static_cast<int32_t>(m_SystemAtlases.size());
    m_SystemRanges.push_back(SceneRange{sceneHandle, systems, static_cast<int32_t>(source.m_Systems.size())});
    for (EnlightenRendererInformation r : source.m_Renderers)
    {
        r.systemId += systems;
        m_Renderers.push_back(r);
    }
    for (EnlightenSystemInformation s : source.m_Systems)
    {
        s.rendererIndex += renderers;
        s.atlasIndex += atlases;
        m_Systems.push_back(s);
    }
    for (EnlightenSystemAtlasInformation a : source.m_SystemAtlases)
    {
        a.firstSystemId += systems;
        m_SystemAtlases.push_back(a);
    }
    for (EnlightenTerrainChunksInformation t : source.m_TerrainChunks)
    {
        t.firstSystemId += systems;
        m_TerrainChunks.push_back(t);
    }
    RebuildRendererLookup();
}

IndexShift EnlightenSceneMapping::RemoveSceneMapping(int32_t rangeIndex)
{
    IndexShift shift;
    if (rangeIndex < 0 || static_cast<size_t>(rangeIndex) >= m_SystemRanges.size())
        return shift;
    // A copy, because the entry is erased before its values are last used.
    const SceneRange range = m_SystemRanges[static_cast<size_t>(rangeIndex)];
    const bool last = static_cast<size_t>(rangeIndex) + 1 == m_SystemRanges.size();
    const int32_t a = range.firstIndex;
    int32_t n = range.count;
    // A range reaching outside m_Systems is cut to what exists; with n at 0 its entry is still
    // dropped.
    if (a < 0 || a > static_cast<int32_t>(m_Systems.size()))
        n = 0;
    else if (a + n > static_cast<int32_t>(m_Systems.size()))
        n = static_cast<int32_t>(m_Systems.size()) - a;

    uint32_t firstRenderer = 0, endRenderer = 0;
    int32_t firstAtlas = 0, lastAtlas = -1;
    if (n > 0)
    {
        // The renderer block runs from the first system's start to the last system's end, which
        // requires the scene's systems to hold their renderers contiguously and in order. Systems
        // with start 4, size 2 and start 6, size 3 give 4 to 9, so m is 5.
        const EnlightenSystemInformation& begin = m_Systems[static_cast<size_t>(a)];
        const EnlightenSystemInformation& end = m_Systems[static_cast<size_t>(a + n - 1)];
        firstRenderer = begin.rendererIndex;
        endRenderer = std::max(firstRenderer, end.rendererIndex + end.rendererSize);
        firstAtlas = lastAtlas = begin.atlasIndex;
        // Atlas indices need not rise with the system index, so the whole block is scanned for the
        // lowest and highest.
        for (int32_t s = a; s < a + n; ++s)
        {
            firstAtlas = std::min(firstAtlas, m_Systems[static_cast<size_t>(s)].atlasIndex);
            lastAtlas = std::max(lastAtlas, m_Systems[static_cast<size_t>(s)].atlasIndex);
        }
    }
    const uint32_t m = endRenderer - firstRenderer;
    const int32_t removedAtlases = lastAtlas >= firstAtlas ? lastAtlas - firstAtlas + 1 : 0;

    EraseRange(m_Renderers, firstRenderer, m);
    EraseRange(m_Systems, static_cast<size_t>(a), static_cast<size_t>(n));
    m_SystemRanges.erase(m_SystemRanges.begin() + rangeIndex);
    if (removedAtlases > 0)
        EraseRange(m_SystemAtlases, static_cast<size_t>(firstAtlas), static_cast<size_t>(removedAtlases));

    // Stored ids still use the numbering from before the cut: with a = 3 and n = 2, id 5 becomes 3
    // and id 2 stays.
    for (EnlightenRendererInformation& r : m_Renderers)
        if (r.systemId >= a + n)
            r.systemId -= n;
    // Position a now holds the first system after the cut.
    for (size_t s = static_cast<size_t>(a); s < m_Systems.size(); ++s)
    {
        m_Systems[s].rendererIndex -= m;
        if (m_Systems[s].atlasIndex > lastAtlas)
            m_Systems[s].atlasIndex -= removedAtlases;
    }
    for (size_t r = static_cast<size_t>(rangeIndex); r < m_SystemRanges.size(); ++r)
        m_SystemRanges[r].firstIndex -= n;
    for (EnlightenSystemAtlasInformation& atlas : m_SystemAtlases)
        if (atlas.firstSystemId >= a + n)
            atlas.firstSystemId -= n;
    // Compacts in place; kept never passes t, so no unread entry is overwritten.
    size_t kept = 0;
    for (size_t t = 0; t < m_TerrainChunks.size(); ++t)
    {
        EnlightenTerrainChunksInformation chunk = m_TerrainChunks[t];
        if (chunk.firstSystemId >= a && chunk.firstSystemId < a + n)
            continue;
        if (chunk.firstSystemId >= a + n)
            chunk.firstSystemId -= n;
        m_TerrainChunks[kept++] = chunk;
    }
    m_TerrainChunks.resize_uninitialized(kept);
    RebuildRendererLookup();
    if (!last && removedAtlases > 0)
    {
        // Expressed in the old atlas numbering: removing atlases 2 and 3 gives start 4 and delta
        // -2, so 4 becomes 2. After the last range there is no later block to move, and the
        // default shift is returned.
        shift.start = lastAtlas + 1;
        shift.delta = -removedAtlases;
    }
    return shift;
}
