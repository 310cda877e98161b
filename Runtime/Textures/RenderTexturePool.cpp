/*
 * Lends out render textures by descriptor and keeps returned ones for reuse, so a repeated request
 * need not build new surfaces. A request is first normalized, then matched against the idle list;
 * failing a match, a new texture is made. A lent texture has a record in m_InUse under its
 * instance ID, and releasing it moves that record to the tail of the idle list. Collect advances
 * the frame count that idle ages are measured by and destroys entries that have waited too long.
 * Both stores hold IDs rather than pointers, so a texture may die elsewhere.
 */
#include "Runtime/Textures/RenderTexturePool.h"

#include <algorithm>
#include <cstdio>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"

namespace
{
TemporaryRenderTexturePool* g_Pool = nullptr;

// Flag bits a request must share with an idle texture: the rest only tune how it is used.
constexpr uint32_t kMatchedFlags = kRTFlagSRGB | kRTFlagRandomWrite | kRTFlagDepthSurfaceOption | kRTFlagNoResolvedColorSurface;
constexpr uint32_t kPoolHideFlags = 61;

// Bits outside the mask 0x154 may differ: flags 0x82 and 0xA2 both mask to 0, so a texture made on
// demand can serve a request that is not. shadowSamplingMode is not compared either.
bool Matches(const RenderTextureDesc& a, const RenderTextureDesc& b)
{
    return a.width == b.width && a.height == b.height && a.volumeDepth == b.volumeDepth && a.depthFormat == b.depthFormat &&
        a.colorFormat == b.colorFormat && a.dimension == b.dimension && a.vrUsage == b.vrUsage && a.antiAliasing == b.antiAliasing &&
        a.memoryless == b.memoryless && (a.flags & kMatchedFlags) == (b.flags & kMatchedFlags);
}

// Null when the ID no longer leads to a render texture, which callers take as gone.
RenderTexture* Resolve(int32_t instanceID) { return dynamic_object_cast<RenderTexture>(PPtrGetObject(instanceID)); }

void Destroy(int32_t instanceID)
{
    if (RenderTexture* texture = Resolve(instanceID))
        DestroyObjectAndFree(texture);
}

// The device learns which surfaces the pool hands out and takes back.
void HintSurfacesInUse(const RenderTexture& texture, bool inUse)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (!device)
        return;
    if (RenderSurfaceHandle color = texture.GetColorSurface())
        device->SetColorSurfaceInUse(color, inUse);
    if (RenderSurfaceHandle resolve = texture.GetResolveSurface())
        device->SetColorSurfaceInUse(resolve, inUse);
    if (RenderSurfaceHandle depth = texture.GetDepthSurface())
        device->SetDepthSurfaceInUse(depth, inUse);
}

// A rebuilt device left the idle textures without contents: none is kept for reuse.
void DeviceResetHook()
{
    // Collect raises the count before it compares, so even an entry released at the current count
    // has age 1 > 0 and goes. Lent textures are untouched.
    if (g_Pool)
        g_Pool->Collect(0);
}

