#pragma once
// CoreVideo texture caches for whichever graphics API the shell selected: its callers (the surfaces'
// readable targets, the video player) never branch on the API.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace host
{
class CVPixelBuffer;
class MTLTexture;
}

// The cache and texture of either API.
struct CVTextureCache;
struct CVTextureCacheTexture;

std::shared_ptr<CVTextureCache> CreateCVTextureCache();
void FlushCVTextureCache(CVTextureCache* cache);
std::shared_ptr<CVTextureCacheTexture> CreateTextureFromCVTextureCache(CVTextureCache* cache, const std::shared_ptr<host::CVPixelBuffer>& image, size_t width,
    size_t height);
uint32_t GetGLTextureFromCVTextureCache(const CVTextureCacheTexture* texture);
host::MTLTexture* GetMetalTextureFromCVTextureCache(const CVTextureCacheTexture* texture);
// The Metal texture's address with Metal, else the GL name widened.
uintptr_t GetTextureFromCVTextureCache(const CVTextureCacheTexture* texture);
std::shared_ptr<host::CVPixelBuffer> CreatePixelBufferForCVTextureCache(size_t width, size_t height);
std::shared_ptr<CVTextureCacheTexture> CreateReadableRTFromCVTextureCache(CVTextureCache* cache, size_t width, size_t height,
    std::shared_ptr<host::CVPixelBuffer>* pixelBuffer);
