#pragma once
// Scratch render targets for a frame or two: callers take one by descriptor and give it back; an idle
// texture with a matching descriptor is handed out again with its surfaces and contents, and textures
// left idle for more than the collection's limit of passes are destroyed. One pool for the engine; main
// thread only.
#include <map>

#include "Runtime/Serialization/Files/FixedSizeBlockAllocator.h"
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

// Single nodes of a container taken from a fixed-size block allocator, which learns the node size on first use.
template<class T>
struct PoolNodeAllocator
{
    using value_type = T;
    explicit PoolNodeAllocator(FixedSizeBlockAllocator* blocks) : blocks(blocks) {}
    template<class U>
    PoolNodeAllocator(const PoolNodeAllocator<U>& other) : blocks(other.blocks)
    {
    }
    T* allocate(size_t count)
    {
        if (blocks->elementSize == 0)
            FixedSizeBlockAllocatorInit(*blocks, kMemPoolAlloc, static_cast<int32_t>(sizeof(T)), 4096, alignof(T));
        void* node = count == 1 ? FixedSizeBlockAllocatorAllocate(*blocks, sizeof(T)) : nullptr;
        if (node == nullptr)
            OutOfMemoryError(count * sizeof(T), alignof(T), kMemPoolAlloc, __LINE__, __FILE__);
        return static_cast<T*>(node);
    }
    void deallocate(T* node, size_t) { FixedSizeBlockAllocatorFree(*blocks, node); }
    template<class U>
    bool operator==(const PoolNodeAllocator<U>& other) const
    {
        return blocks == other.blocks;
    }
    template<class U>
    bool operator!=(const PoolNodeAllocator<U>& other) const
    {
        return blocks != other.blocks;
    }
    FixedSizeBlockAllocator* blocks;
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
    // Whether a texture handed out by this pool is what the request would be given: its size resolved
    // as Get resolves it, and the descriptor fields an idle texture must share to be handed out again.
    bool Fits(const RenderTexture& texture, RenderTextureDesc request) const;
    // Destroys idle textures older than the maximum of passes.
    void Collect(int32_t maxIdleFrames);
    // Destroys every texture of the pool, handed out or idle.
    void ReleaseAll();
    // A texture being destroyed leaves the pool, handed out or idle.
    void Forget(int32_t texture);

    int32_t GetIdleCount() const { return m_IdleCount; }
    int32_t GetInUseCount() const { return static_cast<int32_t>(m_InUse.size()); }
    int32_t GetCreatedCount() const { return m_CreatedCount; }
    // The pages behind the idle entries and behind the in-use records.
    const FixedSizeBlockAllocator& GetEntryBlocks() const { return m_EntryBlocks.blocks; }
    const FixedSizeBlockAllocator& GetInUseBlocks() const { return m_InUseBlocks.blocks; }

private:
    struct IdleEntry
    {
        IdleEntry* prev;
        IdleEntry* next;
        uint32_t releaseFrame;
        int32_t texture; // instance id
        RenderTextureDesc desc;
    };
    struct OwnedBlocks
    {
        ~OwnedBlocks() { FixedSizeBlockAllocatorDestroy(blocks); }
        FixedSizeBlockAllocator blocks;
    };
    using InUseMap = std::map<int32_t, RenderTextureDesc, std::less<int32_t>, PoolNodeAllocator<std::pair<const int32_t, RenderTextureDesc>>>;

    void RemoveIdle(IdleEntry* entry);

    // Idle entries and in-use records come from pages of fixed-size blocks, so the per-frame get and
    // release traffic reaches the general allocator only when a page fills.
    OwnedBlocks m_EntryBlocks;
    OwnedBlocks m_InUseBlocks;
    IdleEntry* m_IdleFirst = nullptr;
    IdleEntry* m_IdleLast = nullptr;
    int32_t m_IdleCount = 0;
    InUseMap m_InUse{InUseMap::allocator_type(&m_InUseBlocks.blocks)};
    int32_t m_CreatedCount = 0;
    uint32_t m_FrameCount = 0;
};

TemporaryRenderTexturePool& GetTemporaryRenderTexturePool();
TemporaryRenderTexturePool* GetTemporaryRenderTexturePoolPtr();
void CreateTemporaryRenderTexturePool();
void DestroyTemporaryRenderTexturePool();

// A descriptor from the classic arguments; readWrite 1 is linear (no sRGB).
RenderTextureDesc MakeTemporaryRenderTextureDesc(int32_t width, int32_t height, int32_t depthFormat, int32_t colorFormat, uint32_t creationFlags,
    int32_t volumeDepth, int32_t readWrite, int32_t antiAliasing, uint32_t memoryless);
// Gets one for the descriptor of those arguments.
RenderTexture* GetTemporaryRenderTexture(TemporaryRenderTexturePool& pool, int32_t width, int32_t height, int32_t depthFormat, int32_t colorFormat,
    uint32_t creationFlags, int32_t volumeDepth, int32_t readWrite, int32_t antiAliasing, uint32_t memoryless);
// The same for a single slice.
RenderTexture* GetTemporaryRenderTextureDefault(TemporaryRenderTexturePool& pool, int32_t width, int32_t height, int32_t depthFormat,
    int32_t colorFormat, uint32_t creationFlags, int32_t readWrite, int32_t antiAliasing, uint32_t memoryless);