// The descriptor a texture is made and recorded with; false for a request that cannot be met.
bool ResolveRequest(RenderTextureDesc& desc)
{
    // Used for the sRGB decision alone; desc keeps the format that was asked for.
    const int32_t format = desc.colorFormat == kRTFormatDefaultHDR ? GetDefaultHDRRenderTextureFormat() : desc.colorFormat;
    // Dropping the bit where it does not apply lets requests that differ only in it share idle
    // textures, since sRGB is one of the matched flags.
    if (GetActiveColorSpace() != 1 || format == GetDefaultHDRRenderTextureFormat())
        desc.flags &= ~kRTFlagSRGB;
    if (desc.width < 1 || desc.height < 1)
    {
        if (desc.dimension == 4)
            return false;
        const RenderTextureCameraOps* ops = GetRenderTextureCameraOps();
        int32_t cameraWidth = 0, cameraHeight = 0;
        if (!ops || !ops->currentCameraPixelSize || !ops->currentCameraPixelSize(cameraWidth, cameraHeight))
            return false;
        // A negative size divides the camera's: -2 x -4 under a 1920x1080 camera gives 960x270.
        // Both sides are replaced even if only one was below 1, so 512 x 0 becomes 1920x1080.
        desc.width = desc.width < 0 ? cameraWidth / -desc.width : cameraWidth;
        desc.height = desc.height < 0 ? cameraHeight / -desc.height : cameraHeight;
    }
    // The division above can reach 0, as with 1080 / 2000.
    desc.width = std::max(desc.width, 1);
    desc.height = std::max(desc.height, 1);
    // Cube faces must be square with a power-of-two side: 256x256 passes, 256x128 and 300x300 do
    // not.
    if (desc.dimension == 4 && (desc.width != desc.height || !IsPowerOfTwo(desc.width)))
        return false;
    return desc.antiAliasing >= 1;
}
} // namespace

TemporaryRenderTexturePool::TemporaryRenderTexturePool()
{
    FixedSizeBlockAllocatorInit(m_EntryBlocks.blocks, kMemPoolAlloc, static_cast<int32_t>(sizeof(IdleEntry)), 4096, alignof(IdleEntry));
}

TemporaryRenderTexturePool::~TemporaryRenderTexturePool() { ReleaseAll(); }

// Frees the entry but leaves its texture alive, so callers copy the ID or the next pointer
// beforehand. A missing neighbour means the list's own end pointer moves instead.
void TemporaryRenderTexturePool::RemoveIdle(IdleEntry* entry)
{
    (entry->prev ? entry->prev->next : m_IdleFirst) = entry->next;
    (entry->next ? entry->next->prev : m_IdleLast) = entry->prev;
    --m_IdleCount;
    FixedSizeBlockAllocatorFree(m_EntryBlocks.blocks, entry);
}

// Writes the resolved size and flags back into desc, and returns null when the request cannot be
// met. A texture returned for an on-demand request may still have no surfaces.
RenderTexture* TemporaryRenderTexturePool::Get(RenderTextureDesc& desc)
{
    if (!ResolveRequest(desc))
        return nullptr;

    RenderTexture* texture = nullptr;
    // Releases append at the tail, so the first match is the one idle longest. Entries whose
    // texture has died are passed over here and left for Collect.
    for (IdleEntry* entry = m_IdleFirst; entry; entry = entry->next)
    {
        RenderTexture* candidate = Resolve(entry->texture);
        if (!candidate || !Matches(entry->desc, desc))
            continue;
        texture = candidate;
        // The entry is freed here; the loop has to break before it would read entry->next.
        RemoveIdle(entry);
        GLTextureSettings& settings = texture->GetSettingsForWriting();
        settings.Reset();
        settings.m_WrapU = settings.m_WrapV = settings.m_WrapW = 1;
        settings.m_Aniso = 0;
        texture->ApplySettings();
        const bool onDemand = (desc.flags & kRTFlagCreatedOnDemand) != 0;
        // The on-demand bit is not part of the match, so it is taken from the new request; the
        // texture's other flags stay.
        texture->SetFlags(onDemand ? (texture->GetFlags() | kRTFlagCreatedOnDemand) : (texture->GetFlags() & ~kRTFlagCreatedOnDemand));
        if (onDemand && texture->IsCreated())
            DiscardContents(texture, true, true);
        // Undoes an orientation the previous borrower may have set.
        texture->SetTexelHeightSign(true);
        break;
    }
    if (!texture)
    {
        ++m_CreatedCount;
        texture = ObjectProduce<RenderTexture>(kMemBaseObject);
        texture->Reset();
        // As a reused one: no anisotropy, or a quality level forcing it would reach the first frame's shadow
        // masks and distance shadow maps.
        texture->GetSettingsForWriting().m_Aniso = 0;
        texture->SetHideFlags(kPoolHideFlags);
        char name[64];
        snprintf(name, sizeof(name), "TempBuffer %d %ix%i", m_CreatedCount, desc.width, desc.height);
        texture->SetName(name);
        // The descriptor goes in before Create, because its setters are refused once surfaces
        // exist.
        texture->SetDesc(desc);
        texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        if (!(desc.flags & kRTFlagCreatedOnDemand))
            texture->Create();
    }
    // The resolved request is recorded, not the texture's own descriptor; it follows the texture
    // into the idle list and is what later requests are compared with.
    m_InUse.insert_or_assign(texture->GetInstanceID(), desc);
    HintSurfacesInUse(*texture, true);
    return texture;
}

