// The texture module's start-up, frame and shutdown entries: the built-in textures, the upload ring and
// the temporary render-texture pool.
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Objects/Player/EngineServices.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Textures/AsyncUploadManager.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/LowerResBlitTexture.h"
#include "Runtime/Textures/PerCameraCache.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderTexturePool.h"
#include "Runtime/Textures/Texture.h"

namespace
{
void PoolCollect(int32_t maxIdleFrames)
{
    if (TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr())
        pool->Collect(maxIdleFrames);
}

void PoolReleaseAll()
{
    if (TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr())
        pool->ReleaseAll();
}

void UploadUpdate(bool) { AsyncUploadTimeSlicedUpdateHook(); }

uint32_t BlitTextureID(Object* texture) { return texture->Is<Texture>() ? static_cast<Texture*>(texture)->GetTextureID() : 0; }

void BlitTextureSetDataSize(Object* texture, int32_t width, int32_t height)
{
    if (texture->Is<LowerResBlitTexture>())
        static_cast<LowerResBlitTexture*>(texture)->SetDataSize(width, height);
}

const LowerResBlitTextureHooks s_BlitHooks = {&BlitTextureID, &BlitTextureSetDataSize};

void ReloadTexturesOnDevice() { ReloadAllTextures(true, true, false); }
const GfxResourceReloadHooks s_ReloadHooks = {&ReloadTexturesOnDevice, &ReleaseAllRenderTextures};

void InitializeTextures(void*)
{
    CreateTemporaryRenderTexturePool();
    CreateAsyncUploadManager();
    GetEngineServices().asyncUploadManagerUpdate = &UploadUpdate;
    EngineServices& s = GetEngineServices();
    s.renderTexturePoolCollect = &PoolCollect;
    s.renderTexturePoolReleaseAll = &PoolReleaseAll;
    GetEngineCallbacks().afterEngineInitGraphics.Register(&InitializeBuiltinTextures);
    GetEngineCallbacks().afterEngineInitGraphics.Register(&CreatePerCameraCacheRegistry);
    SetLowerResBlitTextureHooks(&s_BlitHooks);
    SetGfxResourceReloadHooks(&s_ReloadHooks);
}

void CleanupTextures(void*)
{
    EngineServices& s = GetEngineServices();
    if (s.renderTexturePoolCollect == &PoolCollect)
        s.renderTexturePoolCollect = nullptr;
    if (s.renderTexturePoolReleaseAll == &PoolReleaseAll)
        s.renderTexturePoolReleaseAll = nullptr;
    if (s.asyncUploadManagerUpdate == &UploadUpdate)
        s.asyncUploadManagerUpdate = nullptr;
    DestroyAsyncUploadManager();
    DestroyTemporaryRenderTexturePool();
    GetEngineCallbacks().afterEngineInitGraphics.Unregister(&InitializeBuiltinTextures);
    GetEngineCallbacks().afterEngineInitGraphics.Unregister(&CreatePerCameraCacheRegistry);
    DestroyPerCameraCacheRegistry();
    if (GetLowerResBlitTextureHooks() == &s_BlitHooks)
        SetLowerResBlitTextureHooks(nullptr);
    if (GetGfxResourceReloadHooks() == &s_ReloadHooks)
        SetGfxResourceReloadHooks(nullptr);
    ResetBuiltinTextures();
}
RuntimeInitializeAndCleanupRegistrar s_Textures(&InitializeTextures, &CleanupTextures);
} // namespace
