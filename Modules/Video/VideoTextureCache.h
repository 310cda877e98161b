#pragma once
// Turns the platform player's BGRA pixel buffers into GPU textures through the texture cache of the active
// graphics API, shows each as the native texture of one engine Texture2D, and blits it into the player's
// target through the video decode material. Main thread only.
#include <cstdint>
#include <memory>
#include <new>

namespace host
{
class CVPixelBuffer;
class CVMetalTextureCache;
class CVMetalTexture;
class CVOpenGLESTextureCache;
class CVOpenGLESTexture;
}
class RenderTexture;
class Texture2D;

class TextureCacheImp
{
public:
    virtual ~TextureCacheImp() = default;
    virtual bool Flag() const = 0;
    // The native texture (Metal texture object or GL texture name) for the buffer; 0 on failure.
    virtual intptr_t TextureFromPixelBuffer(const std::shared_ptr<host::CVPixelBuffer>& buffer, size_t width, size_t height) = 0;
    virtual bool IsMetal() const = 0;
};

template<bool kMetal>
class TextureCacheImpOf;

template<>
class TextureCacheImpOf<true> : public TextureCacheImp
{
public:
    TextureCacheImpOf();
    ~TextureCacheImpOf() override;
    bool Flag() const override { return m_Flag; }
    intptr_t TextureFromPixelBuffer(const std::shared_ptr<host::CVPixelBuffer>& buffer, size_t width, size_t height) override;
    bool IsMetal() const override { return true; }
    bool HasCache() const { return m_Cache != nullptr; }

private:
    std::shared_ptr<host::CVMetalTextureCache> m_Cache;
    std::shared_ptr<host::CVMetalTexture> m_Texture;
    bool m_Flag = false;
};

template<>
class TextureCacheImpOf<false> : public TextureCacheImp
{
public:
    TextureCacheImpOf();
    ~TextureCacheImpOf() override;
    bool Flag() const override { return m_Flag; }
    intptr_t TextureFromPixelBuffer(const std::shared_ptr<host::CVPixelBuffer>& buffer, size_t width, size_t height) override;
    bool IsMetal() const override { return false; }
    bool HasCache() const { return m_Cache != nullptr; }

private:
    std::shared_ptr<host::CVOpenGLESTextureCache> m_Cache;
    std::shared_ptr<host::CVOpenGLESTexture> m_Texture;
    bool m_Flag = false;
};

class PixelBufferBlitter
{
public:
    PixelBufferBlitter();
    ~PixelBufferBlitter();
    PixelBufferBlitter(const PixelBufferBlitter&) = delete;
    PixelBufferBlitter& operator=(const PixelBufferBlitter&) = delete;

    bool Blit(const std::shared_ptr<host::CVPixelBuffer>& buffer, RenderTexture* target, bool splitAlpha);
    void Release();

    TextureCacheImp* Cache() { return m_HasCache ? reinterpret_cast<TextureCacheImp*>(m_CacheStorage) : nullptr; }
    Texture2D* GetTexture() const { return m_Texture; }
    // The decode pass the last blit chose.
    int32_t GetLastPass() const { return m_LastPass; }

private:
    void CreateCache();
    bool UpdateTexture(const std::shared_ptr<host::CVPixelBuffer>& buffer);

    uint32_t m_NativeHandle = 0;
    alignas(16) unsigned char m_CacheStorage[sizeof(TextureCacheImpOf<true>) > sizeof(TextureCacheImpOf<false>) ? sizeof(TextureCacheImpOf<true>)
                                                                                                                : sizeof(TextureCacheImpOf<false>)];
    bool m_HasCache = false;
    Texture2D* m_Texture = nullptr;
    int32_t m_LastPass = -1;
};