// Takes the request by value because resolving rewrites it. Camera-relative sizes are resolved
// afresh: a texture lent at 1920x1080 for -1 x -1 no longer fits once the camera is 1280x720.
bool TemporaryRenderTexturePool::Fits(const RenderTexture& texture, RenderTextureDesc request) const
{
    const auto record = m_InUse.find(texture.GetInstanceID());
    return record != m_InUse.end() && ResolveRequest(request) && Matches(record->second, request);
}

// Null is ignored. A second release of the same texture finds no record and only logs, which keeps
// an ID from entering the idle list twice.
void TemporaryRenderTexturePool::Release(RenderTexture* texture)
{
    if (!texture)
        return;
    const auto record = m_InUse.find(texture->GetInstanceID());
    if (record == m_InUse.end())
    {
        ErrorStringObject("Attempting to release RenderTexture that were not gotten as a temp buffer", texture->GetInstanceID());
        return;
    }
    IdleEntry* entry = static_cast<IdleEntry*>(FixedSizeBlockAllocatorAllocateElement(m_EntryBlocks.blocks));
    if (entry == nullptr)
        OutOfMemoryError(sizeof(IdleEntry), alignof(IdleEntry), kMemPoolAlloc, __LINE__, __FILE__);
    entry->prev = m_IdleLast;
    entry->next = nullptr;
    entry->releaseFrame = m_FrameCount;
    entry->texture = record->first;
    entry->desc = record->second;
    (m_IdleLast ? m_IdleLast->next : m_IdleFirst) = entry;
    m_IdleLast = entry;
    ++m_IdleCount;
    // Only now, since the entry was filled from this record.
    m_InUse.erase(record);
    HintSurfacesInUse(*texture, false);
}

// Each call counts as one frame. With maxIdleFrames 2, an entry released at count 10 survives
// counts 11 and 12 and is destroyed at 13.
void TemporaryRenderTexturePool::Collect(int32_t maxIdleFrames)
{
    ++m_FrameCount;
    for (IdleEntry* entry = m_IdleFirst; entry;)
    {
        IdleEntry* next = entry->next;
        const int32_t age = static_cast<int32_t>(m_FrameCount - entry->releaseFrame);
        // A negative age, possible when the counter wraps, counts as expired so that the entry
        // cannot linger.
        if (age > maxIdleFrames || age < 0)
        {
            const int32_t id = entry->texture;
            RemoveIdle(entry);
            Destroy(id);
        }
        entry = next;
    }
}

// Drops the pool's bookkeeping for an ID without touching the object. One idle entry at most can
// carry it, hence the break.
void TemporaryRenderTexturePool::Forget(int32_t texture)
{
    m_InUse.erase(texture);
    for (IdleEntry* entry = m_IdleFirst; entry; entry = entry->next)
        if (entry->texture == texture)
        {
            RemoveIdle(entry);
            break;
        }
}

// Destroys lent textures as well as idle ones, so pointers still held by borrowers are dead
// afterwards.
void TemporaryRenderTexturePool::ReleaseAll()
{
    while (m_IdleFirst)
    {
        const int32_t id = m_IdleFirst->texture;
        RemoveIdle(m_IdleFirst);
        Destroy(id);
    }
    // Destroying one makes it leave the global pool's map: the map is emptied first.
    dynamic_array<int32_t> handedOut{kMemTempAlloc};
    handedOut.reserve(m_InUse.size());
    for (const auto& record : m_InUse)
        handedOut.push_back(record.first);
    m_InUse.clear();
    for (int32_t texture : handedOut)
        Destroy(texture);
}

