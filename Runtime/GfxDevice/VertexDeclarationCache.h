#pragma once
// Vertex declarations by channel layout, each created once by the back end. The published map is read
// without a lock; new declarations go into a pending map under the mutex and are published at the
// threaded client's flush points, when no other thread reads.
#include <cstdint>
#include <cstring>
#include <map>

#include "Runtime/Foundation/Memory/LabelledAllocator.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// The 32-byte layout: eight channel descriptors, compared byte by byte.
struct VertexChannelsInfo
{
    VertexChannelDesc channels[8];
};
static_assert(sizeof(VertexChannelsInfo) == 32, "the vertex channel layout is 32 bytes");

struct VertexChannelLayoutLess
{
    bool operator()(const VertexChannelsInfo& a, const VertexChannelsInfo& b) const { return memcmp(&a, &b, sizeof(a)) < 0; }
};

// Advances each time a cache destroys its declarations (a device going away), so code that keeps
// declaration pointers beyond one device's life knows to ask the current device again.
uint32_t GetVertexDeclarationGeneration();
// Also advanced by every device that goes, whether or not its declarations came from a cache.
void AdvanceVertexDeclarationGeneration();

class VertexDeclarationCache
{
public:
    VertexDeclarationCache() = default;
    // The declarations must have gone through ClearDeclarations first.
    virtual ~VertexDeclarationCache() = default;
    VertexDeclarationCache(const VertexDeclarationCache&) = delete;
    VertexDeclarationCache& operator=(const VertexDeclarationCache&) = delete;

    // Any thread.
    virtual VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& key);
    // Only while no other thread looks declarations up.
    void MergePending();
    void ClearDeclarations();

    size_t GetPublishedCount() const { return m_Declarations.size(); }

protected:
    // Called under the cache's mutex.
    virtual VertexDeclaration* CreateVertexDeclaration(const VertexChannelsInfo& key) = 0;
    virtual void DestroyVertexDeclaration(VertexDeclaration* declaration) = 0;

private:
    typedef std::map<VertexChannelsInfo, VertexDeclaration*, VertexChannelLayoutLess,
        LabelledAllocator<std::pair<const VertexChannelsInfo, VertexDeclaration*>, kMemVertexData>>
        DeclarationMap;
    DeclarationMap m_Declarations;
    DeclarationMap m_Pending;
    Mutex m_Mutex;
};
