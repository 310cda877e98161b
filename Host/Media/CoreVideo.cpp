/*
 * Creates BGRA pixel buffers and presents them as Metal or OpenGL ES textures. A buffer keeps its
 * pixels either in a Metal texture or in a plain byte vector, and BaseAddress hides which. The
 * Metal path shares that memory and copies nothing, while the GL path copies the bytes up when a
 * texture is made and back down in Flush. Texture wrappers hold a shared pointer to their buffer,
 * so the pixels outlive the caller's own reference. The factories clear the out pointer before
 * checking the other arguments and fill it only on success, so a failed call leaves it null.
 */
#include "Host/Media/CoreVideo.h"

#include <cstring>

#include "Host/GL/GL.h"

namespace host
{
namespace
{
// BGRA and RGBA differ by the first and third byte of each pixel: the swap is its own inverse.
void SwapRedBlue(const uint8_t* from, uint8_t* to, size_t pixels)
{
    // The two ranges must not overlap: in place, byte 0 would be overwritten before it is read for
    // byte 2. A pixel 10, 20, 30, 255 comes out as 30, 20, 10, 255.
    for (size_t i = 0; i < pixels; ++i)
    {
        to[4 * i + 0] = from[4 * i + 2];
        to[4 * i + 1] = from[4 * i + 1];
        to[4 * i + 2] = from[4 * i + 0];
        to[4 * i + 3] = from[4 * i + 3];
    }
}
} // namespace

uint8_t* CVPixelBuffer::BaseAddress() { return m_Texture ? m_Texture->Texel(0, 0, 0, 0, 0) : m_Bytes.data(); }

int32_t CVPixelBufferCreate(size_t width, size_t height, uint32_t format, const CVPixelBufferAttributes& attributes, MTLDevice* device,
    std::shared_ptr<CVPixelBuffer>* out)
{
    if (!out)
        return kCVReturnInvalidArgument;
    out->reset();
    if (format != kCVPixelFormatType_32BGRA)
        return kCVReturnInvalidPixelFormat;
    // With both sides capped at 16384 the byte count peaks at 16384 * 16384 * 4 = 1073741824,
    // which fits even a 32-bit size_t, and the narrowing casts of the sides lose nothing.
    if (width == 0 || height == 0 || width > 16384 || height > 16384)
        return kCVReturnInvalidSize;
    std::shared_ptr<CVPixelBuffer> buffer(new CVPixelBuffer());
    buffer->m_Width = width;
    buffer->m_Height = height;
    // A Metal-compatible request without a device still succeeds but gets plain bytes, and
    // CVMetalTextureCache then refuses the buffer because it has no texture.
    if (attributes.metalCompatible && device)
    {
        MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatBGRA8Unorm, static_cast<uint32_t>(width),
            static_cast<uint32_t>(height), false);
        d.usage = MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead;
        buffer->m_Texture = device->newTextureWithDescriptor(d);
        if (!buffer->m_Texture)
            return kCVReturnError;
    }
    else
        buffer->m_Bytes.assign(width * height * 4, 0);
    *out = std::move(buffer);
    return kCVReturnSuccess;
}

int32_t CVMetalTextureCache::Create(MTLDevice* device, std::shared_ptr<CVMetalTextureCache>* out)
{
    if (!out)
        return kCVReturnInvalidArgument;
    out->reset();
    if (!device)
        return kCVReturnInvalidArgument;
    std::shared_ptr<CVMetalTextureCache> cache(new CVMetalTextureCache());
    // A raw pointer, used only to compare with a texture's device; it does not keep the device
    // alive.
    cache->m_Device = device;
    *out = std::move(cache);
    return kCVReturnSuccess;
}

int32_t CVMetalTextureCache::CreateTextureFromImage(const std::shared_ptr<CVPixelBuffer>& image, uint32_t pixelFormat, size_t width, size_t height,
    size_t plane, std::shared_ptr<CVMetalTexture>* out)
{
    if (!out)
        return kCVReturnInvalidArgument;
    out->reset();
    // The texture is the buffer's own memory: the buffer must have been made for this device.
    if (!image || plane != 0 || pixelFormat != MTLPixelFormatBGRA8Unorm || !image->MetalTexture() || image->MetalTexture()->device() != m_Device)
        return kCVReturnInvalidArgument;
    if (width != image->Width() || height != image->Height())
        return kCVReturnInvalidSize;
    std::shared_ptr<CVMetalTexture> texture(new CVMetalTexture());
    texture->m_Texture = Strong<MTLTexture>(image->MetalTexture());
    texture->m_Image = image;
    *out = std::move(texture);
    return kCVReturnSuccess;
}

