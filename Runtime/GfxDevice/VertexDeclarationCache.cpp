/*
 * Looks a layout up in the published map first and takes the mutex only on a miss, then repeats
 * the search in the pending map before creating, so threads asking at once for one new layout
 * share one pointer.
 */
#include "Runtime/GfxDevice/VertexDeclarationCache.h"

#include <atomic>

namespace
{
std::atomic<uint32_t> s_Generation{0};
}

uint32_t GetVertexDeclarationGeneration() { return s_Generation.load(std::memory_order_acquire); }
void AdvanceVertexDeclarationGeneration() { s_Generation.fetch_add(1, std::memory_order_release); }

VertexDeclaration* VertexDeclarationCache::GetVertexDeclaration(const VertexChannelsInfo& key)
{
    auto published = m_Declarations.find(key);
    if (published != m_Declarations.end())
        return published->second;
    Mutex::AutoLock lock(m_Mutex);
    auto pending = m_Pending.find(key);
    if (pending != m_Pending.end())
        return pending->second;
    VertexDeclaration* declaration = CreateVertexDeclaration(key);
    m_Pending.emplace(key, declaration);
    return declaration;
}

void VertexDeclarationCache::MergePending()
{
    Mutex::AutoLock lock(m_Mutex);
    // A key published meanwhile keeps its published declaration.
    for (auto& entry : m_Pending)
        m_Declarations.emplace(entry.first, entry.second);
    m_Pending.clear();
}

void VertexDeclarationCache::ClearDeclarations()
{
    // Pending declarations are moved over first, so the loop below destroys them too.
    MergePending();
    if (m_Declarations.empty())
        return;
    for (auto& entry : m_Declarations)
        DestroyVertexDeclaration(entry.second);
    m_Declarations.clear();
    // This release increment pairs with the acquire load in the getter; an empty cache returned
    // above without advancing.
    s_Generation.fetch_add(1, std::memory_order_release);
}
