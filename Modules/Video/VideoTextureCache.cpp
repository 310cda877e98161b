/*
 * Draws platform pixel buffers into a render texture. Blit is the way in: it makes sure the cache
 * fits the running graphics API, has UpdateTexture turn the buffer into a native texture
 * registered under the engine texture's ID, and draws that with a pass of the decode shader. The
 * cache object lives in the blitter's own storage and holds the native texture of the latest
 * buffer. Release drops both the engine texture and the cache, and a later Blit builds them again.
 */
#include "Modules/Video/VideoTextureCache.h"

#include "Host/GL/EAGL.h"
#include "Host/Media/CoreVideo.h"
#include "Host/Metal/Metal.h"
#include "Modules/Video/VideoDecodeShader.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
constexpr uint32_t kMetalPixelFormatBGRA8Unorm = 80;
constexpr unsigned kGLTexture2D = 0x0DE1, kGLRGBA = 0x1908, kGLBGRA = 0x80E1, kGLUnsignedByte = 0x1401;

// Without a device the answer is false, so the OpenGL ES cache is chosen.
bool DeviceIsMetal()
{
    GfxDevice* device = GetGfxDevicePtr();
    return device != nullptr && device->GetRenderer() == kGfxRendererMetal;
}
} // namespace

TextureCacheImpOf<true>::TextureCacheImpOf()
{
    GfxDevice* device = GetGfxDevicePtr();
    host::MTLDevice* metal = device != nullptr ? static_cast<host::MTLDevice*>(device->GetNativeGfxDevice()) : nullptr;
    if (host::CVMetalTextureCache::Create(metal, &m_Cache) != host::kCVReturnSuccess)
        m_Cache.reset();
}

TextureCacheImpOf<true>::~TextureCacheImpOf()
{
    // The texture came from the cache, so it goes first.
    m_Texture.reset();
    m_Cache.reset();
}

intptr_t TextureCacheImpOf<true>::TextureFromPixelBuffer(const std::shared_ptr<host::CVPixelBuffer>& buffer, size_t width, size_t height)
{
    if (!m_Cache)
        return 0;
    // The old texture is let go before the flush, because a flush can only recycle textures that
    // nobody holds. The pointer returned below stays good while m_Texture holds its owner, which
    // is until the next call.
    m_Texture.reset();
    m_Cache->Flush(0);
    if (m_Cache->CreateTextureFromImage(buffer, kMetalPixelFormatBGRA8Unorm, width, height, 0, &m_Texture) != host::kCVReturnSuccess || !m_Texture)
    {
        m_Texture.reset();
        return 0;
    }
    return reinterpret_cast<intptr_t>(m_Texture->Texture());
}

TextureCacheImpOf<false>::TextureCacheImpOf()
{
    if (host::CVOpenGLESTextureCache::Create(ShellMainDisplayContext().get(), &m_Cache) != host::kCVReturnSuccess)
        m_Cache.reset();
}

TextureCacheImpOf<false>::~TextureCacheImpOf()
{
    m_Texture.reset();
    m_Cache.reset();
}

intptr_t TextureCacheImpOf<false>::TextureFromPixelBuffer(const std::shared_ptr<host::CVPixelBuffer>& buffer, size_t width, size_t height)
{
    if (!m_Cache)
        return 0;
    m_Texture.reset();
    m_Cache->Flush(0);
    if (m_Cache->CreateTextureFromImage(buffer, kGLTexture2D, static_cast<int>(kGLRGBA), width, height, kGLBGRA, kGLUnsignedByte, 0, &m_Texture) !=
            host::kCVReturnSuccess ||
        !m_Texture)
    {
        m_Texture.reset();
        return 0;
    }
    return static_cast<intptr_t>(m_Texture->Name());
}

PixelBufferBlitter::PixelBufferBlitter() { CreateCache(); }

PixelBufferBlitter::~PixelBufferBlitter() { Release(); }

// Builds into m_CacheStorage without destroying what is there, so an earlier cache must already be
// gone, as it is after Release.
void PixelBufferBlitter::CreateCache()
{
    if (DeviceIsMetal())
        new (m_CacheStorage) TextureCacheImpOf<true>();
    else
        new (m_CacheStorage) TextureCacheImpOf<false>();
    m_HasCache = true;
}

void PixelBufferBlitter::Release()
{
    if (m_Texture != nullptr)
    {
        if (GfxDevice* device = GetGfxDevicePtr())
            device->UnregisterNativeTexture(m_Texture->GetTextureID());
        DestroyObjectByInstanceID(m_Texture->GetInstanceID());
        m_NativeHandle = 0; // neither back end hands out handles of its own
        m_Texture = nullptr;
    }
    if (m_HasCache)
    {
        // The virtual destructor runs the right cache type's clean-up. The storage is part of the
        // blitter, so there is nothing to delete.
        Cache()->~TextureCacheImp();
        m_HasCache = false;
    }
}

bool PixelBufferBlitter::UpdateTexture(const std::shared_ptr<host::CVPixelBuffer>& buffer)
{
    const size_t width = buffer->Width(), height = buffer->Height();
    if (m_Texture == nullptr)
    {
        m_Texture = ObjectProduce<Texture2D>();
        m_Texture->SetHideFlags(61);
        m_Texture->InitTexture(static_cast<int32_t>(width), static_cast<int32_t>(height), kTexFormatARGB32, 0, 1, 1);
        m_Texture->SetFilterMode(0);
        m_Texture->SetWrapMode(1);
    }
    const intptr_t native = Cache() != nullptr ? Cache()->TextureFromPixelBuffer(buffer, width, height) : 0;
    if (native == 0)
        return false;
    if (GfxDevice* device = GetGfxDevicePtr())
    {
        // The engine texture keeps its ID while the native texture behind it changes with each
        // buffer, so the old registration goes before the new one is made.
        device->UnregisterNativeTexture(m_Texture->GetTextureID());
        device->RegisterNativeTexture(m_Texture->GetTextureID(), native, 2);
    }
    return true;
}

bool PixelBufferBlitter::Blit(const std::shared_ptr<host::CVPixelBuffer>& buffer, RenderTexture* target, bool splitAlpha)
{
    if (!buffer)
        return false;
    if (Cache() == nullptr || Cache()->IsMetal() != DeviceIsMetal())
    {
        Release();
        CreateCache();
    }
    if (!UpdateTexture(buffer))
        return false;
    int32_t pass = splitAlpha ? 4 : 3; // "Flip_RGBASplit_To_RGBA" / "Flip_RGBA_To_RGBA"
    // The result is 3 or 4, or 7 or 8 when the cache's Flag() is true.
    if (Cache()->Flag())
        pass += 4;
    m_LastPass = pass;
    VideoDecodeBlit(pass, m_Texture, target);
    return true;
}
