/*
 * Checks that a pixel buffer and a texture made from it show the same pixels, once through Metal
 * and once through OpenGL ES. Both tests make a cache, a small BGRA buffer and a texture over it,
 * clear the texture on the GPU and compare the buffer's bytes on the CPU. The Metal test has to
 * wait for its command buffer before it reads; the OpenGL ES one needs a current context and a
 * flush.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Host/GL/GL.h"
#include "Host/Media/CoreVideo.h"

using namespace host;

// The Metal cache's texture is the pixel buffer's memory: what the GPU clears, the CPU reads.
TEST(CoreVideoTest, MetalTexturesShareTheirPixelBuffersMemory)
{
    MTLDeviceConfig config;
    config.stepMode = true;
    Strong<MTLDevice> device = Strong<MTLDevice>::Adopt(new MTLDevice(config));
    std::shared_ptr<CVMetalTextureCache> cache;
    ASSERT_EQ(CVMetalTextureCache::Create(device.get(), &cache), kCVReturnSuccess);
    CVPixelBufferAttributes attributes;
    attributes.metalCompatible = true;
    std::shared_ptr<CVPixelBuffer> pixels;
    ASSERT_EQ(CVPixelBufferCreate(4, 2, kCVPixelFormatType_32BGRA, attributes, device.get(), &pixels), kCVReturnSuccess);
    std::shared_ptr<CVMetalTexture> texture;
    ASSERT_EQ(cache->CreateTextureFromImage(pixels, MTLPixelFormatBGRA8Unorm, 4, 2, 0, &texture), kCVReturnSuccess);
    Strong<MTLCommandBuffer> buffer = device->newCommandQueue()->commandBuffer();
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = Strong<MTLTexture>(texture->Texture());
    pass.colorAttachments[0].loadAction = MTLLoadActionClear;
    pass.colorAttachments[0].storeAction = MTLStoreActionStore;
    pass.colorAttachments[0].clearColor = {1.0, 0.0, 0.0, 1.0};
    // No draw is encoded: the clear load action writes the whole texture and the store action
    // keeps the result.
    buffer->renderCommandEncoderWithDescriptor(pass)->endEncoding();
    buffer->commit();
    // The commit may return before the GPU is done, so the bytes can be compared only after this
    // wait.
    buffer->waitUntilCompleted();
    const uint8_t red[4] = {0, 0, 255, 255}; // BGRA
    // Offset 16 + 12 = 28 is the last pixel, row 1 and column 3, with 16 bytes to a row of four
    // pixels, so the clear is seen to reach the far corner.
    EXPECT_EQ(memcmp(pixels->BaseAddress() + 4 * 4 + 12, red, 4), 0);
    // Wrong size, plane or format: refused.
    std::shared_ptr<CVMetalTexture> refused;
    EXPECT_EQ(cache->CreateTextureFromImage(pixels, MTLPixelFormatBGRA8Unorm, 4, 4, 0, &refused), kCVReturnInvalidSize);
    EXPECT_EQ(cache->CreateTextureFromImage(pixels, MTLPixelFormatRGBA8Unorm, 4, 2, 0, &refused), kCVReturnInvalidArgument);
    EXPECT_EQ(CVPixelBufferCreate(0, 2, kCVPixelFormatType_32BGRA, attributes, device.get(), &pixels), kCVReturnInvalidSize);
    EXPECT_TRUE(device->Violations().empty());
}

// The OpenGL ES cache uploads the buffer and reads what was rendered back at flush.
TEST(CoreVideoTest, GLTexturesUploadTheBufferAndFlushRenderedPixelsBack)
{
    std::shared_ptr<EAGLContext> context = EAGLContext::Create(kEAGLRenderingAPIOpenGLES3);
    if (!context)
        GTEST_SKIP() << "no OpenGL ES context here";
    ASSERT_TRUE(EAGLContext::SetCurrentContext(context));
    std::shared_ptr<CVOpenGLESTextureCache> cache;
    ASSERT_EQ(CVOpenGLESTextureCache::Create(context.get(), &cache), kCVReturnSuccess);
    CVPixelBufferAttributes attributes;
    attributes.openGLESCompatible = true;
    std::shared_ptr<CVPixelBuffer> pixels;
    ASSERT_EQ(CVPixelBufferCreate(2, 2, kCVPixelFormatType_32BGRA, attributes, nullptr, &pixels), kCVReturnSuccess);
    const uint8_t blue[4] = {255, 0, 0, 255}; // BGRA
    memcpy(pixels->BaseAddress(), blue, 4);
    std::shared_ptr<CVOpenGLESTexture> texture;
    ASSERT_EQ(cache->CreateTextureFromImage(pixels, GL_TEXTURE_2D, GL_RGBA, 2, 2, GL_BGRA_EXT, GL_UNSIGNED_BYTE, 0, &texture), kCVReturnSuccess);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // With the texture as colour attachment, glReadPixels reads what was uploaded and glClear
    // draws into it.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->Name(), 0);
    uint8_t uploaded[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, uploaded);
    EXPECT_EQ(uploaded[2], 255); // the buffer's blue as RGBA
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Until the flush the buffer still holds the blue pixel; rendering reaches the texture alone.
    cache->Flush(0);
    const uint8_t green[4] = {0, 255, 0, 255};
    EXPECT_EQ(memcmp(pixels->BaseAddress(), green, 4), 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    // Released while the context is still current, as deleting a GL texture needs one.
    texture.reset();
    EAGLContext::SetCurrentContext(nullptr);
}
