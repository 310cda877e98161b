/*
 * Wraps a CoreVideo texture cache for Metal or OpenGL ES behind one pair of records. A cache made
 * here turns pixel buffers into textures, and the getters read the Metal texture or GL name back
 * out. Creation and the getters ask which API is selected, while flushing and texture creation go
 * by the member that is filled. Cache and texture creation log a failure and return null, and the
 * texture getters accept a null texture and give 0 or null for it.
 */
#include "Classes/Orvix/CVTextureCache.h"

#include "Classes/Orvix/DisplayManager.h"
#include "Classes/Orvix/GLESHelper.h"
#include "Classes/Orvix/MetalHelper.h"
#include "Host/GL/GL.h"
#include "Host/Media/CoreVideo.h"
#include "Host/Platform/Exceptions.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

// CreateCVTextureCache fills only the member of the selected API; the other stays null, which is
// how the later calls tell the two kinds apart.
struct CVTextureCache
{
    std::shared_ptr<host::CVMetalTextureCache> metal;
    std::shared_ptr<host::CVOpenGLESTextureCache> gles;
};

struct CVTextureCacheTexture
{
    std::shared_ptr<host::CVMetalTexture> metal;
    std::shared_ptr<host::CVOpenGLESTexture> gles;
};

namespace
{
bool UsesMetal() { return OrvixSelectedRenderingAPI() == apiMetal; }
} // namespace

std::shared_ptr<CVTextureCache> CreateCVTextureCache()
{
    auto cache = std::make_shared<CVTextureCache>();
    const int32_t result = UsesMetal() ? host::CVMetalTextureCache::Create(ShellMetalDevice(), &cache->metal)
                                       : host::CVOpenGLESTextureCache::Create(GetMainDisplayGLContext().get(), &cache->gles);
    if (result != host::kCVReturnSuccess)
    {
        // The message names the OpenGL ES call for both APIs.
        ConsolePrint("Error at CVOpenGLESTextureCacheCreate: %d", result);
        return nullptr;
    }
    return cache;
}

void FlushCVTextureCache(CVTextureCache* cache)
{
    if (!cache)
        return;
    if (cache->metal)
        cache->metal->Flush(0);
    if (cache->gles)
        cache->gles->Flush(0);
}

std::shared_ptr<CVTextureCacheTexture> CreateTextureFromCVTextureCache(CVTextureCache* cache, const std::shared_ptr<host::CVPixelBuffer>& image, size_t width,
    size_t height)
{
    auto texture = std::make_shared<CVTextureCacheTexture>();
    // Starts as a failure, so a null cache, or one with neither member set, takes the same log and
    // null return as a failed CoreVideo call.
    int32_t result = host::kCVReturnInvalidArgument;
    if (cache && cache->metal)
        result = cache->metal->CreateTextureFromImage(image, host::MTLPixelFormatBGRA8Unorm, width, height, 0, &texture->metal);
    else if (cache && cache->gles)
        result = cache->gles->CreateTextureFromImage(image, GL_TEXTURE_2D, GL_RGBA, width, height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, 0, &texture->gles);
    if (result != host::kCVReturnSuccess)
    {
        ConsolePrint("Error at CVOpenGLESTextureCacheCreateTextureFromImage: %d", result);
        return nullptr;
    }
    return texture;
}

uint32_t GetGLTextureFromCVTextureCache(const CVTextureCacheTexture* texture)
{
    // Asking for the GL name under Metal is a caller's error and raises an assertion; a missing
    // texture is not, and just yields 0.
    if (UsesMetal())
    {
        host::RaiseAssertion("OrvixSelectedRenderingAPI() != apiMetal");
        return 0;
    }
    return texture && texture->gles ? texture->gles->Name() : 0;
}

host::MTLTexture* GetMetalTextureFromCVTextureCache(const CVTextureCacheTexture* texture)
{
    if (!UsesMetal())
    {
        host::RaiseAssertion("OrvixSelectedRenderingAPI() == apiMetal");
        return nullptr;
    }
    return texture && texture->metal ? texture->metal->Texture() : nullptr;
}

uintptr_t GetTextureFromCVTextureCache(const CVTextureCacheTexture* texture)
{
    // Choosing by the selected API here keeps either getter from reaching its assertion.
    return UsesMetal() ? reinterpret_cast<uintptr_t>(GetMetalTextureFromCVTextureCache(texture)) : GetGLTextureFromCVTextureCache(texture);
}

// Exactly one compatibility flag is set, for the selected API. The 32-bit BGRA layout matches the
// BGRA formats that CreateTextureFromCVTextureCache asks for, so the two must change together.
std::shared_ptr<host::CVPixelBuffer> CreatePixelBufferForCVTextureCache(size_t width, size_t height)
{
    host::CVPixelBufferAttributes attributes;
    attributes.metalCompatible = UsesMetal();
    attributes.openGLESCompatible = !UsesMetal();
    attributes.ioSurface = true;
    std::shared_ptr<host::CVPixelBuffer> buffer;
    host::CVPixelBufferCreate(width, height, host::kCVPixelFormatType_32BGRA, attributes, UsesMetal() ? ShellMetalDevice() : nullptr, &buffer);
    return buffer;
}

std::shared_ptr<CVTextureCacheTexture> CreateReadableRTFromCVTextureCache(CVTextureCache* cache, size_t width, size_t height,
    std::shared_ptr<host::CVPixelBuffer>* pixelBuffer)
{
    std::shared_ptr<host::CVPixelBuffer> buffer = CreatePixelBufferForCVTextureCache(width, height);
    // The buffer is handed out before the texture is made, so the caller's pointer is overwritten
    // even when the texture then fails and null is returned.
    if (pixelBuffer)
        *pixelBuffer = buffer;
    return CreateTextureFromCVTextureCache(cache, buffer, width, height);
}
