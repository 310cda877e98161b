#pragma once
// CoreVideo-shaped pixel buffers and texture caches. A pixel buffer is BGRA memory the CPU can read; the
// Metal cache's textures use that memory as their storage (what the GPU renders the CPU sees), the OpenGL
// ES cache uploads the buffer into a GL texture and, at flush, reads the textures it made back into their
// buffers. Results are CoreVideo's: 0 success, negative codes for failures.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Host/Metal/Metal.h"

namespace host
{
enum : int32_t
{
    kCVReturnSuccess = 0,
    kCVReturnError = -6660,
    kCVReturnInvalidArgument = -6661,
    kCVReturnInvalidPixelFormat = -6680,
    kCVReturnInvalidSize = -6681,
};
constexpr uint32_t kCVPixelFormatType_32BGRA = 0x42475241; // 'BGRA'

struct CVPixelBufferAttributes
{
    bool metalCompatible = false;
    bool openGLESCompatible = false;
    bool ioSurface = false;
};

class CVPixelBuffer
{
public:
    size_t Width() const { return m_Width; }
    size_t Height() const { return m_Height; }
    size_t BytesPerRow() const { return m_Width * 4; }
    uint32_t PixelFormat() const { return kCVPixelFormatType_32BGRA; }
    // Rows top first, BGRA.
    uint8_t* BaseAddress();
    // The texture whose storage the bytes are (Metal-compatible buffers made with a device).
    MTLTexture* MetalTexture() const { return m_Texture.get(); }

private:
    friend int32_t CVPixelBufferCreate(size_t, size_t, uint32_t, const CVPixelBufferAttributes&, MTLDevice*, std::shared_ptr<CVPixelBuffer>*);
    size_t m_Width = 0, m_Height = 0;
    std::vector<uint8_t> m_Bytes;
    Strong<MTLTexture> m_Texture;
};
// A Metal-compatible buffer needs the device its textures will live on (the memory is the texture's).
int32_t CVPixelBufferCreate(size_t width, size_t height, uint32_t format, const CVPixelBufferAttributes& attributes, MTLDevice* device,
    std::shared_ptr<CVPixelBuffer>* out);

class CVMetalTexture
{
public:
    MTLTexture* Texture() const { return m_Texture.get(); }

private:
    friend class CVMetalTextureCache;
    Strong<MTLTexture> m_Texture;
    std::shared_ptr<CVPixelBuffer> m_Image;
};

class CVMetalTextureCache
{
public:
    static int32_t Create(MTLDevice* device, std::shared_ptr<CVMetalTextureCache>* out);
    int32_t CreateTextureFromImage(const std::shared_ptr<CVPixelBuffer>& image, uint32_t pixelFormat, size_t width, size_t height, size_t plane,
        std::shared_ptr<CVMetalTexture>* out);
    void Flush(uint64_t options) { (void)options; }

private:
    MTLDevice* m_Device = nullptr;
};

class CVOpenGLESTexture
{
public:
    ~CVOpenGLESTexture();
    unsigned Name() const { return m_Name; }
    unsigned Target() const { return m_Target; }

private:
    friend class CVOpenGLESTextureCache;
    unsigned m_Name = 0;
    unsigned m_Target = 0;
    std::shared_ptr<CVPixelBuffer> m_Image;
};

// The GL calls a cache makes go to the context current on the calling thread (the one it was made for).
class CVOpenGLESTextureCache
{
public:
    static int32_t Create(void* context, std::shared_ptr<CVOpenGLESTextureCache>* out);
    int32_t CreateTextureFromImage(const std::shared_ptr<CVPixelBuffer>& image, unsigned target, int internalFormat, size_t width, size_t height,
        unsigned format, unsigned type, size_t plane, std::shared_ptr<CVOpenGLESTexture>* out);
    // What was rendered into the cache's textures reaches their pixel buffers.
    void Flush(uint64_t options);

private:
    void* m_Context = nullptr;
    std::vector<std::weak_ptr<CVOpenGLESTexture>> m_Textures;
};
} // namespace host
