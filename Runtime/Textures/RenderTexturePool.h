#pragma once
// Scratch render targets for a frame or two: callers take one by descriptor and give it back; an idle
// texture with a matching descriptor is handed out again with its surfaces and contents, and textures
// left idle for more than the collection's limit of passes are destroyed. One pool for the engine; main
// thread only.
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Textures/RenderTexture.h"

// Creation flags of GetTemporaryRenderTexture.
enum TemporaryRenderTextureCreationFlags : uint32_t
{
    kTempRTCube = 0x1,
    kTempRTCreatedOnDemand = 0x2,
    kTempRTDepthSurfaceOption = 0x4,
    kTempRTRandomWrite = 0x10,
    kTempRT2DArray = 0x20,
};

class TemporaryRenderTexturePool
{
public:
    TemporaryRenderTexturePool();
    ~TemporaryRenderTexturePool();
    TemporaryRenderTexturePool(const TemporaryRenderTexturePool&) = delete;
    TemporaryRenderTexturePool& operator=(const TemporaryRenderTexturePool&) = delete;

    // Null for a request that cannot be met; the descriptor's size comes back resolved.
    RenderTexture* Get(RenderTextureDesc& desc);
    void Release(RenderTexture* texture);
    // Destroys idle textures older than the maximum of passes.
    void Collect(int32_t maxIdleFrames);
    // Destroys every texture of the pool, handed out or idle.
    void ReleaseAll();
    // A texture being destroyed leaves the pool, handed out or idle.
    void Forget(int32_t texture);

    int32_t GetIdleCount() const { return m_IdleCount; }
    int32_t GetInUseCount() const { return static_cast<int32_t>(m_InUse.size()); }
    int32_t GetCreatedCount() const { return m_CreatedCount; }

private:
    struct IdleEntry
    {
        IdleEntry* prev;
        IdleEntry* next;
        uint32_t releaseFrame;
        int32_t texture; // instance id
        RenderTextureDesc desc;
    };
    struct InUse
    {
        int32_t texture;
        RenderTextureDesc desc;
    };

    IdleEntry* AllocateEntry();
    void RemoveIdle(IdleEntry* entry);
    InUse* FindInUse(int32_t texture);

    IdleEntry* m_IdleFirst = nullptr;
    IdleEntry* m_IdleLast = nullptr;
    int32_t m_IdleCount = 0;
    // Entries are recycled through a free list and the in-use records kept sorted in one array, so the
    // per-frame traffic reaches the allocator only while the pool grows.
    IdleEntry* m_FreeEntries = nullptr;
    dynamic_array<InUse> m_InUse{kMemPoolAlloc};
    int32_t m_CreatedCount = 0;
    uint32_t m_FrameCount = 0;
};

TemporaryRenderTexturePool& GetTemporaryRenderTexturePool();
TemporaryRenderTexturePool* GetTemporaryRenderTexturePoolPtr();
void CreateTemporaryRenderTexturePool();
void DestroyTemporaryRenderTexturePool();

// A descriptor from the classic arguments; readWrite 1 is linear (no sRGB).
RenderTexture* GetTemporaryRenderTexture(TemporaryRenderTexturePool& pool, int32_t width, int32_t height, int32_t depthFormat, int32_t colorFormat,
    uint32_t creationFlags, int32_t volumeDepth, int32_t readWrite, int32_t antiAliasing, uint32_t memoryless);
// The same for a single slice.
RenderTexture* GetTemporaryRenderTextureDefault(TemporaryRenderTexturePool& pool, int32_t width, int32_t height, int32_t depthFormat,
    int32_t colorFormat, uint32_t creationFlags, int32_t readWrite, int32_t antiAliasing, uint32_t memoryless);
