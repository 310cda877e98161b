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

bool Matches(const RenderTextureDesc& a, const RenderTextureDesc& b)
{
    return a.width == b.width && a.height == b.height && a.volumeDepth == b.volumeDepth && a.depthFormat == b.depthFormat &&
        a.colorFormat == b.colorFormat && a.dimension == b.dimension && a.vrUsage == b.vrUsage && a.antiAliasing == b.antiAliasing &&
        a.memoryless == b.memoryless && (a.flags & kMatchedFlags) == (b.flags & kMatchedFlags);
}

RenderTexture* Resolve(int32_t instanceID) { return dynamic_object_cast<RenderTexture>(PPtrGetObject(instanceID)); }

void Destroy(int32_t instanceID)
{
    if (RenderTexture* texture = Resolve(instanceID))
        DestroyObjectAndFree(texture);
}

// A rebuilt device left the idle textures without contents: none is kept for reuse.
void DeviceResetHook()
{
    if (g_Pool)
        g_Pool->Collect(0);
}
} // namespace

TemporaryRenderTexturePool::TemporaryRenderTexturePool() = default;

TemporaryRenderTexturePool::~TemporaryRenderTexturePool()
{
    ReleaseAll();
    while (m_FreeEntries)
    {
        IdleEntry* next = m_FreeEntries->next;
        ORVIX_FREE(kMemPoolAlloc, m_FreeEntries);
        m_FreeEntries = next;
    }
}

TemporaryRenderTexturePool::IdleEntry* TemporaryRenderTexturePool::AllocateEntry()
{
    if (IdleEntry* entry = m_FreeEntries)
    {
        m_FreeEntries = entry->next;
        return entry;
    }
    return static_cast<IdleEntry*>(ORVIX_MALLOC_ALIGNED(kMemPoolAlloc, sizeof(IdleEntry), alignof(IdleEntry)));
}

void TemporaryRenderTexturePool::RemoveIdle(IdleEntry* entry)
{
    (entry->prev ? entry->prev->next : m_IdleFirst) = entry->next;
    (entry->next ? entry->next->prev : m_IdleLast) = entry->prev;
    --m_IdleCount;
    entry->next = m_FreeEntries;
    m_FreeEntries = entry;
}

TemporaryRenderTexturePool::InUse* TemporaryRenderTexturePool::FindInUse(int32_t texture)
{
    InUse* found = std::lower_bound(m_InUse.begin(), m_InUse.end(), texture, [](const InUse& a, int32_t id) { return a.texture < id; });
    return found != m_InUse.end() && found->texture == texture ? found : nullptr;
}

RenderTexture* TemporaryRenderTexturePool::Get(RenderTextureDesc& desc)
{
    const int32_t format = desc.colorFormat == kRTFormatDefaultHDR ? GetDefaultHDRRenderTextureFormat() : desc.colorFormat;
    if (GetActiveColorSpace() != 1 || format == GetDefaultHDRRenderTextureFormat())
        desc.flags &= ~kRTFlagSRGB;
    if (desc.width < 1 || desc.height < 1)
    {
        if (desc.dimension == 4)
            return nullptr;
        const RenderTextureCameraOps* ops = GetRenderTextureCameraOps();
        int32_t cameraWidth = 0, cameraHeight = 0;
        if (!ops || !ops->currentCameraPixelSize || !ops->currentCameraPixelSize(cameraWidth, cameraHeight))
            return nullptr;
        desc.width = desc.width < 0 ? cameraWidth / -desc.width : cameraWidth;
        desc.height = desc.height < 0 ? cameraHeight / -desc.height : cameraHeight;
    }
    desc.width = std::max(desc.width, 1);
    desc.height = std::max(desc.height, 1);
    if (desc.dimension == 4 && (desc.width != desc.height || !IsPowerOfTwo(desc.width)))
        return nullptr;
    if (desc.antiAliasing < 1)
        return nullptr;

    RenderTexture* texture = nullptr;
    for (IdleEntry* entry = m_IdleFirst; entry; entry = entry->next)
    {
        RenderTexture* candidate = Resolve(entry->texture);
        if (!candidate || !Matches(entry->desc, desc))
            continue;
        texture = candidate;
        RemoveIdle(entry);
        GLTextureSettings& settings = texture->GetSettingsForWriting();
        settings.Reset();
        settings.m_WrapU = settings.m_WrapV = settings.m_WrapW = 1;
        settings.m_Aniso = 0;
        texture->ApplySettings();
        const bool onDemand = (desc.flags & kRTFlagCreatedOnDemand) != 0;
        texture->SetFlags(onDemand ? (texture->GetFlags() | kRTFlagCreatedOnDemand) : (texture->GetFlags() & ~kRTFlagCreatedOnDemand));
        if (onDemand && texture->IsCreated())
            DiscardContents(texture, true, true);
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
        texture->SetDesc(desc);
        texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        if (!(desc.flags & kRTFlagCreatedOnDemand))
            texture->Create();
    }
    const InUse record = {texture->GetInstanceID(), desc};
    InUse* at = std::lower_bound(m_InUse.begin(), m_InUse.end(), record.texture, [](const InUse& a, int32_t id) { return a.texture < id; });
    m_InUse.insert(at, record);
    return texture;
}

