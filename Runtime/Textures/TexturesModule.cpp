// The texture module's start-up, frame and shutdown entries: the built-in textures, the upload ring and
// the temporary render-texture pool.
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/Player/EngineServices.h"
#include "Runtime/Textures/AsyncUploadManager.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/RenderTexturePool.h"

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

void InitializeTextures(void*)
{
    CreateTemporaryRenderTexturePool();
    CreateAsyncUploadManager();
    GetEngineServices().asyncUploadManagerUpdate = &UploadUpdate;
    EngineServices& s = GetEngineServices();
    s.renderTexturePoolCollect = &PoolCollect;
    s.renderTexturePoolReleaseAll = &PoolReleaseAll;
    GetEngineCallbacks().afterEngineInitGraphics.Register(&InitializeBuiltinTextures);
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
    ResetBuiltinTextures();
}
RuntimeInitializeAndCleanupRegistrar s_Textures(&InitializeTextures, &CleanupTextures);
} // namespace
