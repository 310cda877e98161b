// The texture module's start-up, frame and shutdown entries: the built-in textures, the upload ring and
// the temporary render-texture pool.
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Loading/PreloadManager.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Textures/AsyncUploadManager.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/LowerResBlitTexture.h"
#include "Runtime/Textures/PerCameraCache.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderTexturePool.h"
#include "Runtime/Textures/TextureDecompression.h"
#include "Runtime/Textures/Texture.h"

namespace
{
// While a load waits for its textures: the frame's upload pass.
void AdvanceUploads() { AsyncUploadTimeSlicedUpdateHook(); }

// The type test comes before the cast; an object that is not a Texture gives ID 0.
uint32_t BlitTextureID(Object* texture) { return texture->Is<Texture>() ? static_cast<Texture*>(texture)->GetTextureID() : 0; }

// Does nothing for objects of another type.
void BlitTextureSetDataSize(Object* texture, int32_t width, int32_t height, bool flipVertical)
{
    if (texture->Is<LowerResBlitTexture>())
        static_cast<LowerResBlitTexture*>(texture)->SetDataSize(width, height, flipVertical);
}

// Registered by address, so the table has static lifetime. CleanupTextures compares that address
// to see whether this table is still the installed one.
const LowerResBlitTextureHooks s_BlitHooks = {&BlitTextureID, &BlitTextureSetDataSize};

// Loading waits on a texture's request and the generation it remembered.
bool PendingUploadOfObject(Object& object, uint64_t fence[2])
{
    const PendingUpload pending = AsyncUploadManager::GetPendingUploadOfObject(object);
    if (!pending.request)
        return false;
    // Slot 0 holds the request's address and slot 1 its generation; IsUploadDone unpacks them in
    // the same order. When nothing is pending, fence is left unwritten and the result is false.
    fence[0] = reinterpret_cast<uintptr_t>(pending.request);
    fence[1] = pending.generation;
    return true;
}

bool IsUploadDone(const uint64_t fence[2])
{
    return AsyncUploadManager::IsRequestDone(reinterpret_cast<const AsyncUploadRequest*>(static_cast<uintptr_t>(fence[0])), static_cast<uint32_t>(fence[1]));
}

bool CloseUploadFile(const CoreString& path)
{
    AsyncUploadManager* manager = GetAsyncUploadManagerPtr();
    // Without a manager there is nothing to close, which counts as success.
    return manager == nullptr || manager->CloseFile(path);
}
void ReloadTexturesOnDevice() { ReloadAllTextures(true, true, false); }
const GfxResourceReloadHooks s_ReloadHooks = {&ReloadTexturesOnDevice, &ReleaseAllRenderTextures};
bool DecodeToRGBA(int32_t format, int32_t width, int32_t height, const uint8_t* source, size_t sourceSize, uint8_t* rgba)
{
    // Rows are packed, so rgba must hold width x height x 4 bytes. BC6H is refused here, because
    // it decodes only to half-float.
    return DecompressNativeTextureFormat(format, kTexFormatRGBA32, width, height, source, sourceSize, width, height, rgba);
}
const CompressedTextureDecoding s_Decoding = {&WarnTextureFormatDecompressed, &DecodeToRGBA};

// The pool and the upload manager are created before the hooks that lead to them are installed.
void InitializeTextures(void*)
{
    CreateTemporaryRenderTexturePool();
    CreateAsyncUploadManager();
    // These two do not run now but when the engine signals that graphics are initialised.
    GetEngineCallbacks().afterEngineInitGraphics.Register(&InitializeBuiltinTextures);
    GetEngineCallbacks().afterEngineInitGraphics.Register(&CreatePerCameraCacheRegistry);
    SetLowerResBlitTextureHooks(&s_BlitHooks);
    SetGfxResourceReloadHooks(&s_ReloadHooks);
    SetCompressedTextureDecoding(&s_Decoding);
    PreloadManagerServices& loading = GetPreloadManagerServices();
    loading.getPendingUpload = &PendingUploadOfObject;
    loading.isUploadDone = &IsUploadDone;
    loading.advanceUploads = &AdvanceUploads;
    loading.closeUploadFile = &CloseUploadFile;
}

// Takes the loading hooks away before the upload manager is destroyed, so that loading cannot call
// into it afterwards. Each pointer is cleared only if it is still the one set here, which leaves a
// replacement installed by other code in place.
void CleanupTextures(void*)
{
    PreloadManagerServices& loading = GetPreloadManagerServices();
    if (loading.getPendingUpload == &PendingUploadOfObject)
        loading.getPendingUpload = nullptr;
    if (loading.isUploadDone == &IsUploadDone)
        loading.isUploadDone = nullptr;
    if (loading.advanceUploads == &AdvanceUploads)
        loading.advanceUploads = nullptr;
    if (loading.closeUploadFile == &CloseUploadFile)
        loading.closeUploadFile = nullptr;
    DestroyAsyncUploadManager();
    DestroyTemporaryRenderTexturePool();
    // Unregistering comes before the registry is destroyed, so a later graphics signal cannot
    // create it again.
    GetEngineCallbacks().afterEngineInitGraphics.Unregister(&InitializeBuiltinTextures);
    GetEngineCallbacks().afterEngineInitGraphics.Unregister(&CreatePerCameraCacheRegistry);
    DestroyPerCameraCacheRegistry();
    if (GetLowerResBlitTextureHooks() == &s_BlitHooks)
        SetLowerResBlitTextureHooks(nullptr);
    if (GetGfxResourceReloadHooks() == &s_ReloadHooks)
        SetGfxResourceReloadHooks(nullptr);
    SetCompressedTextureDecoding(nullptr);
    ResetBuiltinTextures();
}
// Constructing this static object hands over both functions; nothing else here calls them.
RuntimeInitializeAndCleanupRegistrar s_Textures(&InitializeTextures, &CleanupTextures);
} // namespace