// Creates the pool on first use, whereas GetTemporaryRenderTexturePoolPtr returns null until one
// exists.
TemporaryRenderTexturePool& GetTemporaryRenderTexturePool()
{
    if (!g_Pool)
        CreateTemporaryRenderTexturePool();
    return *g_Pool;
}

TemporaryRenderTexturePool* GetTemporaryRenderTexturePoolPtr() { return g_Pool; }

void CreateTemporaryRenderTexturePool()
{
    // Also keeps the reset hook from being registered twice.
    if (g_Pool)
        return;
    g_Pool = OrvixNew<TemporaryRenderTexturePool>(kMemRenderer);
    GetEngineCallbacks().gfxDeviceReset.Register(&DeviceResetHook);
}

void DestroyTemporaryRenderTexturePool()
{
    GetEngineCallbacks().gfxDeviceReset.Unregister(&DeviceResetHook);
    if (g_Pool)
        OrvixDelete(g_Pool, kMemRenderer);
    // Cleared only after the deletion, so the global still points at the pool while its destructor
    // destroys textures.
    g_Pool = nullptr;
}

RenderTextureDesc MakeTemporaryRenderTextureDesc(int32_t width, int32_t height, int32_t depthFormat, int32_t colorFormat, uint32_t creationFlags,
    int32_t volumeDepth, int32_t readWrite, int32_t antiAliasing, uint32_t memoryless)
{
    RenderTextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.antiAliasing = antiAliasing;
    desc.volumeDepth = volumeDepth;
    desc.colorFormat = colorFormat;
    desc.depthFormat = depthFormat;
    // Cube wins when both the cube and array flags are given.
    desc.dimension = (creationFlags & kTempRTCube) ? 4 : (creationFlags & kTempRT2DArray) ? 5 : 2;
    desc.shadowSamplingMode = kShadowSamplingLeaveUnchanged;
    desc.vrUsage = 0;
    desc.flags = kRTFlagsDefault;
    // Provisional: ResolveRequest may clear the bit again. Sizes below 1 likewise pass through
    // here unresolved.
    if (readWrite != 1)
        desc.flags |= kRTFlagSRGB;
    if (creationFlags & kTempRTRandomWrite)
        desc.flags |= kRTFlagRandomWrite;
    if (creationFlags & kTempRTDepthSurfaceOption)
        desc.flags |= kRTFlagDepthSurfaceOption;
    if (creationFlags & kTempRTCreatedOnDemand)
        desc.flags |= kRTFlagCreatedOnDemand;
    desc.memoryless = memoryless;
    return desc;
}

RenderTexture* GetTemporaryRenderTexture(TemporaryRenderTexturePool& pool, int32_t width, int32_t height, int32_t depthFormat, int32_t colorFormat,
    uint32_t creationFlags, int32_t volumeDepth, int32_t readWrite, int32_t antiAliasing, uint32_t memoryless)
{
    RenderTextureDesc desc =
        MakeTemporaryRenderTextureDesc(width, height, depthFormat, colorFormat, creationFlags, volumeDepth, readWrite, antiAliasing, memoryless);
    // The resolved descriptor is discarded, so a caller using camera-relative sizes reads the real
    // size from the texture.
    return pool.Get(desc);
}

RenderTexture* GetTemporaryRenderTextureDefault(TemporaryRenderTexturePool& pool, int32_t width, int32_t height, int32_t depthFormat,
    int32_t colorFormat, uint32_t creationFlags, int32_t readWrite, int32_t antiAliasing, uint32_t memoryless)
{
    return GetTemporaryRenderTexture(pool, width, height, depthFormat, colorFormat, creationFlags, 1, readWrite, antiAliasing, memoryless);
}