void TemporaryRenderTexturePool::Release(RenderTexture* texture)
{
    if (!texture)
        return;
    InUse* record = FindInUse(texture->GetInstanceID());
    if (!record)
    {
        ErrorStringObject("Attempting to release RenderTexture that were not gotten as a temp buffer", texture->GetInstanceID());
        return;
    }
    IdleEntry* entry = AllocateEntry();
    entry->prev = m_IdleLast;
    entry->next = nullptr;
    entry->releaseFrame = m_FrameCount;
    entry->texture = record->texture;
    entry->desc = record->desc;
    (m_IdleLast ? m_IdleLast->next : m_IdleFirst) = entry;
    m_IdleLast = entry;
    ++m_IdleCount;
    m_InUse.erase(record);
}

void TemporaryRenderTexturePool::Collect(int32_t maxIdleFrames)
{
    ++m_FrameCount;
    for (IdleEntry* entry = m_IdleFirst; entry;)
    {
        IdleEntry* next = entry->next;
        const int32_t age = static_cast<int32_t>(m_FrameCount - entry->releaseFrame);
        if (age > maxIdleFrames || age < 0)
        {
            const int32_t id = entry->texture;
            RemoveIdle(entry);
            Destroy(id);
        }
        entry = next;
    }
}

void TemporaryRenderTexturePool::Forget(int32_t texture)
{
    if (InUse* record = FindInUse(texture))
        m_InUse.erase(record);
    for (IdleEntry* entry = m_IdleFirst; entry; entry = entry->next)
        if (entry->texture == texture)
        {
            RemoveIdle(entry);
            break;
        }
}

void TemporaryRenderTexturePool::ReleaseAll()
{
    while (m_IdleFirst)
    {
        const int32_t id = m_IdleFirst->texture;
        RemoveIdle(m_IdleFirst);
        Destroy(id);
    }
    dynamic_array<InUse> handedOut{kMemTempAlloc};
    handedOut.swap(m_InUse);
    for (const InUse& record : handedOut)
        Destroy(record.texture);
}

TemporaryRenderTexturePool& GetTemporaryRenderTexturePool()
{
    if (!g_Pool)
        CreateTemporaryRenderTexturePool();
    return *g_Pool;
}

TemporaryRenderTexturePool* GetTemporaryRenderTexturePoolPtr() { return g_Pool; }

void CreateTemporaryRenderTexturePool()
{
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
    g_Pool = nullptr;
}

RenderTexture* GetTemporaryRenderTexture(TemporaryRenderTexturePool& pool, int32_t width, int32_t height, int32_t depthFormat, int32_t colorFormat,
    uint32_t creationFlags, int32_t volumeDepth, int32_t readWrite, int32_t antiAliasing, uint32_t memoryless)
{
    RenderTextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.antiAliasing = antiAliasing;
    desc.volumeDepth = volumeDepth;
    desc.colorFormat = colorFormat;
    desc.depthFormat = depthFormat;
    desc.dimension = (creationFlags & kTempRTCube) ? 4 : (creationFlags & kTempRT2DArray) ? 5 : 2;
    desc.shadowSamplingMode = kShadowSamplingLeaveUnchanged;
    desc.vrUsage = 0;
    desc.flags = kRTFlagsDefault;
    if (readWrite != 1)
        desc.flags |= kRTFlagSRGB;
    if (creationFlags & kTempRTRandomWrite)
        desc.flags |= kRTFlagRandomWrite;
    if (creationFlags & kTempRTDepthSurfaceOption)
        desc.flags |= kRTFlagDepthSurfaceOption;
    if (creationFlags & kTempRTCreatedOnDemand)
        desc.flags |= kRTFlagCreatedOnDemand;
    desc.memoryless = memoryless;
    return pool.Get(desc);
}

RenderTexture* GetTemporaryRenderTextureDefault(TemporaryRenderTexturePool& pool, int32_t width, int32_t height, int32_t depthFormat,
    int32_t colorFormat, uint32_t creationFlags, int32_t readWrite, int32_t antiAliasing, uint32_t memoryless)
{
    return GetTemporaryRenderTexture(pool, width, height, depthFormat, colorFormat, creationFlags, 1, readWrite, antiAliasing, memoryless);
}