CVOpenGLESTexture::~CVOpenGLESTexture()
{
    // Deleting a GL name needs a current context, so without one the call is skipped. A zero name
    // means no texture was generated.
    if (m_Name && EAGLContext::CurrentContext())
    {
        GLCallScope scope("glDeleteTextures");
        glDeleteTextures(1, &m_Name);
    }
}

int32_t CVOpenGLESTextureCache::Create(void* context, std::shared_ptr<CVOpenGLESTextureCache>* out)
{
    if (!out)
        return kCVReturnInvalidArgument;
    out->reset();
    if (!context)
        return kCVReturnInvalidArgument;
    std::shared_ptr<CVOpenGLESTextureCache> cache(new CVOpenGLESTextureCache());
    cache->m_Context = context;
    *out = std::move(cache);
    return kCVReturnSuccess;
}

int32_t CVOpenGLESTextureCache::CreateTextureFromImage(const std::shared_ptr<CVPixelBuffer>& image, unsigned target, int internalFormat, size_t width,
    size_t height, unsigned format, unsigned type, size_t plane, std::shared_ptr<CVOpenGLESTexture>* out)
{
    if (!out)
        return kCVReturnInvalidArgument;
    out->reset();
    if (!image || plane != 0 || target != GL_TEXTURE_2D || internalFormat != GL_RGBA || format != GL_BGRA_EXT || type != GL_UNSIGNED_BYTE)
        return kCVReturnInvalidArgument;
    if (width != image->Width() || height != image->Height())
        return kCVReturnInvalidSize;
    // GL calls act on whichever context is current, so this is checked before a name is generated
    // in the wrong one.
    if (EAGLContext::CurrentContext().get() != m_Context)
        return kCVReturnError;
    // The buffer's BGRA bytes go up as RGBA, which every OpenGL ES version takes.
    std::vector<uint8_t> rgba(width * height * 4);
    SwapRedBlue(image->BaseAddress(), rgba.data(), width * height);
    std::shared_ptr<CVOpenGLESTexture> texture(new CVOpenGLESTexture());
    GLCallScope scope("CreateTextureFromImage");
    GLint previous = 0;
    // The caller's 2D binding is put back after the upload, so its GL state is not disturbed.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glGenTextures(1, &texture->m_Name);
    glBindTexture(GL_TEXTURE_2D, texture->m_Name);
    // The default minifying filter expects mipmaps. Only level 0 is uploaded, so without this the
    // texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    texture->m_Target = target;
    texture->m_Image = image;
    // Held weakly, so the cache does not prolong a texture's life; Flush drops the expired
    // entries.
    m_Textures.push_back(texture);
    *out = std::move(texture);
    return kCVReturnSuccess;
}

// Reads each live texture back into its buffer, whether or not anything was drawn to it, so bytes
// the CPU wrote after the upload are replaced. If the cache's context is not current, nothing is
// read and no entry is dropped.
void CVOpenGLESTextureCache::Flush(uint64_t)
{
    if (EAGLContext::CurrentContext().get() != m_Context)
        return;
    GLCallScope scope("Flush");
    GLint previousRead = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    std::vector<uint8_t> rgba;
    for (auto it = m_Textures.begin(); it != m_Textures.end();)
    {
        // The strong reference keeps the GL name and the buffer alive for the whole read.
        std::shared_ptr<CVOpenGLESTexture> texture = it->lock();
        if (!texture)
        {
            it = m_Textures.erase(it);
            continue;
        }
        CVPixelBuffer& image = *texture->m_Image;
        // OpenGL ES has no call that reads a texture directly, so each one is attached to a
        // temporary framebuffer and read from there. If that is incomplete, the buffer keeps its
        // old bytes.
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->m_Name, 0);
        if (glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
        {
            rgba.resize(image.Width() * image.Height() * 4);
            glReadPixels(0, 0, static_cast<GLsizei>(image.Width()), static_cast<GLsizei>(image.Height()), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
            // Row 0 of the texture is the buffer's first row, as the upload put it.
            SwapRedBlue(rgba.data(), image.BaseAddress(), image.Width() * image.Height());
        }
        ++it;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    glDeleteFramebuffers(1, &framebuffer);
}
} // namespace host
