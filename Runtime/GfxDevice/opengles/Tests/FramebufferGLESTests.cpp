#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/GfxDevice/opengles/ContextGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GlslProgramGLES.h"
#include "Runtime/GfxDevice/opengles/SurfacesGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/FakeGL.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Testing/EyeSurfaceVRDevice.h"

namespace
{
constexpr int32_t kRenderTextureARGB32 = 0;
constexpr int32_t kRenderTextureARGBHalf = 2;
constexpr int32_t kDepth24Stencil = 2;

RenderTargetSetup OneTarget(RenderSurfaceBase* color, RenderSurfaceBase* depth) { return MakeSingleTargetSetup(color, depth); }

std::vector<uint8_t> ReadPixels(GfxDeviceGLES& device, int32_t width, int32_t height)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width * height * 4), 0);
    ImageReference image;
    ImageReferenceInit(image, width, height, width * 4, kTexFormatRGBA32, pixels.data());
    EXPECT_TRUE(device.ReadbackImage(image, 0, 0, width, height, 0, 0));
    return pixels;
}

void ExpectPixel(const std::vector<uint8_t>& pixels, size_t index, uint8_t r, uint8_t g, uint8_t b)
{
    EXPECT_EQ(pixels[index * 4 + 0], r) << "pixel " << index;
    EXPECT_EQ(pixels[index * 4 + 1], g) << "pixel " << index;
    EXPECT_EQ(pixels[index * 4 + 2], b) << "pixel " << index;
}

// The device on llvmpipe with the 4 x 4 test target as its back buffer.
class FramebufferGLESMesaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string reason;
        StartMesaDevice(m_Context, m_Device, m_Target, reason);
        if (!m_Context)
            GTEST_SKIP() << "no OpenGL ES context here: " << reason;
        ASSERT_TRUE(m_Device) << "the device did not start";
    }
    void TearDown() override
    {
        if (!m_Context || !m_Device)
            return;
        LogCapture quiet; // a test may leave its target active
        for (RenderSurfaceBase*& s : m_Surfaces)
            m_Device->DestroyRenderSurface(s);
        m_Target.Destroy(m_Device->GetApi());
        m_Device.reset();
        host::EAGLContext::SetCurrentContext(nullptr);
    }
    RenderSurfaceBase* Color(int32_t width, int32_t height, int32_t samples, int32_t format, bool texture = true, uint32_t flags = 0)
    {
        m_Surfaces.push_back(m_Device->CreateRenderColorSurface(texture ? m_Device->CreateTextureID() : 0, width, height, samples, 1, 2, format, flags));
        return m_Surfaces.back();
    }
    RenderSurfaceBase* Depth(int32_t width, int32_t height, int32_t samples)
    {
        m_Surfaces.push_back(m_Device->CreateRenderDepthSurface(0, width, height, samples, 1, 2, kDepth24Stencil, 0));
        return m_Surfaces.back();
    }
    void ClearTo(float r, float g, float b)
    {
        m_Device->Clear(kGfxClearColor | kGfxClearDepth, ColorRGBA(r, g, b, 1.0f), 1.0f, 0);
    }

    std::shared_ptr<host::EAGLContext> m_Context;
    std::unique_ptr<GfxDeviceGLES> m_Device;
    GLTestTarget m_Target;
    std::vector<RenderSurfaceBase*> m_Surfaces;
};

// A render texture takes its own clear, the back buffer keeps its own, and switching between them
// costs no new framebuffer.
TEST_F(FramebufferGLESMesaTest, RenderTextureAndBackBufferKeepTheirPixels)
{
    RenderSurfaceBase* color = Color(4, 4, 1, kRenderTextureARGB32);
    RenderSurfaceBase* depth = Depth(4, 4, 1);
    m_Device->SetBackBufferActive();
    ClearTo(0.0f, 1.0f, 0.0f);
    // Only a binding that changes the targets counts as a change.
    const uint32_t changes = m_Device->GetFrameStats().renderTargetChanges;
    m_Device->SetRenderTargets(OneTarget(color, depth));
    m_Device->SetRenderTargets(OneTarget(color, depth));
    EXPECT_EQ(m_Device->GetFrameStats().renderTargetChanges, changes + 1);
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0), color);
    ClearTo(1.0f, 0.0f, 0.0f);
    ExpectPixel(ReadPixels(*m_Device, 4, 4), 5, 255, 0, 0);
    const int32_t cached = m_Device->GetFramebuffers().GetCachedFramebufferCount();
    m_Device->SetBackBufferActive();
    ExpectPixel(ReadPixels(*m_Device, 4, 4), 5, 0, 255, 0);
    m_Device->SetRenderTargets(OneTarget(color, depth));
    ExpectPixel(ReadPixels(*m_Device, 4, 4), 15, 255, 0, 0);
    EXPECT_EQ(m_Device->GetFramebuffers().GetCachedFramebufferCount(), cached);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

// A don't-care load clears its own target only: the other target of the set-up keeps its pixels.
TEST_F(FramebufferGLESMesaTest, ADontCareLoadClearsOnlyItsOwnTarget)
{
    uint8_t& tileBased = GetGraphicsCaps().gles.isTileBasedGpu;
    const uint8_t saved = tileBased;
    tileBased = 1;
    RenderSurfaceBase* first = Color(4, 4, 1, kRenderTextureARGB32);
    RenderSurfaceBase* second = Color(4, 4, 1, kRenderTextureARGB32);
    RenderTargetSetup both = OneTarget(first, nullptr);
    both.color[1] = second;
    both.colorCount = 2;
    m_Device->SetRenderTargets(both);
    ClearTo(1.0f, 0.0f, 0.0f);
    m_Device->SetBackBufferActive();
    first->loadAction = 2;
    m_Device->SetRenderTargets(both);
    m_Device->BeforePluginEvent();
    m_Device->AfterPluginEvent();
    m_Device->SetRenderTargets(OneTarget(first, nullptr));
    ExpectPixel(ReadPixels(*m_Device, 4, 4), 5, 0, 0, 0);
    m_Device->SetRenderTargets(OneTarget(second, nullptr));
    ExpectPixel(ReadPixels(*m_Device, 4, 4), 5, 255, 0, 0);
    tileBased = saved;
}

// A 4x multisampled renderbuffer surface resolves by blit into a texture; a full-size grab from it into
// a texture of the same format is the same resolve.
TEST_F(FramebufferGLESMesaTest, MultisampledSurfaceResolvesByBlit)
{
    ASSERT_TRUE(GetGraphicsCaps().hasMSAA);
    RenderSurfaceBase* msaa = Color(4, 4, 4, kRenderTextureARGB32, false);
    ASSERT_EQ(msaa->samples, 4);
    ASSERT_NE(static_cast<RenderSurfaceGLES*>(msaa)->renderbuffer, 0u);
    RenderSurfaceBase* resolved = Color(4, 4, 1, kRenderTextureARGB32);
    RenderSurfaceBase* grabbed = Color(4, 4, 1, kRenderTextureARGB32);
    m_Device->SetRenderTargets(OneTarget(msaa, nullptr));
    ClearTo(0.0f, 0.0f, 1.0f);
    m_Device->ResolveColorSurface(msaa, resolved);
    m_Device->GrabIntoRenderTexture(grabbed, nullptr, 0, 0, 4, 4);
    for (RenderSurfaceBase* s : {resolved, grabbed})
    {
        m_Device->SetRenderTargets(OneTarget(s, nullptr));
        ExpectPixel(ReadPixels(*m_Device, 4, 4), 0, 0, 0, 255);
    }
    // Read-back straight from the multisampled target resolves first.
    m_Device->SetRenderTargets(OneTarget(msaa, nullptr));
    ExpectPixel(ReadPixels(*m_Device, 4, 4), 10, 0, 0, 255);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

// A multisampled surface resolves into a target of another size, also where the driver cannot scale
// while resolving: then it resolves at its own size first and scales that.
TEST_F(FramebufferGLESMesaTest, MultisampledSurfaceResolvesIntoATargetOfAnotherSize)
{
    ASSERT_TRUE(GetGraphicsCaps().hasMSAA);
    uint8_t& blitScaled = GetGraphicsCaps().gles.hasBlitScaled;
    const uint8_t saved = blitScaled;
    blitScaled = 0;
    RenderSurfaceBase* msaa = Color(4, 4, 4, kRenderTextureARGB32, false);
    RenderSurfaceBase* smaller = Color(2, 2, 1, kRenderTextureARGB32);
    m_Device->SetRenderTargets(OneTarget(msaa, nullptr));
    ClearTo(0.0f, 1.0f, 0.0f);
    const int32_t cached = m_Device->GetFramebuffers().GetCachedFramebufferCount();
    m_Device->ResolveColorSurface(msaa, smaller);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
    // The surface it resolved through is gone again, with its framebuffer.
    EXPECT_EQ(m_Device->GetFramebuffers().GetCachedFramebufferCount(), cached + 1);
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0), msaa);
    m_Device->SetRenderTargets(OneTarget(smaller, nullptr));
    const std::vector<uint8_t> pixels = ReadPixels(*m_Device, 2, 2);
    for (size_t i = 0; i < 4; ++i)
        ExpectPixel(pixels, i, 0, 255, 0);
    blitScaled = saved;
}

// Grabs from a multisampled target give the caller back its draw binding; the read binding too, except
// after a full-size grab that resolved straight into the destination, which leaves the grabbed
// framebuffer bound for reading.
TEST_F(FramebufferGLESMesaTest, MultisampledGrabsRestoreTheCallersBindings)
{
    ASSERT_TRUE(GetGraphicsCaps().hasMSAA);
    RenderSurfaceBase* msaa = Color(4, 4, 4, kRenderTextureARGB32, false);
    RenderSurfaceBase* grabbed = Color(4, 4, 1, kRenderTextureARGB32);
    RenderSurfaceBase* other = Color(4, 4, 1, kRenderTextureARGB32);
    struct Case
    {
        int32_t x, y, size;
        bool readStaysOnSource;
    };
    const Case cases[] = {{0, 0, 4, true}, {1, 1, 2, false}};
    GLApi& api = m_Device->GetApi();
    FramebufferManagerGLES& framebuffers = m_Device->GetFramebuffers();
    for (const Case& c : cases)
    {
        m_Device->SetRenderTargets(OneTarget(msaa, nullptr));
        ClearTo(0.0f, 0.0f, 1.0f);
        const GLFramebufferGLES source = framebuffers.GetBoundFramebuffer();
        const GLFramebufferGLES callersRead = framebuffers.GetFramebufferForColor(static_cast<RenderSurfaceGLES*>(other));
        BindGLFramebuffer(api, 1, callersRead);
        m_Device->GrabIntoRenderTexture(grabbed, nullptr, c.x, c.y, c.size, c.size);
        EXPECT_EQ(GetBoundGLFramebuffer(api, 0), source) << "region " << c.size;
        EXPECT_EQ(GetBoundGLFramebuffer(api, 1), c.readStaysOnSource ? source : callersRead) << "region " << c.size;
        m_Device->SetRenderTargets(OneTarget(grabbed, nullptr));
        ExpectPixel(ReadPixels(*m_Device, 4, 4), 0, 0, 0, 255);
    }
    EXPECT_TRUE(CheckGLError(api, "test", __FILE__, __LINE__));
}

// A region of a texture-backed target is drawn into the destination with the copy program; a
// renderbuffer-backed one is copied with glCopyTexSubImage2D. Both land at the destination's origin.
TEST_F(FramebufferGLESMesaTest, GrabsCopyTheRegion)
{
    RenderSurfaceBase* textured = Color(4, 4, 1, kRenderTextureARGB32);
    RenderSurfaceBase* renderbuffer = Color(4, 4, 1, kRenderTextureARGB32, false);
    RenderSurfaceBase* fromTexture = Color(2, 2, 1, kRenderTextureARGB32);
    RenderSurfaceBase* fromRenderbuffer = Color(2, 2, 1, kRenderTextureARGB32);
    for (RenderSurfaceBase* source : {textured, renderbuffer})
    {
        m_Device->SetRenderTargets(OneTarget(source, nullptr));
        ClearTo(0.0f, 0.0f, 0.0f);
        m_Device->SetScissorRect({2, 2, 2, 2});
        ClearTo(1.0f, 1.0f, 0.0f);
        m_Device->DisableScissor();
        m_Device->GrabIntoRenderTexture(source == textured ? fromTexture : fromRenderbuffer, nullptr, 2, 2, 2, 2);
    }
    for (RenderSurfaceBase* grabbed : {fromTexture, fromRenderbuffer})
    {
        m_Device->SetRenderTargets(OneTarget(grabbed, nullptr));
        const std::vector<uint8_t> pixels = ReadPixels(*m_Device, 2, 2);
        for (size_t i = 0; i < 4; ++i)
            ExpectPixel(pixels, i, 255, 255, 0);
    }
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

// A grab drawn with the copy program leaves the caller's viewport, scissor and blend state in force.
TEST_F(FramebufferGLESMesaTest, GrabByCopyProgramKeepsTheDeviceState)
{
    RenderSurfaceBase* source = Color(4, 4, 1, kRenderTextureARGB32);
    RenderSurfaceBase* grabbed = Color(2, 2, 1, kRenderTextureARGB32);
    m_Device->SetRenderTargets(OneTarget(source, nullptr));
    ClearTo(1.0f, 1.0f, 0.0f);
    GfxBlendStateDesc additive = {};
    for (GfxBlendTargetDesc& t : additive.targets)
    {
        t.writeMask = 15;
        t.srcColor = t.srcAlpha = t.dstColor = t.dstAlpha = 1;
    }
    const DeviceBlendState* blend = m_Device->CreateBlendState(additive);
    m_Device->SetBlendState(blend);
    m_Device->SetViewport({1, 1, 3, 3});
    m_Device->SetScissorRect({0, 1, 4, 2});
    m_Device->GrabIntoRenderTexture(grabbed, nullptr, 2, 2, 2, 2);
    GLApi& api = m_Device->GetApi();
    EXPECT_TRUE(m_Device->IsScissorEnabled());
    EXPECT_TRUE(api.gl.glIsEnabled(GL_SCISSOR_TEST));
    GLint viewport[4] = {}, scissor[4] = {};
    api.gl.glGetIntegerv(GL_VIEWPORT, viewport);
    api.gl.glGetIntegerv(GL_SCISSOR_BOX, scissor);
    EXPECT_EQ(viewport[0], 1);
    EXPECT_EQ(viewport[3], 3);
    EXPECT_EQ(scissor[1], 1);
    EXPECT_EQ(scissor[3], 2);
    m_Device->SetBlendState(blend);
    EXPECT_TRUE(api.gl.glIsEnabled(GL_BLEND));
    m_Device->DisableScissor();
    m_Device->SetRenderTargets(OneTarget(grabbed, nullptr));
    const std::vector<uint8_t> pixels = ReadPixels(*m_Device, 2, 2);
    for (size_t i = 0; i < 4; ++i)
        ExpectPixel(pixels, i, 255, 255, 0);
    EXPECT_TRUE(CheckGLError(api, "test", __FILE__, __LINE__));
}

// A half-float target reads back through RGBA32F and converts into the image's format.
TEST_F(FramebufferGLESMesaTest, FloatTargetReadsBackConverted)
{
    RenderSurfaceBase* half = Color(4, 4, 1, kRenderTextureARGBHalf);
    ASSERT_EQ(static_cast<RenderSurfaceGLES*>(half)->format, 48);
    m_Device->SetRenderTargets(OneTarget(half, nullptr));
    ClearTo(0.25f, 0.5f, 1.0f);
    const std::vector<uint8_t> pixels = ReadPixels(*m_Device, 4, 4);
    EXPECT_NEAR(pixels[0], 64, 1);
    EXPECT_NEAR(pixels[1], 128, 1);
    EXPECT_EQ(pixels[2], 255);
    std::vector<float> floats(4 * 4 * 4, 0.0f);
    ImageReference image;
    ImageReferenceInit(image, 4, 4, 4 * 16, kTexFormatRGBAFloat, floats.data());
    ASSERT_TRUE(m_Device->ReadbackImage(image, 0, 0, 4, 4, 0, 0));
    EXPECT_FLOAT_EQ(floats[0], 0.25f);
    EXPECT_FLOAT_EQ(floats[2], 1.0f);
}

// Pixels on their way from the framebuffer into an image or a texture pass through temporary memory: once
// the framebuffers exist, a read-back and a grab make no lasting allocation.
TEST_F(FramebufferGLESMesaTest, ReadbackAndGrabReadIntoTemporaryMemory)
{
    constexpr int32_t kRenderTextureRGB565 = 4;
    // Without multisampling and framebuffer blits, a grab whose source lacks the destination's alpha can
    // neither resolve, copy nor blit: it reads the pixels back.
    GraphicsCaps& caps = GetGraphicsCaps();
    const uint8_t savedMSAA = caps.hasMSAA, savedBlit = caps.gles.hasFramebufferBlit;
    caps.hasMSAA = caps.gles.hasFramebufferBlit = 0;
    RenderSurfaceBase* opaque = Color(4, 4, 1, kRenderTextureRGB565, false);
    ASSERT_EQ(static_cast<RenderSurfaceGLES*>(opaque)->format, 53);
    RenderSurfaceBase* grabbed = Color(4, 4, 1, kRenderTextureARGB32);
    m_Device->SetRenderTargets(OneTarget(opaque, nullptr));
    ClearTo(1.0f, 0.0f, 0.0f);
    std::vector<uint8_t> pixels(4 * 4 * 4, 0);
    ImageReference image;
    ImageReferenceInit(image, 4, 4, 4 * 4, kTexFormatRGBA32, pixels.data());
    uint64_t lasting = 0, temporary = 0;
    for (int pass = 0; pass < 2; ++pass)
    {
        lasting = GetThreadLastingAllocationCount();
        temporary = GetThreadTempAllocationCount();
        EXPECT_TRUE(m_Device->ReadbackImage(image, 0, 0, 4, 4, 0, 0));
        m_Device->GrabIntoRenderTexture(grabbed, nullptr, 0, 0, 4, 4);
        lasting = GetThreadLastingAllocationCount() - lasting;
        temporary = GetThreadTempAllocationCount() - temporary;
    }
    caps.hasMSAA = savedMSAA;
    caps.gles.hasFramebufferBlit = savedBlit;
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(lasting, 0u);
    EXPECT_GE(temporary, 2u);
    m_Device->SetRenderTargets(OneTarget(grabbed, nullptr));
    ExpectPixel(ReadPixels(*m_Device, 4, 4), 5, 255, 0, 0);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

// A draw into a render texture binds it first: a program that makes its own triangle (clockwise, the
// engine's front face) covers the target.
TEST_F(FramebufferGLESMesaTest, DrawsWithoutVertexBuffersIntoTheTarget)
{
    static const char kProgram[] = "#version 300 es\n"
                                   "#ifdef VERTEX\n"
                                   "void main() { gl_Position = vec4(float((gl_VertexID & 2) * 2 - 1), float((gl_VertexID & 1) * 4 - 1), 0.0, 1.0); }\n"
                                   "#endif\n"
                                   "#ifdef FRAGMENT\n"
                                   "out highp vec4 fragColor;\n"
                                   "void main() { fragColor = vec4(1.0, 0.0, 1.0, 1.0); }\n"
                                   "#endif\n";
    GlslProgramGLES program(m_Device->GetApi());
    ASSERT_TRUE(program.Create(kProgram, "Test/Cover"));
    RenderSurfaceBase* color = Color(4, 4, 1, kRenderTextureARGB32);
    m_Device->SetRenderTargets(OneTarget(color, nullptr));
    program.Bind();
    m_Device->DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    const std::vector<uint8_t> pixels = ReadPixels(*m_Device, 4, 4);
    for (size_t i : {size_t(0), size_t(15)})
        ExpectPixel(pixels, i, 255, 0, 255);
    const uint16_t indices[3] = {0, 1, 2};
    GfxBuffer* indexBuffer = m_Device->CreateBuffer(GfxBufferDesc{sizeof(indices), kGfxBufferIndex, 0, 2}, indices, 0);
    m_Device->SetBackBufferActive();
    m_Device->DrawIndexedNullGeometry(kPrimitiveTriangles, indexBuffer, 3, 1, 0);
    ExpectPixel(ReadPixels(*m_Device, 4, 4), 5, 255, 0, 255);
    m_Device->DeleteBuffer(indexBuffer);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

// A vertex buffer's triangle drawn through a declaration reaches the target, and the draw is counted.
TEST_F(FramebufferGLESMesaTest, DrawsVertexBuffersThroughADeclaration)
{
    static const char kProgram[] = "#version 300 es\n"
                                   "#ifdef VERTEX\n"
                                   "in highp vec4 _glesVertex;\n"
                                   "void main() { gl_Position = _glesVertex; }\n"
                                   "#endif\n"
                                   "#ifdef FRAGMENT\n"
                                   "out highp vec4 fragColor;\n"
                                   "void main() { fragColor = vec4(0.0, 1.0, 1.0, 1.0); }\n"
                                   "#endif\n";
    GlslProgramGLES program(m_Device->GetApi());
    ASSERT_TRUE(program.Create(kProgram, "Test/Vertices"));
    // One unused vertex first: the draw starts at vertex 1 through the stream offset rule.
    const float vertices[] = {9, 9, 9, -1, -1, 0, -1, 3, 0, 3, -1, 0};
    GfxBuffer* buffer = m_Device->CreateBuffer(GfxBufferDesc{sizeof(vertices), kGfxBufferVertex, 0, 12}, vertices, 0);
    VertexChannelsInfo layout = {};
    layout.channels[0] = {0, 0, 0, 3};
    VertexDeclaration* declaration = m_Device->GetVertexDeclaration(layout);
    EXPECT_EQ(m_Device->GetVertexDeclaration(layout), declaration);
    const VertexStreamSource stream = {buffer, 12, 0};
    DrawBuffersRange range = {};
    range.topology = kPrimitiveTriangles;
    range.firstVertex = 1;
    range.vertexCount = 3;
    RenderSurfaceBase* color = Color(4, 4, 1, kRenderTextureARGB32);
    m_Device->SetRenderTargets(OneTarget(color, nullptr));
    program.Bind();
    m_Device->GetFrameStats() = GfxDeviceStats();
    m_Device->DrawBuffers(nullptr, &stream, 1, &range, 1, declaration, program.GetVertexInputMask());
    EXPECT_EQ(m_Device->GetFrameStats().drawCalls, 1u);
    EXPECT_EQ(m_Device->GetFrameStats().triangles, 1u);
    EXPECT_EQ(m_Device->GetFrameStats().primitives, 1u);
    ExpectPixel(ReadPixels(*m_Device, 4, 4), 6, 0, 255, 255);
    m_Device->DeleteBuffer(buffer);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

// A mesh without normals drawn with a program that lights by them: the declaration puts the normal on the
// stream after the given one, so the device's default normal, facing the camera, lights it fully.
TEST_F(FramebufferGLESMesaTest, AMissingNormalReadsTheDefaultStreamAndFacesTheCamera)
{
    static const char kProgram[] = "#version 300 es\n"
                                   "#ifdef VERTEX\n"
                                   "in highp vec4 _glesVertex;\n"
                                   "in highp vec4 _glesNormal;\n"
                                   "out highp float lit;\n"
                                   "void main() { gl_Position = _glesVertex; lit = max(dot(_glesNormal.xyz, vec3(0.0, 0.0, 1.0)), 0.0); }\n"
                                   "#endif\n"
                                   "#ifdef FRAGMENT\n"
                                   "in highp float lit;\n"
                                   "out highp vec4 fragColor;\n"
                                   "void main() { fragColor = vec4(lit, lit, lit, 1.0); }\n"
                                   "#endif\n";
    GlslProgramGLES program(m_Device->GetApi());
    ASSERT_TRUE(program.Create(kProgram, "Test/Lit"));
    // Five unused vertices first: the default stream must reach the draw's last vertex, not its count.
    const float vertices[] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, -1, -1, 0, -1, 3, 0, 3, -1, 0};
    GfxBuffer* buffer = m_Device->CreateBuffer(GfxBufferDesc{sizeof(vertices), kGfxBufferVertex, 0, 12}, vertices, 0);
    VertexChannelsInfo layout = {};
    layout.channels[0] = {0, 0, 0, 3};
    layout.channels[1] = {1, 0, 2, 4}; // the default stream's packed normal
    const VertexStreamSource stream = {buffer, 12, 0};
    DrawBuffersRange range = {};
    range.topology = kPrimitiveTriangles;
    range.firstVertex = 5;
    range.vertexCount = 3;
    RenderSurfaceBase* color = Color(4, 4, 1, kRenderTextureARGB32);
    m_Device->SetRenderTargets(OneTarget(color, nullptr));
    program.Bind();
    m_Device->DrawBuffers(nullptr, &stream, 1, &range, 1, m_Device->GetVertexDeclaration(layout), program.GetVertexInputMask());
    ExpectPixel(ReadPixels(*m_Device, 4, 4), 6, 255, 255, 255);
    EXPECT_EQ(m_Device->GetDefaultVertexBuffer(1, 1).buffer->GetBufferSize(), 8u * 8u);
    m_Device->DeleteBuffer(buffer);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

// Destroying the texture being rendered into warns and leaves the back buffer as the target.
TEST_F(FramebufferGLESMesaTest, DestroyingTheActiveTargetFallsBackToTheBackBuffer)
{
    RenderSurfaceBase* color = m_Device->CreateRenderColorSurface(m_Device->CreateTextureID(), 4, 4, 1, 1, 2, kRenderTextureARGB32, 0);
    m_Device->SetBackBufferActive();
    ClearTo(0.0f, 1.0f, 0.0f);
    m_Device->SetRenderTargets(OneTarget(color, nullptr));
    ClearTo(1.0f, 0.0f, 0.0f);
    const int32_t textures = m_Device->GetTextures().Count();
    LogCapture log;
    m_Device->DestroyRenderSurface(color);
    EXPECT_TRUE(log.Has("RenderTexture warning: Destroying active render texture. Switching to main context."));
    EXPECT_EQ(m_Device->GetTextures().Count(), textures - 1);
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0), m_Device->GetBackBufferColorSurface());
    ExpectPixel(ReadPixels(*m_Device, 4, 4), 3, 0, 255, 0);
    EXPECT_EQ(m_Device->GetApi().GetBoundFramebuffer(0), m_Target.framebuffer);
}

// A depth surface of an array target has a layer for each slice: slice 1 draws with its own depth, while
// slice 0 keeps its colour.
TEST_F(FramebufferGLESMesaTest, ArraySlicesPastTheFirstDrawWithDepth)
{
    static const char kProgram[] = "#version 300 es\n"
                                   "#ifdef VERTEX\n"
                                   "void main() { gl_Position = vec4(float((gl_VertexID & 2) * 2 - 1), float((gl_VertexID & 1) * 4 - 1), 0.0, 1.0); }\n"
                                   "#endif\n"
                                   "#ifdef FRAGMENT\n"
                                   "out highp vec4 fragColor;\n"
                                   "void main() { fragColor = vec4(1.0, 0.0, 1.0, 1.0); }\n"
                                   "#endif\n";
    GlslProgramGLES program(m_Device->GetApi());
    ASSERT_TRUE(program.Create(kProgram, "Test/Cover"));
    constexpr int32_t kArray = 5;
    m_Surfaces.push_back(m_Device->CreateRenderColorSurface(m_Device->CreateTextureID(), 4, 4, 1, 2, kArray, kRenderTextureARGB32, 0));
    RenderSurfaceBase* color = m_Surfaces.back();
    m_Surfaces.push_back(m_Device->CreateRenderDepthSurface(m_Device->CreateTextureID(), 4, 4, 1, 2, kArray, kDepth24Stencil, 0));
    RenderSurfaceBase* depth = m_Surfaces.back();
    EXPECT_EQ(m_Device->GetTextures().Find(depth->textureID)->depth, 2);
    auto slice = [&](int32_t index) {
        RenderTargetSetup setup = OneTarget(color, depth);
        setup.depthSlice = index;
        m_Device->SetRenderTargets(setup);
    };
    slice(0);
    ClearTo(0.0f, 1.0f, 0.0f);
    slice(1);
    // The triangle lies at depth 0.5: behind a cleared depth of 0.25, in front of 1.
    m_Device->SetDepthState(m_Device->CreateDepthState({1, 2}));
    program.Bind();
    m_Device->Clear(kGfxClearColor | kGfxClearDepth, ColorRGBA(1, 0, 0, 1), 0.25f, 0);
    m_Device->DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    ExpectPixel(ReadPixels(*m_Device, 4, 4), 5, 255, 0, 0);
    m_Device->Clear(kGfxClearDepth, ColorRGBA(0, 0, 0, 0), 1.0f, 0);
    m_Device->DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    ExpectPixel(ReadPixels(*m_Device, 4, 4), 5, 255, 0, 255);
    slice(0);
    ExpectPixel(ReadPixels(*m_Device, 4, 4), 5, 0, 255, 0);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

// Storage: a placeholder has a record and no GL storage; flag 2 allocates the whole mip chain; aliases
// share the texture until the last one goes.
TEST_F(FramebufferGLESMesaTest, SurfaceStorage)
{
    RenderSurfaceBase* placeholder = Color(4, 4, 1, kRenderTextureARGB32, true, kSurfaceGLESPlaceholder);
    const TextureGLES* record = m_Device->GetTextures().Find(placeholder->textureID);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->internalFormat, 0u);

    RenderSurfaceBase* mipped = Color(256, 128, 1, kRenderTextureARGB32, true, kSurfaceGLESMips);
    EXPECT_EQ(m_Device->GetTextures().Find(mipped->textureID)->mips, 9);

    RenderSurfaceBase* original = m_Device->CreateRenderColorSurface(m_Device->CreateTextureID(), 4, 4, 1, 1, 2, kRenderTextureARGB32, 0);
    RenderSurfaceBase* alias = m_Device->AllocRenderSurface(true);
    m_Device->CopyRenderSurfaceDesc(alias, original);
    alias->textureID = m_Device->CreateTextureID();
    m_Device->AliasRenderSurface(alias, static_cast<uint32_t>(original->textureID));
    const GLuint name = m_Device->GetTextures().Find(original->textureID)->name;
    EXPECT_EQ(m_Device->GetTextures().Find(alias->textureID)->name, name);
    m_Device->DestroyRenderSurface(original);
    ASSERT_NE(m_Device->GetTextures().Find(alias->textureID), nullptr);
    EXPECT_TRUE(glIsTexture(name));
    m_Device->DestroyRenderSurface(alias);
    EXPECT_FALSE(glIsTexture(name));
}

// --- on the counting fakes -------------------------------------------------------------------------------

class FramebufferGLESFakeTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(StartFakeDevice(m_Device)); }
    RenderSurfaceGLES* Surface(bool color, uint32_t flags = 0)
    {
        RenderSurfaceGLES* s = static_cast<RenderSurfaceGLES*>(m_Device.AllocRenderSurface(color));
        s->textureID = m_Device.CreateTextureID();
        s->width = s->height = 8;
        s->dimension = 2;
        s->flags = flags;
        m_Owned.push_back(s);
        return s;
    }
    void TearDown() override
    {
        // Destroying twice is harmless: the storage goes once.
        LogCapture quiet;
        for (RenderSurfaceBase* s : m_Owned)
        {
            m_Device.DestroyRenderSurfacePlatform(s);
            m_Device.DeallocRenderSurface(s);
        }
    }
    GfxDeviceGLES m_Device{11};
    std::vector<RenderSurfaceBase*> m_Owned;
};

// An OpenGL ES 2.0 driver multisamples through the Apple extension and has no framebuffer blit: a full
// grab, a grab of a region (through a temporary) and a read-back from a multisampled target resolve the
// Apple way.
TEST(FramebufferGLESAppleTest, MultisampledGrabsAndReadBacksUseTheAppleResolveOnOpenGLES2)
{
    FakeGLScript& script = ResetFakeGL();
    script.version = "OpenGL ES 2.0 Fake 1.0";
    script.extensions = {"GL_APPLE_framebuffer_multisample"};
    script.extraExports.insert("glResolveMultisampleFramebufferAPPLE");
    script.integers[GL_MAX_SAMPLES] = 4;
    ResetGraphicsCaps();
    {
        GfxDeviceGLES device(8);
        {
            GLTestCapture quiet;
            ASSERT_TRUE(device.InitAtLevel(kGLES20, &FakeGLLookup));
        }
        const GraphicsCaps& caps = GetGraphicsCaps();
        ASSERT_TRUE(caps.hasMSAA && !caps.hasMSAARenderToTexture && !caps.gles.hasFramebufferBlit);
        RenderSurfaceBase* msaa = device.CreateRenderColorSurface(0, 4, 4, 4, 1, 2, kRenderTextureARGB32, 0);
        RenderSurfaceBase* grabbed = device.CreateRenderColorSurface(device.CreateTextureID(), 4, 4, 1, 1, 2, kRenderTextureARGB32, 0);
        ASSERT_EQ(msaa->samples, 4);
        device.SetRenderTargets(MakeSingleTargetSetup(msaa, nullptr));
        std::vector<uint8_t> pixels(4 * 4 * 4, 0);
        ImageReference image;
        ImageReferenceInit(image, 4, 4, 4 * 4, kTexFormatRGBA32, pixels.data());
        ClearFakeGLCalls();
        device.GrabIntoRenderTexture(grabbed, nullptr, 0, 0, 4, 4);
        device.GrabIntoRenderTexture(grabbed, nullptr, 1, 1, 2, 2);
        EXPECT_TRUE(device.ReadbackImage(image, 0, 0, 4, 4, 0, 0));
        EXPECT_EQ(FakeGLCalls("glResolveMultisampleFramebufferAPPLE"), 3);
        EXPECT_EQ(FakeGLCalls("glBlitFramebuffer"), 0);
        device.SetBackBufferActive();
        device.DestroyRenderSurface(msaa);
        device.DestroyRenderSurface(grabbed);
    }
    ResetGraphicsCaps();
}

// An OpenGL ES 2.0 driver that multisamples (into textures, or into renderbuffers only) but has neither the
// Apple resolve nor framebuffer blits has nothing to resolve with: resolves, grabs and read-backs from a
// multisampled target leave the target as it was instead of calling an entry point the driver does not have,
// or copying a surface nothing was resolved into.
TEST(FramebufferGLESAppleTest, AResolveWithoutAResolveEntryPointLeavesTheTarget)
{
    for (const char* multisampling : {"GL_EXT_multisampled_render_to_texture", "GL_ARB_framebuffer_object"})
    {
        SCOPED_TRACE(multisampling);
        FakeGLScript& script = ResetFakeGL();
        script.version = "OpenGL ES 2.0 Fake 1.0";
        script.extensions = {multisampling};
        script.missing = {"glBlitFramebuffer", "glResolveMultisampleFramebufferAPPLE"};
        script.integers[GL_MAX_SAMPLES] = 4;
        ResetGraphicsCaps();
        {
            GfxDeviceGLES device(8);
            {
                GLTestCapture quiet;
                ASSERT_TRUE(device.InitAtLevel(kGLES20, &FakeGLLookup));
            }
            const GraphicsCaps& caps = GetGraphicsCaps();
            ASSERT_TRUE(caps.hasMSAA && !caps.gles.hasFramebufferBlit);
            ASSERT_EQ(device.GetApi().gl.glBlitFramebuffer, nullptr);
            RenderSurfaceBase* msaa = device.CreateRenderColorSurface(0, 4, 4, 4, 1, 2, kRenderTextureARGB32, 0);
            RenderSurfaceBase* resolved = device.CreateRenderColorSurface(device.CreateTextureID(), 4, 4, 1, 1, 2, kRenderTextureARGB32, 0);
            ASSERT_EQ(msaa->samples, 4);
            ASSERT_NE(static_cast<RenderSurfaceGLES*>(msaa)->renderbuffer, 0u);
            device.SetRenderTargets(MakeSingleTargetSetup(msaa, nullptr));
            device.ResolveColorSurface(msaa, resolved);
            const bool rendersToTexture = caps.hasMSAARenderToTexture != 0;
            // Where grabs must resolve first, nothing is drawn, copied, read or uploaded into the destination,
            // no surface is made to resolve into, and the caller's bindings (reading here from another framebuffer
            // than the bound one) are given back.
            GLApi& api = device.GetApi();
            BindGLFramebuffer(api, 1, device.GetFramebuffers().GetFramebufferForColor(static_cast<RenderSurfaceGLES*>(resolved)));
            const GLFramebufferGLES savedDraw = GetBoundGLFramebuffer(api, 0), savedRead = GetBoundGLFramebuffer(api, 1);
            ASSERT_NE(savedRead.name, device.GetFramebuffers().GetBoundFramebuffer().name);
            ClearFakeGLCalls();
            device.GrabIntoRenderTexture(resolved, nullptr, 0, 0, 4, 4);
            if (!rendersToTexture)
            {
                EXPECT_EQ(GetBoundGLFramebuffer(api, 0).name, savedDraw.name);
                EXPECT_EQ(GetBoundGLFramebuffer(api, 1).name, savedRead.name);
            }
            BindGLFramebuffer(api, 1, savedRead);
            device.GrabIntoRenderTexture(resolved, nullptr, 1, 1, 2, 2);
            if (!rendersToTexture)
            {
                for (const char* call : {"glDrawArrays", "glCopyTexSubImage2D", "glReadPixels", "glTexSubImage2D", "glGenTextures"})
                    EXPECT_EQ(FakeGLCalls(call), 0) << call;
                EXPECT_EQ(GetBoundGLFramebuffer(api, 0).name, savedDraw.name);
                EXPECT_EQ(GetBoundGLFramebuffer(api, 1).name, savedRead.name);
            }
            BindGLFramebuffer(api, 1, savedRead);
            std::vector<uint8_t> pixels(4 * 4 * 4, 0xAB);
            ImageReference image;
            ImageReferenceInit(image, 4, 4, 4 * 4, kTexFormatRGBA32, pixels.data());
            // A read-back that cannot resolve says so and leaves the image.
            EXPECT_EQ(device.ReadbackImage(image, 0, 0, 4, 4, 0, 0), rendersToTexture);
            EXPECT_EQ(GetBoundGLFramebuffer(api, 0).name, savedDraw.name);
            EXPECT_EQ(GetBoundGLFramebuffer(api, 1).name, savedRead.name);
            if (!rendersToTexture)
            {
                EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0xAB), static_cast<std::ptrdiff_t>(pixels.size()));
            }
            EXPECT_EQ(device.GetActiveRenderColorSurface(0), msaa);
            device.SetBackBufferActive();
            device.DestroyRenderSurface(msaa);
            device.DestroyRenderSurface(resolved);
        }
        ResetGraphicsCaps();
    }
}

// An OpenGL ES 2.0 driver whose framebuffer blit comes without a read-buffer entry point still resolves by
// blit: an OpenGL ES 2.0 framebuffer reads its first colour attachment, the one a colour resolve reads.
TEST(FramebufferGLESAppleTest, ABlitWithoutAReadBufferEntryPointStillResolves)
{
    FakeGLScript& script = ResetFakeGL();
    script.version = "OpenGL ES 2.0 Fake 1.0";
    script.extensions = {"GL_ARB_framebuffer_object", "GL_ARB_framebuffer_blit"};
    script.missing = {"glReadBuffer", "glResolveMultisampleFramebufferAPPLE"};
    script.integers[GL_MAX_SAMPLES] = 4;
    ResetGraphicsCaps();
    {
        GfxDeviceGLES device(8);
        {
            GLTestCapture quiet;
            ASSERT_TRUE(device.InitAtLevel(kGLES20, &FakeGLLookup));
        }
        ASSERT_TRUE(GetGraphicsCaps().hasMSAA && GetGraphicsCaps().gles.hasFramebufferBlit);
        ASSERT_EQ(device.GetApi().gl.glReadBuffer, nullptr);
        RenderSurfaceBase* msaa = device.CreateRenderColorSurface(0, 4, 4, 4, 1, 2, kRenderTextureARGB32, 0);
        RenderSurfaceBase* resolved = device.CreateRenderColorSurface(device.CreateTextureID(), 4, 4, 1, 1, 2, kRenderTextureARGB32, 0);
        device.SetRenderTargets(MakeSingleTargetSetup(msaa, nullptr));
        ClearFakeGLCalls();
        device.ResolveColorSurface(msaa, resolved);
        EXPECT_EQ(FakeGLCalls("glBlitFramebuffer"), 1);
        device.SetBackBufferActive();
        device.DestroyRenderSurface(msaa);
        device.DestroyRenderSurface(resolved);
    }
    ResetGraphicsCaps();
}

// An eye surface allocated with the VR device is offered to it with the texture's GL name: storage it makes
// is not made again, one it declines is ours. Either way it hears of the surface's end, and one it takes
// back is not deleted here.
TEST_F(FramebufferGLESFakeTest, TheVRDeviceMayMakeTheStorageOfItsEyeSurfaces)
{
    EyeSurfaceVRDevice vr;
    SetVRDevice(&vr);
    for (const bool accept : {true, false})
    {
        vr = EyeSurfaceVRDevice();
        vr.accept = accept;
        const int32_t storage = FakeGLCalls("glTexStorage2D") + FakeGLCalls("glTexImage2D");
        RenderSurfaceBase* eye = m_Device.CreateRenderColorSurface(m_Device.CreateTextureID(), 8, 8, 1, 1, 2, kRenderTextureARGB32, kSurfaceAllocateWithVRDevice);
        ASSERT_EQ(vr.created.size(), 1u);
        EXPECT_EQ(vr.created[0].first, static_cast<intptr_t>(m_Device.GetTextures().Find(eye->textureID)->name));
        EXPECT_EQ(vr.created[0].second, eye);
        EXPECT_EQ(FakeGLCalls("glTexStorage2D") + FakeGLCalls("glTexImage2D") - storage, accept ? 0 : 1) << accept;
        const RenderSurfaceBase* handed = eye;
        const TextureID id = eye->textureID;
        const int32_t deletes = FakeGLCalls("glDeleteTextures");
        m_Device.DestroyRenderSurface(eye);
        EXPECT_EQ(vr.released, std::vector<const RenderSurfaceBase*>{handed});
        EXPECT_EQ(FakeGLCalls("glDeleteTextures") - deletes, accept ? 0 : 1) << "a surface the device takes back is its to free";
        EXPECT_EQ(m_Device.GetTextures().Find(id), nullptr);
    }
    vr = EyeSurfaceVRDevice();
    RenderSurfaceBase* plain = m_Device.CreateRenderColorSurface(m_Device.CreateTextureID(), 8, 8, 1, 1, 2, kRenderTextureARGB32, 0);
    m_Device.DestroyRenderSurface(plain);
    EXPECT_TRUE(vr.created.empty() && vr.released.empty()) << "other surfaces are not the device's";
    SetVRDevice(nullptr);
}

// Storage is made with the surface's texture bound to unit 0 through the device, where it stays.
TEST_F(FramebufferGLESFakeTest, ARenderTextureIsLeftBoundToUnitZero)
{
    GLApi& api = m_Device.GetApi();
    api.ActiveTextureUnit(3);
    RenderSurfaceBase* color = m_Device.CreateRenderColorSurface(m_Device.CreateTextureID(), 8, 8, 1, 1, 2, kRenderTextureARGB32, 0);
    const TextureGLES* record = m_Device.GetTextures().Find(color->textureID);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(api.GetBoundTexture(0), record->name);
    EXPECT_EQ(api.GetBoundTexture(3), 0u);
    m_Device.DestroyRenderSurface(color);
}

// A VR device that puts its own GL texture under the eye surface's id: the one the back end made goes.
TEST_F(FramebufferGLESFakeTest, AnEyeTextureReplacedByTheVRDeviceIsDeleted)
{
    struct ReplacingVRDevice : EyeSurfaceVRDevice
    {
        GfxDevice* device = nullptr;
        bool CreateDeviceEyeSurface(intptr_t nativeId, RenderSurfaceBase& surface) override
        {
            EyeSurfaceVRDevice::CreateDeviceEyeSurface(nativeId, surface);
            device->RegisterNativeTexture(surface.textureID, 777, 2);
            return true;
        }
    } vr;
    vr.device = &m_Device;
    SetVRDevice(&vr);
    const int32_t deletes = FakeGLCalls("glDeleteTextures");
    RenderSurfaceBase* eye = m_Device.CreateRenderColorSurface(m_Device.CreateTextureID(), 8, 8, 1, 1, 2, kRenderTextureARGB32, kSurfaceAllocateWithVRDevice);
    ASSERT_EQ(vr.created.size(), 1u);
    EXPECT_EQ(FakeGLCalls("glDeleteTextures") - deletes, 1);
    const TextureGLES* record = m_Device.GetTextures().Find(eye->textureID);
    EXPECT_EQ(record->name, 777u);
    // The record still describes the eye texture, not the fresh record's 1 x 1.
    EXPECT_EQ(record->width, 8);
    EXPECT_EQ(record->height, 8);
    EXPECT_EQ(record->mips, 1);
    m_Device.DestroyRenderSurface(eye);
    SetVRDevice(nullptr);
}

TEST_F(FramebufferGLESFakeTest, PlaceholderOnlySetupIsDepthOnlyKey)
{
    RenderSurfaceGLES* placeholder = Surface(true, kSurfaceGLESPlaceholder);
    const FramebufferSetupGLES key = MakeFramebufferSetup(OneTarget(placeholder, nullptr));
    EXPECT_EQ(key.colorCount, 0u);
    EXPECT_EQ(key.hasDepth, 0);
    GetGraphicsCaps().gles.needsDrawBufferNoneForDepthOnly = 1;
    m_Device.GetFramebuffers().GetFramebuffer(OneTarget(placeholder, nullptr));
    EXPECT_EQ(GetFakeGL().drawBuffers, std::vector<GLenum>{GL_NONE});
}

TEST_F(FramebufferGLESFakeTest, MipLevelsAreCheckedAndClamped)
{
    RenderSurfaceGLES* color = Surface(true);
    m_Device.CreateColorSurface(color, kRenderTextureARGB32);
    m_Device.GetTextures().Find(color->textureID)->mips = 3;
    RenderTargetSetup setup = OneTarget(color, nullptr);
    setup.mipLevel = 5;
    GetGraphicsCaps().gles.hasFramebufferRenderMipmap = 1;
    GetFakeGL().attachedLevels.clear();
    m_Device.GetFramebuffers().GetFramebuffer(setup);
    EXPECT_EQ(GetFakeGL().attachedLevels, std::vector<GLint>{2});

    GetGraphicsCaps().gles.hasFramebufferRenderMipmap = 0;
    setup.mipLevel = 2;
    GetFakeGL().attachedLevels.clear();
    LogCapture log;
    m_Device.GetFramebuffers().GetFramebuffer(setup);
    EXPECT_EQ(log.Count("Warning: Rendering to mipmap levels other than zero is not supported on this device"), 1u);
    EXPECT_EQ(GetFakeGL().attachedLevels, std::vector<GLint>{0});
}

// Without scaled resolves a downscaling multisample blit resolves at size, then scales linearly.
TEST_F(FramebufferGLESFakeTest, ScaledMultisampleBlitGoesThroughTheIntermediate)
{
    GetFakeGL().integers[GL_SAMPLES] = 4;
    GLApi& api = m_Device.GetApi();
    const GLFramebufferGLES source = CreateGLFramebuffer(api), destination = CreateGLFramebuffer(api), middle = CreateGLFramebuffer(api);
    GetGraphicsCaps().gles.hasBlitScaled = 0;
    BlitGLFramebuffer(api, source, 3, destination, middle, {0, 0, 100, 100}, {0, 0, 50, 50}, 0);
    EXPECT_EQ(GetFakeGL().blitFilters, (std::vector<GLenum>{GL_NEAREST, GL_LINEAR}));
    GetFakeGL().blitFilters.clear();
    GetGraphicsCaps().gles.hasBlitScaled = 1;
    BlitGLFramebuffer(api, source, 3, destination, middle, {0, 0, 100, 100}, {0, 0, 50, 50}, 0);
    EXPECT_EQ(GetFakeGL().blitFilters, std::vector<GLenum>{0x90BB});
}

std::vector<GLuint> s_BoundFramebuffers;
void RecordBindFramebuffer(GLenum, GLuint name) { s_BoundFramebuffers.push_back(name); }

// The device's downscaling resolve without scaled resolves goes through a framebuffer of its own at the
// source's size, which is gone again afterwards.
TEST_F(FramebufferGLESFakeTest, AScaledResolveBlitsThroughASurfaceOfTheSourcesSize)
{
    RenderSurfaceBase* msaa = m_Device.CreateRenderColorSurface(0, 8, 8, 4, 1, 2, kRenderTextureARGB32, 0);
    RenderSurfaceBase* smaller = m_Device.CreateRenderColorSurface(m_Device.CreateTextureID(), 4, 4, 1, 1, 2, kRenderTextureARGB32, 0);
    m_Owned.push_back(msaa);
    m_Owned.push_back(smaller);
    ASSERT_TRUE(GetGraphicsCaps().gles.hasFramebufferBlit);
    GetGraphicsCaps().gles.hasBlitScaled = 0;
    GetFakeGL().integers[GL_SAMPLES] = 4;
    m_Device.SetRenderTargets(OneTarget(msaa, nullptr));
    m_Device.GetFramebuffers().GetFramebufferForColor(static_cast<RenderSurfaceGLES*>(smaller));
    const int32_t cached = m_Device.GetFramebuffers().GetCachedFramebufferCount();
    GetFakeGL().blitFilters.clear();
    s_BoundFramebuffers.clear();
    m_Device.GetApi().gl.glBindFramebuffer = &RecordBindFramebuffer;
    ClearFakeGLCalls();
    m_Device.ResolveColorSurface(msaa, smaller);
    EXPECT_EQ(GetFakeGL().blitFilters, (std::vector<GLenum>{GL_NEAREST, GL_LINEAR}));
    EXPECT_EQ(std::count(s_BoundFramebuffers.begin(), s_BoundFramebuffers.end(), kGLNoName), 0);
    EXPECT_EQ(m_Device.GetFramebuffers().GetCachedFramebufferCount(), cached);
    EXPECT_EQ(FakeGLCalls("glDeleteFramebuffers"), 1);
    EXPECT_EQ(FakeGLCalls("glDeleteTextures"), 1);
}

// Every road through a surface of its own to resolve into gives it back: its texture, its texture record and
// its framebuffer. Partial grabs into a normalised destination (drawn with the copy program), into a float
// one (copied or read), a read-back, and a resolve into a target of another size.
TEST_F(FramebufferGLESFakeTest, SurfacesMadeToResolveIntoAreReleasedOnEveryRoad)
{
    constexpr int32_t kARGB32 = 0, kRFloat = 14;
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.hasMSAA = 1;
    caps.hasMSAARenderToTexture = 0;
    caps.gles.hasFramebufferBlit = 1;
    caps.gles.hasBlitScaled = 0;
    caps.gles.maxSamples = 4;
    GetFakeGL().integers[GL_SAMPLES] = 4;
    RenderSurfaceBase* msaa = m_Device.CreateRenderColorSurface(0, 8, 8, 4, 1, 2, kARGB32, 0);
    RenderSurfaceBase* normalised = m_Device.CreateRenderColorSurface(m_Device.CreateTextureID(), 4, 4, 1, 1, 2, kARGB32, 0);
    RenderSurfaceBase* floating = m_Device.CreateRenderColorSurface(m_Device.CreateTextureID(), 4, 4, 1, 1, 2, kRFloat, 0);
    for (RenderSurfaceBase* s : {msaa, normalised, floating})
        m_Owned.push_back(static_cast<RenderSurfaceGLES*>(s));
    ASSERT_EQ(msaa->samples, 4);
    FramebufferManagerGLES& framebuffers = m_Device.GetFramebuffers();
    m_Device.SetRenderTargets(OneTarget(msaa, nullptr));
    framebuffers.Prepare();
    framebuffers.GetFramebufferForColor(static_cast<RenderSurfaceGLES*>(normalised));
    framebuffers.GetFramebufferForColor(static_cast<RenderSurfaceGLES*>(floating));
    std::vector<uint8_t> pixels(8 * 8 * 4, 0);
    ImageReference image;
    ImageReferenceInit(image, 8, 8, 8 * 4, kTexFormatRGBA32, pixels.data());
    struct Road
    {
        const char* name;
        std::function<void()> run;
    };
    const Road roads[] = {
        {"grab drawn", [&] { m_Device.GrabIntoRenderTexture(normalised, nullptr, 2, 2, 4, 4); }},
        {"grab copied", [&] { m_Device.GrabIntoRenderTexture(floating, nullptr, 2, 2, 4, 4); }},
        {"read-back", [&] { EXPECT_TRUE(m_Device.ReadbackImage(image, 0, 0, 8, 8, 0, 0)); }},
        {"resolve scaled", [&] { m_Device.ResolveColorSurface(msaa, normalised); }},
    };
    for (const Road& road : roads)
    {
        const int32_t cached = framebuffers.GetCachedFramebufferCount();
        const int32_t records = m_Device.GetTextures().Count();
        ClearFakeGLCalls();
        road.run();
        EXPECT_EQ(FakeGLCalls("glGenTextures"), 1) << road.name;
        EXPECT_EQ(FakeGLCalls("glDeleteTextures"), 1) << road.name;
        EXPECT_EQ(FakeGLCalls("glGenFramebuffers"), FakeGLCalls("glDeleteFramebuffers")) << road.name;
        EXPECT_EQ(framebuffers.GetCachedFramebufferCount(), cached) << road.name;
        EXPECT_EQ(m_Device.GetTextures().Count(), records) << road.name;
        EXPECT_EQ(m_Device.GetActiveRenderColorSurface(0), msaa) << road.name;
    }
}

TEST_F(FramebufferGLESFakeTest, AnotherContextsFramebufferIsNeverBound)
{
    GLApi& api = m_Device.GetApi();
    int other = 0;
    const GLFramebufferGLES foreign = {7, &other};
    BindGLFramebuffer(api, 0, foreign);
    EXPECT_EQ(api.GetBoundFramebuffer(0), kGLNoName);
    GLFramebufferGLES deleted = foreign;
    ClearFakeGLCalls();
    DeleteGLFramebuffer(api, deleted, m_Device.GetFramebuffers().GetDefaultFramebuffer());
    EXPECT_EQ(FakeGLCalls("glDeleteFramebuffers"), 1); // with name 0xFFFFFFFF: the object stays the other context's
    EXPECT_EQ(deleted, kGLNoFramebuffer);
}

// The same target twice costs nothing; the binding happens once, at the clear that needs it.
TEST_F(FramebufferGLESFakeTest, RepeatedTargetsAndClearsAreLazyAndOnce)
{
    RenderSurfaceGLES* color = Surface(true);
    m_Device.CreateColorSurface(color, kRenderTextureARGB32);
    m_Device.SetRenderTargets(OneTarget(color, nullptr));
    ClearFakeGLCalls();
    m_Device.SetRenderTargets(OneTarget(color, nullptr));
    EXPECT_EQ(FakeGLTotalCalls(), 0);
    m_Device.Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
    EXPECT_EQ(FakeGLCalls("glBindFramebuffer"), 1);
    EXPECT_EQ(FakeGLCalls("glClear"), 1);
    // A tile-based GPU clears don't-care loads itself: a full clear still clears once.
    GetGraphicsCaps().gles.isTileBasedGpu = 1;
    m_Device.SetBackBufferActive();
    color->loadAction = 2;
    m_Device.SetRenderTargets(OneTarget(color, nullptr));
    ClearFakeGLCalls();
    m_Device.Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
    EXPECT_EQ(FakeGLCalls("glClear"), 1);
    m_Device.DestroyRenderSurfacePlatform(color);
}

// A surface whose mips follow its contents gets them when the next target is prepared or, sooner, when a
// context becomes current; either way once.
TEST_F(FramebufferGLESFakeTest, AutomaticMipsAreMadeOnceAtTheNextBindOrContextSwitch)
{
    RenderSurfaceGLES* mipped = Surface(true, kSurfaceGLESMips | kSurfaceGLESAutoMips);
    RenderSurfaceGLES* plain = Surface(true);
    m_Device.CreateColorSurface(mipped, kRenderTextureARGB32);
    m_Device.CreateColorSurface(plain, kRenderTextureARGB32);
    ASSERT_GT(m_Device.GetTextures().Find(mipped->textureID)->mips, 1);
    for (const bool switchContext : {false, true})
    {
        SCOPED_TRACE(switchContext);
        m_Device.SetRenderTargets(OneTarget(mipped, nullptr));
        m_Device.Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
        ClearFakeGLCalls();
        if (switchContext)
        {
            m_Device.SetActiveContext(kGLMainContext);
            EXPECT_EQ(FakeGLCalls("glGenerateMipmap"), 1);
        }
        m_Device.SetRenderTargets(OneTarget(plain, nullptr));
        m_Device.Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
        EXPECT_EQ(FakeGLCalls("glGenerateMipmap"), 1);
    }
    m_Device.DestroyRenderSurfacePlatform(mipped);
    m_Device.DestroyRenderSurfacePlatform(plain);
}

GLbitfield s_ClearMask;
void RecordClear(GLbitfield mask) { s_ClearMask = mask; }

GLuint s_StencilMask;
void RecordStencilMask(GLuint mask) { s_StencilMask = mask; }

// Every stencil clear the device is asked for reaches GL and writes all eight bits, also when the target's
// stencil already holds the value from a whole clear of it and nothing drew since.
TEST_F(FramebufferGLESFakeTest, EveryStencilClearIsIssuedThroughAFullWriteMask)
{
    RenderSurfaceGLES* color = Surface(true);
    RenderSurfaceGLES* depth = Surface(false);
    m_Device.CreateColorSurface(color, kRenderTextureARGB32);
    m_Device.CreateDepthSurface(depth, kDepth24Stencil);
    m_Device.GetApi().gl.glStencilMask = &RecordStencilMask;
    const GfxStencilStateDesc lowBits = {1, 0xFF, 0x0F, 0, 8, 2, 0, 0, 8, 2, 0, 0};
    const struct
    {
        const char* target;
        RenderTargetSetup setup;
    } targets[] = {{"render texture", OneTarget(color, depth)}, {"back buffer", m_Device.GetFramebuffers().GetDefaultSetup()}};
    for (const auto& t : targets)
    {
        SCOPED_TRACE(t.target);
        m_Device.SetRenderTargets(t.setup);
        m_Device.Clear(kGfxClearAll, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
        for (int32_t i = 0; i < 3; ++i)
        {
            // Leaves the upper four bits to whatever the stencil held, so the clear must write them.
            m_Device.SetStencilState(m_Device.CreateStencilState(lowBits), 1);
            ClearFakeGLCalls();
            s_StencilMask = 0;
            m_Device.Clear(kGfxClearStencil, ColorRGBA(0, 0, 0, 0), 1.0f, 0);
            EXPECT_EQ(FakeGLCalls("glClearStencil"), 1) << i;
            EXPECT_EQ(FakeGLCalls("glClear"), 1) << i;
            EXPECT_EQ(s_StencilMask, 0xFFu) << i;
        }
    }
}

// Coverage-sampled anti-aliasing clears its coverage buffer with every colour clear, and only then.
TEST_F(FramebufferGLESFakeTest, ColourClearsTakeTheCoverageBufferWhereTheCapsHaveOne)
{
    RenderSurfaceGLES* color = Surface(true);
    RenderSurfaceGLES* depth = Surface(false);
    m_Device.CreateColorSurface(color, kRenderTextureARGB32);
    m_Device.CreateDepthSurface(depth, kDepth24Stencil);
    m_Device.GetApi().gl.glClear = &RecordClear;
    const struct
    {
        uint8_t coverage;
        uint32_t flags;
        GLbitfield bits;
    } cases[] = {
        {0, kGfxClearColor, GL_COLOR_BUFFER_BIT},
        {1, kGfxClearColor, GL_COLOR_BUFFER_BIT | GL_COVERAGE_BUFFER_BIT_NV},
        {1, kGfxClearColor | kGfxClearDepth, GL_COLOR_BUFFER_BIT | GL_COVERAGE_BUFFER_BIT_NV | GL_DEPTH_BUFFER_BIT},
        {1, kGfxClearDepth, GL_DEPTH_BUFFER_BIT},
    };
    for (const auto& c : cases)
    {
        GetGraphicsCaps().gles.hasNVCoverageSample = c.coverage;
        m_Device.SetRenderTargets(OneTarget(color, depth));
        s_ClearMask = 0;
        m_Device.Clear(c.flags, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
        EXPECT_EQ(s_ClearMask, c.bits) << int(c.coverage) << " " << c.flags;
    }
    m_Device.DestroyRenderSurfacePlatform(color);
    m_Device.DestroyRenderSurfacePlatform(depth);
}

// A back-buffer surface without a format of its own reads as the default render-texture format, sRGB when
// it is sRGB and that format has an sRGB form; a format the shell gave it, and any other surface's, stand.
TEST(RenderSurfaceGLESFormat, BackBuffersTakeTheDefaultRenderTextureFormat)
{
    struct Case
    {
        uint8_t backBuffer;
        int32_t stored;
        uint32_t flags;
        int32_t defaultFormat;
        int32_t expected;
    };
    const Case cases[] = {
        {0, 48, kSurfaceGLESSRGB, 0, 48}, // a render texture keeps its own
        {1, 0, 0, 0, 8},                  // 32-bit RGBA, linear
        {1, 0, kSurfaceGLESSRGB, 0, 4},   // its sRGB form
        {1, 0, kSurfaceGLESSRGB, 4, 53},  // RGB565 has none: linear
        {1, 0, 0, 4, 53},
        {1, 53, 0, 0, 53}, // the shell's own buffer format
    };
    int32_t& defaultFormat = GetGraphicsCaps().gles.defaultRenderTextureFormat;
    const int32_t saved = defaultFormat;
    for (const Case& c : cases)
    {
        RenderSurfaceGLES surface = {};
        surface.backBuffer = c.backBuffer;
        surface.format = c.stored;
        surface.flags = c.flags;
        defaultFormat = c.defaultFormat;
        EXPECT_EQ(GetSurfaceGLFormat(surface), c.expected) << int(c.backBuffer) << " " << c.stored << " " << c.flags << " " << c.defaultFormat;
    }
    defaultFormat = saved;
}

// Without a resolve, a grab draws a normalised texture source with the copy program, copies where GL can
// convert on copy, blits between formats of one kind, and otherwise reads the pixels back as RGBA8 and
// uploads them: a float source never takes the blit into a normalised destination.
TEST_F(FramebufferGLESFakeTest, GrabsPickTheirPathByTheFormatsOfSourceAndDestination)
{
    constexpr int32_t kARGB32 = 0, kRGB565 = 4, kRGFloat = 12, kRFloat = 14, kBGR10XR = 27;
    struct Case
    {
        const char* name;
        bool sourceTexture;
        int32_t sourceFormat;
        int32_t destinationFormat;
        const char* expected; // the GL call only the path taken makes
    };
    const Case cases[] = {
        {"normalised texture", true, kARGB32, kARGB32, "glCreateProgram"},
        {"same format", false, kARGB32, kARGB32, "glCopyTexSubImage2D"},
        {"alpha the source lacks", false, kRGB565, kARGB32, "glBlitFramebuffer"},
        {"alpha the GL row has but the format lacks", false, kBGR10XR, kARGB32, "glBlitFramebuffer"},
        {"alpha the destination lacks", false, kARGB32, kBGR10XR, "glCopyTexSubImage2D"},
        {"float into float", true, kRFloat, kRGFloat, "glBlitFramebuffer"},
        {"float into normalised", true, kRFloat, kARGB32, "glReadPixels"},
    };
    // No program links on the fakes, so the copy program is made afresh at each draw it is asked for.
    const char* paths[] = {"glCreateProgram", "glCopyTexSubImage2D", "glBlitFramebuffer", "glReadPixels"};
    GraphicsCaps& caps = GetGraphicsCaps();
    const uint8_t savedMSAA = caps.hasMSAA, savedBlit = caps.gles.hasFramebufferBlit;
    caps.hasMSAA = 0;
    caps.gles.hasFramebufferBlit = 1;
    for (const Case& c : cases)
    {
        RenderSurfaceBase* source =
            m_Device.CreateRenderColorSurface(c.sourceTexture ? m_Device.CreateTextureID() : 0, 8, 8, 1, 1, 2, c.sourceFormat, 0);
        RenderSurfaceBase* destination = m_Device.CreateRenderColorSurface(m_Device.CreateTextureID(), 4, 4, 1, 1, 2, c.destinationFormat, 0);
        m_Owned.push_back(static_cast<RenderSurfaceGLES*>(source));
        m_Owned.push_back(static_cast<RenderSurfaceGLES*>(destination));
        m_Device.SetRenderTargets(MakeSingleTargetSetup(source, nullptr));
        m_Device.GetFramebuffers().Prepare();
        ClearFakeGLCalls();
        m_Device.GrabIntoRenderTexture(destination, nullptr, 2, 2, 4, 4);
        for (const char* path : paths)
            EXPECT_EQ(FakeGLCalls(path) > 0, std::strcmp(path, c.expected) == 0) << c.name << ": " << path;
    }
    caps.hasMSAA = savedMSAA;
    caps.gles.hasFramebufferBlit = savedBlit;
}

// Without packed depth-stencil a renderbuffer depth surface gets a stencil renderbuffer of its own, once.
TEST_F(FramebufferGLESFakeTest, SeparateStencilRenderbufferIsMadeOnce)
{
    GetGraphicsCaps().gles.hasPackedDepthStencil = 0;
    GetGraphicsCaps().gles.noStencilWithDepthWorkaround = 0;
    RenderSurfaceGLES* depth = Surface(false);
    depth->textureID = 0;
    m_Device.CreateDepthSurface(depth, kDepth24Stencil);
    EXPECT_NE(depth->stencilRenderbuffer, 0u);
    const GLuint stencil = depth->stencilRenderbuffer;
    ClearFakeGLCalls();
    AllocateSurfaceStorage(m_Device.GetApi(), m_Device.GetTextures(), *depth);
    EXPECT_EQ(depth->stencilRenderbuffer, stencil);
    EXPECT_EQ(FakeGLCalls("glGenRenderbuffers"), 0);
    EXPECT_EQ(GetFakeGL().renderbufferFormats.back(), static_cast<GLenum>(GL_STENCIL_INDEX8));
    m_Device.DestroyRenderSurfacePlatform(depth);
    EXPECT_EQ(FakeGLCalls("glDeleteRenderbuffers"), 2);
}

// A shadow-map depth texture compares against the reference, whether or not it has storage yet; a
// multisampled one cannot be sampled that way and keeps GL's default.
TEST_F(FramebufferGLESFakeTest, ShadowDepthTexturesCompareLessOrEqual)
{
    static std::map<GLenum, GLint> params;
    m_Device.GetApi().gl.glTexParameteri = [](GLenum, GLenum pname, GLint value) { params[pname] = value; };
    GetGraphicsCaps().gles.maxSamples = 4;
    const struct
    {
        uint32_t flags;
        int32_t samples;
        bool compares;
    } cases[] = {
        {kSurfaceGLESShadowCompare, 1, true},
        {kSurfaceGLESShadowCompare | kSurfaceGLESPlaceholder, 1, true},
        {kSurfaceGLESShadowCompare, 4, false},
        {0, 1, false},
    };
    for (const auto& c : cases)
    {
        params.clear();
        RenderSurfaceGLES* depth = Surface(false, c.flags);
        depth->samples = c.samples;
        m_Device.CreateDepthSurface(depth, kDepth24Stencil);
        EXPECT_EQ(params.count(GL_TEXTURE_COMPARE_MODE) ? params[GL_TEXTURE_COMPARE_MODE] : 0, c.compares ? GL_COMPARE_REF_TO_TEXTURE : 0)
            << c.flags << " " << c.samples;
        EXPECT_EQ(params.count(GL_TEXTURE_COMPARE_FUNC) ? params[GL_TEXTURE_COMPARE_FUNC] : 0, c.compares ? GL_LEQUAL : 0) << c.flags << " " << c.samples;
    }
}

TEST_F(FramebufferGLESFakeTest, CopiesAndResolvesReportBadInput)
{
    RenderSurfaceGLES* rgba8 = Surface(true);
    RenderSurfaceGLES* half = Surface(true);
    m_Device.CreateColorSurface(rgba8, kRenderTextureARGB32);
    m_Device.CreateColorSurface(half, kRenderTextureARGBHalf);
    RenderSurfaceGLES* depth = Surface(false);
    LogCapture log;
    m_Device.CopyTexture(rgba8->textureID, half->textureID);
    m_Device.CopyTexture(999, half->textureID);
    m_Device.ResolveColorSurface(rgba8, depth);
    m_Device.ResolveColorSurface(rgba8, half);
    EXPECT_TRUE(log.Has("Graphics.CopyTexture can only copy between same texture format groups (OpenGL internal formats: src=32856, blockSize=4 ; "
                        "dst=34842, blockSize=8)"));
    EXPECT_TRUE(log.Has("Graphics.CopyTexture could not find source GL texture object. Maybe it is a RenderTexture that is not created yet?"));
    EXPECT_TRUE(log.Has("RenderTexture: Resolving non-color surfaces."));
    EXPECT_TRUE(log.Has("RenderTexture: Resolving NULL buffers."));
    EXPECT_EQ(FakeGLCalls("glCopyImageSubData"), 0);
    EXPECT_EQ(FakeGLCalls("glBlitFramebuffer"), 0);
    m_Device.DestroyRenderSurfacePlatform(rgba8);
    m_Device.DestroyRenderSurfacePlatform(half);
}

// A destroyed surface's framebuffers go; what is bound afterwards follows from which of the bound and the
// asked-for set-ups used it, and only a destroyed surface that was asked for is reported.
TEST_F(FramebufferGLESFakeTest, DestroyingASurfaceRebindsByTheSetupsThatUsedIt)
{
    FramebufferManagerGLES& framebuffers = m_Device.GetFramebuffers();
    const char* const kMessage = "RenderTexture warning: Destroying active render texture. Switching to main context.";
    enum Target
    {
        kBack,
        kDestroyed,
        kOther
    };
    const struct
    {
        const char* name;
        Target bound, requested;
        bool reported;
        Target boundAfter, requestedAfter;
    } cases[] = {
        {"bound only", kDestroyed, kOther, false, kOther, kOther},
        {"asked for only", kBack, kDestroyed, true, kBack, kBack},
        {"bound and asked for", kDestroyed, kDestroyed, true, kBack, kBack},
        {"neither", kOther, kBack, false, kOther, kBack},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderSurfaceGLES* destroyed = Surface(true);
        RenderSurfaceGLES* other = Surface(true);
        m_Device.CreateColorSurface(destroyed, kRenderTextureARGB32);
        m_Device.CreateColorSurface(other, kRenderTextureARGB32);
        auto setupOf = [&](Target t) { return t == kBack ? framebuffers.GetDefaultSetup() : OneTarget(t == kDestroyed ? destroyed : other, nullptr); };
        m_Device.SetRenderTargets(setupOf(c.bound));
        m_Device.Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
        m_Device.SetRenderTargets(setupOf(c.requested));
        const GLFramebufferGLES otherFramebuffer = framebuffers.GetFramebufferForColor(other);
        framebuffers.GetFramebufferForColor(destroyed);
        const int32_t cached = framebuffers.GetCachedFramebufferCount();
        ClearFakeGLCalls();
        LogCapture log;
        m_Device.DestroyRenderSurfacePlatform(destroyed);
        EXPECT_EQ(log.Count(kMessage), c.reported ? 1u : 0u);
        EXPECT_EQ(framebuffers.GetCachedFramebufferCount(), cached - 1);
        EXPECT_EQ(FakeGLCalls("glDeleteFramebuffers"), 1);
        const RenderSurfaceBase* expectedBound = c.boundAfter == kBack ? framebuffers.GetDefaultColor() : other;
        const RenderSurfaceBase* expectedRequested = c.requestedAfter == kBack ? framebuffers.GetDefaultColor() : other;
        EXPECT_EQ(framebuffers.GetBoundSetup().color[0], expectedBound);
        EXPECT_EQ(framebuffers.GetRequestedSetup().color[0], expectedRequested);
        const GLFramebufferGLES back = {m_Device.GetApi().GetDefaultFramebuffer(), m_Device.GetApi().GetContext()};
        EXPECT_EQ(GetBoundGLFramebuffer(m_Device.GetApi(), 0), c.boundAfter == kBack ? back : otherFramebuffer);
        m_Device.SetBackBufferActive();
        m_Device.Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    }
}

std::vector<GLenum> s_ReadBuffers;
std::vector<GLbitfield> s_BlitMasks;
std::vector<bool> s_BlitSRGB;
GLApi* s_BlitApi;
void RecordReadBuffer(GLenum buffer) { s_ReadBuffers.push_back(buffer); }
void RecordBlit(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield mask, GLenum)
{
    s_BlitMasks.push_back(mask);
    s_BlitSRGB.push_back(s_BlitApi->IsEnabled(kGLCapFramebufferSRGB));
}

// A blit reads the buffer its kind names (the back buffer of a default or foreign source) and puts the
// caller's read buffer and bindings back; a blit whose mask takes depth runs with sRGB writes off and turns
// them on again.
TEST_F(FramebufferGLESFakeTest, BlitsReadTheBufferOfTheirKindAndRestoreTheCaller)
{
    GLApi& api = m_Device.GetApi();
    api.gl.glReadBuffer = &RecordReadBuffer;
    api.gl.glBlitFramebuffer = &RecordBlit;
    s_BlitApi = &api;
    const GLenum saved = GL_COLOR_ATTACHMENT0 + 1;
    GetFakeGL().integers[GL_READ_BUFFER] = static_cast<GLint>(saved);
    int other = 0;
    const GLFramebufferGLES own = CreateGLFramebuffer(api), destination = CreateGLFramebuffer(api);
    const GLFramebufferGLES back = {0, api.GetContext()}, foreign = {7, &other};
    const struct
    {
        const char* name;
        GLFramebufferGLES source;
        int32_t kind, mask;
        std::vector<GLenum> reads;
        GLbitfield blitMask;
    } cases[] = {
        {"none", own, 0, 0, {GL_NONE, saved}, GL_COLOR_BUFFER_BIT},
        {"left as is", own, 1, 1, {}, GL_DEPTH_BUFFER_BIT},
        {"back", own, 2, 2, {GL_BACK, saved}, GL_STENCIL_BUFFER_BIT},
        {"first colour", own, 3, 3, {GL_COLOR_ATTACHMENT0, saved}, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT},
        {"last colour", own, 10, 0, {GL_COLOR_ATTACHMENT0 + 7, saved}, GL_COLOR_BUFFER_BIT},
        {"default source", back, 5, 0, {GL_BACK, saved}, GL_COLOR_BUFFER_BIT},
        {"foreign source", foreign, 5, 0, {GL_BACK, saved}, GL_COLOR_BUFFER_BIT},
    };
    const GLFramebufferGLES draw = CreateGLFramebuffer(api), read = CreateGLFramebuffer(api);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        BindGLFramebuffer(api, 0, draw);
        BindGLFramebuffer(api, 1, read);
        s_ReadBuffers.clear();
        s_BlitMasks.clear();
        BlitGLFramebuffer(api, c.source, c.kind, destination, kGLNoFramebuffer, {0, 0, 4, 4}, {0, 0, 4, 4}, c.mask);
        EXPECT_EQ(s_ReadBuffers, c.reads);
        EXPECT_EQ(s_BlitMasks, std::vector<GLbitfield>{c.blitMask});
        EXPECT_EQ(GetBoundGLFramebuffer(api, 0), draw);
        EXPECT_EQ(GetBoundGLFramebuffer(api, 1), read);
    }

    GetGraphicsCaps().hasSRGB = 1;
    GetGraphicsCaps().gles.hasSRGBWriteControl = 1;
    api.Enable(kGLCapFramebufferSRGB);
    for (const int32_t mask : {0, 1, 3})
    {
        SCOPED_TRACE(mask);
        s_BlitSRGB.clear();
        BlitGLFramebuffer(api, own, 3, destination, kGLNoFramebuffer, {0, 0, 4, 4}, {0, 0, 4, 4}, mask);
        EXPECT_EQ(s_BlitSRGB, std::vector<bool>{(mask & 1) == 0});
        EXPECT_TRUE(api.IsEnabled(kGLCapFramebufferSRGB));
    }
    api.Disable(kGLCapFramebufferSRGB);
}

// What the framebuffer's attachment calls were given, one line each.
std::vector<std::string> s_Attached;
std::string Point(GLenum attachment)
{
    switch (attachment)
    {
    case GL_DEPTH_ATTACHMENT:
        return "depth";
    case GL_STENCIL_ATTACHMENT:
        return "stencil";
    case GL_DEPTH_STENCIL_ATTACHMENT:
        return "depth-stencil";
    default:
        return "colour" + std::to_string(attachment - GL_COLOR_ATTACHMENT0);
    }
}
void RecordTexture2D(GLenum, GLenum attachment, GLenum target, GLuint name, GLint level)
{
    const std::string face = target == GL_TEXTURE_2D ? "" : " face" + std::to_string(target - GL_TEXTURE_CUBE_MAP_POSITIVE_X);
    s_Attached.push_back("2D " + Point(attachment) + face + " " + std::to_string(name) + " " + std::to_string(level));
}
void RecordTexture2DMultisample(GLenum, GLenum attachment, GLenum, GLuint name, GLint level, GLsizei samples)
{
    s_Attached.push_back("2Dx" + std::to_string(samples) + " " + Point(attachment) + " " + std::to_string(name) + " " + std::to_string(level));
}
void RecordRenderbuffer(GLenum, GLenum attachment, GLenum, GLuint name) { s_Attached.push_back("renderbuffer " + Point(attachment) + " " + std::to_string(name)); }
void RecordTexture(GLenum, GLenum attachment, GLuint name, GLint level)
{
    s_Attached.push_back("all " + Point(attachment) + " " + std::to_string(name) + " " + std::to_string(level));
}
void RecordLayer(GLenum, GLenum attachment, GLuint name, GLint level, GLint layer)
{
    s_Attached.push_back("layer " + Point(attachment) + " " + std::to_string(name) + " " + std::to_string(level) + " " + std::to_string(layer));
}
void RecordMultiview(GLenum target, GLenum attachment, GLuint name, GLint level, GLint base, GLsizei views)
{
    s_Attached.push_back(std::string(target == GL_DRAW_FRAMEBUFFER ? "views " : "views(not draw) ") + Point(attachment) + " " + std::to_string(name) + " " +
        std::to_string(level) + " " + std::to_string(base) + "+" + std::to_string(views));
}

// Each surface kind attaches through its own call: textures by dimension (all faces or layers at once, one
// face or layer, every view), the depth texture's stencil by format and caps, renderbuffers by name.
TEST_F(FramebufferGLESFakeTest, SurfacesAttachByDimensionAndStencil)
{
    auto& gl = m_Device.GetApi().gl;
    gl.glFramebufferTexture2D = &RecordTexture2D;
    gl.glFramebufferTexture2DMultisample = &RecordTexture2DMultisample;
    gl.glFramebufferRenderbuffer = &RecordRenderbuffer;
    gl.glFramebufferTexture = &RecordTexture;
    gl.glFramebufferTextureLayer = &RecordLayer;
    gl.glFramebufferTextureMultiviewOVR = &RecordMultiview;
    GetGraphicsCaps().gles.hasMultiview = 1;
    GetGraphicsCaps().hasMSAARenderToTexture = 1;
    const int32_t noStencil = GLFormatFromDepthFormat(1), withStencil = GLFormatFromDepthFormat(2);
    const struct
    {
        const char* name;
        bool color;
        int32_t dimension, samples, layers;
        uint32_t flags;
        bool texture;
        int32_t format;
        GLuint renderbuffer, stencilRenderbuffer;
        int32_t slice, face;
        bool layerCall, stencilWorkaround;
        std::vector<std::string> calls; // texture name 40, renderbuffers as given
    } cases[] = {
        {"2D", true, 2, 1, 1, 0, true, 8, 0, 0, 0, -1, true, false, {"2D colour0 40 0"}},
        {"2D multisampled", true, 2, 4, 1, 0, true, 8, 0, 0, 0, -1, true, false, {"2Dx4 colour0 40 0"}},
        {"colour renderbuffer", true, 2, 1, 1, 0, false, 8, 30, 0, 0, -1, true, false, {"renderbuffer colour0 30"}},
        {"formatless texture", true, 2, 1, 1, 0, true, 0, 30, 0, 0, -1, true, false, {"renderbuffer colour0 30"}},
        {"whole cube", true, 4, 1, 1, 0, true, 8, 0, 0, -1, 3, true, false, {"all colour0 40 0"}},
        {"cube face", true, 4, 1, 1, 0, true, 8, 0, 0, 0, 3, true, false, {"2D colour0 face3 40 0"}},
        {"cube face past the last", true, 4, 1, 1, 0, true, 8, 0, 0, 0, 9, true, false, {"2D colour0 face5 40 0"}},
        {"negative cube face", true, 4, 1, 1, 0, true, 8, 0, 0, 0, -1, false, false, {"2D colour0 face0 40 0"}},
        {"array layer", true, 5, 1, 4, 0, true, 8, 0, 0, 2, -1, true, false, {"layer colour0 40 0 2"}},
        {"all array layers", true, 5, 1, 4, 0, true, 8, 0, 0, -1, -1, true, false, {"all colour0 40 0"}},
        {"all layers without the call", true, 3, 1, 4, 0, true, 8, 0, 0, -1, -1, false, false, {"layer colour0 40 0 0"}},
        {"every view", true, 5, 1, 2, kSurfaceGLESMultiviewRender, true, 8, 0, 0, -1, -1, true, false, {"views colour0 40 0 0+2"}},
        {"depth texture", false, 2, 1, 1, 0, true, noStencil, 0, 0, 0, -1, true, false, {"2D depth 40 0", "2D stencil 0 0"}},
        {"depth-stencil texture", false, 2, 1, 1, 0, true, withStencil, 0, 0, 0, -1, true, false, {"2D depth 40 0", "2D stencil 40 0"}},
        {"texture stencil forbidden", false, 2, 1, 1, 0, true, withStencil, 0, 0, 0, -1, true, true, {"2D depth 40 0", "2D stencil 0 0"}},
        {"separate stencil", false, 2, 1, 1, 0, true, withStencil, 0, 31, 0, -1, true, false, {"2D depth 40 0", "renderbuffer stencil 31"}},
        {"depth renderbuffer", false, 2, 1, 1, 0, false, withStencil, 30, 0, 0, -1, true, false, {"renderbuffer depth 30", "renderbuffer stencil 30"}},
        {"depth renderbuffer, own stencil", false, 2, 1, 1, 0, false, withStencil, 30, 31, 0, -1, true, false,
            {"renderbuffer depth 30", "renderbuffer stencil 31"}},
        {"depth renderbuffer without stencil", false, 2, 1, 1, 0, false, noStencil, 30, 0, 0, -1, true, false,
            {"renderbuffer depth 30", "renderbuffer stencil 0"}},
        {"multiview depth-stencil", false, 5, 1, 2, 0, true, withStencil, 0, 0, -1, -1, true, false,
            {"views depth 40 0 0+2", "views stencil 40 0 0+2", "views depth-stencil 40 0 0+2"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderSurfaceGLES* s = Surface(c.color, c.flags);
        s->dimension = c.dimension;
        s->samples = c.samples;
        s->depth = c.layers;
        s->format = c.format;
        s->renderbuffer = c.renderbuffer;
        s->stencilRenderbuffer = c.stencilRenderbuffer;
        TextureGLES record = {};
        record.name = 40;
        record.mips = 1;
        if (c.texture)
            m_Device.GetTextures().Register(s->textureID, record);
        RenderTargetSetup setup = OneTarget(c.color ? s : nullptr, c.color ? nullptr : s);
        if (!c.color)
        {
            // The multiview bit of the colour texture reaches the depth attachment.
            RenderSurfaceGLES* views = Surface(true, kSurfaceGLESMultiviewRender);
            views->format = 8;
            views->dimension = 5;
            views->depth = 2;
            if (c.dimension == 5)
                m_Device.GetTextures().Register(views->textureID, record);
            setup.color[0] = c.dimension == 5 ? views : nullptr;
            setup.colorCount = c.dimension == 5 ? 1 : 0;
        }
        setup.depthSlice = c.slice;
        setup.cubemapFace = c.face;
        gl.glFramebufferTexture = c.layerCall ? &RecordTexture : nullptr;
        GetGraphicsCaps().gles.noStencilWithDepthWorkaround = c.stencilWorkaround;
        s_Attached.clear();
        m_Device.GetFramebuffers().GetFramebuffer(setup);
        if (!c.color && c.dimension == 5)
        {
            ASSERT_FALSE(s_Attached.empty());
            EXPECT_EQ(s_Attached.front(), "views colour0 40 0 0+2");
            s_Attached.erase(s_Attached.begin());
            m_Device.GetTextures().Forget(setup.color[0]->textureID);
            setup.color[0]->textureID = 0;
        }
        EXPECT_EQ(s_Attached, c.calls);
        if (c.texture)
            m_Device.GetTextures().Forget(s->textureID);
        s->textureID = 0; // the record was the test's: no storage to release
    }
    gl.glFramebufferTexture = &RecordTexture;
}

std::vector<std::vector<GLenum>> s_Invalidated;
void RecordInvalidate(GLenum, GLsizei count, const GLenum* list) { s_Invalidated.emplace_back(list, list + count); }
typedef std::vector<std::vector<GLenum>> InvalidateCalls;

// A render texture's attachments are invalidated by index, the default framebuffer's by buffer with its
// depth only where its format has stencil; the stencil goes in a call of its own where the caps say so.
TEST_F(FramebufferGLESFakeTest, InvalidationNamesTheAttachmentsOfTheBoundFramebuffer)
{
    RenderTargetSetup setup = OneTarget(nullptr, Surface(false));
    m_Device.CreateDepthSurface(setup.depth, kDepth24Stencil);
    setup.colorCount = 3;
    for (int32_t i = 0; i < 3; ++i)
    {
        setup.color[i] = Surface(true);
        m_Device.CreateColorSurface(setup.color[i], kRenderTextureARGB32);
    }
    m_Device.GetApi().gl.glInvalidateFramebuffer = &RecordInvalidate;
    FramebufferManagerGLES& framebuffers = m_Device.GetFramebuffers();
    const uint8_t firstAndThird[kMaxSupportedRenderTargets] = {1, 0, 1};
    const uint8_t first[kMaxSupportedRenderTargets] = {1};
    const uint8_t none[kMaxSupportedRenderTargets] = {};
    const GLenum a0 = GL_COLOR_ATTACHMENT0, a2 = GL_COLOR_ATTACHMENT0 + 2, da = GL_DEPTH_ATTACHMENT, sa = GL_STENCIL_ATTACHMENT;
    const struct
    {
        const char* name;
        bool backBuffer;
        int32_t depthFormat; // of the back buffer's depth record
        uint8_t caps;
        const uint8_t* mask;
        bool depth, separateStencil;
        InvalidateCalls calls;
    } cases[] = {
        {"colours and depth", false, 0, 1, firstAndThird, true, false, {{a0, a2, da, sa}}},
        {"separate stencil first", false, 0, 1, firstAndThird, true, true, {{sa}, {a0, a2, da}}},
        {"colours only", false, 0, 1, firstAndThird, false, false, {{a0, a2}}},
        {"no invalidation", false, 0, 0, firstAndThird, true, false, {}},
        {"back buffer depth without stencil", true, 0, 1, none, true, false, {}},
        {"back buffer depth with stencil", true, GLFormatFromDepthFormat(kDepth24Stencil), 1, none, true, false, {{GL_DEPTH, GL_STENCIL}}},
        {"back buffer colour", true, 0, 1, first, true, false, {{GL_COLOR}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GetGraphicsCaps().gles.hasInvalidateFramebuffer = 1;
        framebuffers.GetDefaultDepth()->format = c.depthFormat;
        if (c.backBuffer)
            m_Device.SetBackBufferActive();
        else
            m_Device.SetRenderTargets(setup);
        m_Device.Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
        ASSERT_EQ(framebuffers.GetBoundFramebuffer().name == 0, c.backBuffer);
        GetGraphicsCaps().gles.hasInvalidateFramebuffer = c.caps;
        s_Invalidated.clear();
        framebuffers.Invalidate(c.mask, c.depth, c.separateStencil);
        EXPECT_EQ(s_Invalidated, c.calls);
    }
}

// Contents a surface does not keep are dropped when the target is left; the back buffer's depth and stencil
// at the end of the frame while it is bound; and last frame's contents at the first draw of the next on a
// GPU that invalidates don't-care loads.
TEST_F(FramebufferGLESFakeTest, DiscardedContentsAreInvalidatedWhenTheyAreLeftOrNotLoaded)
{
    RenderSurfaceGLES* color = Surface(true);
    RenderSurfaceGLES* depth = Surface(false);
    m_Device.CreateColorSurface(color, kRenderTextureARGB32);
    m_Device.CreateDepthSurface(depth, kDepth24Stencil);
    m_Device.GetApi().gl.glInvalidateFramebuffer = &RecordInvalidate;
    FramebufferManagerGLES& framebuffers = m_Device.GetFramebuffers();
    framebuffers.GetDefaultDepth()->format = GLFormatFromDepthFormat(kDepth24Stencil);
    GetGraphicsCaps().gles.hasInvalidateFramebuffer = 1;
    GetGraphicsCaps().gles.separateStencilInvalidation = 0;

    m_Device.SetRenderTargets(OneTarget(color, depth));
    m_Device.Clear(kGfxClearAll, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    RenderSurfaceHandle discarded = color;
    m_Device.DiscardContents(discarded);
    EXPECT_EQ(color->storeAction, 3);
    s_Invalidated.clear();
    m_Device.SetBackBufferActive();
    EXPECT_EQ(s_Invalidated, (InvalidateCalls{{GL_COLOR_ATTACHMENT0}}));
    EXPECT_EQ(color->storeAction, 0);

    // The back buffer is asked for but not yet bound: the end of the frame leaves it alone.
    s_Invalidated.clear();
    m_Device.EndFrame();
    EXPECT_EQ(s_Invalidated, InvalidateCalls{});
    m_Device.Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    m_Device.EndFrame();
    EXPECT_EQ(s_Invalidated, (InvalidateCalls{{GL_DEPTH, GL_STENCIL}}));

    GetGraphicsCaps().gles.isAdrenoCopy = 1;
    m_Device.BeginFrame();
    s_Invalidated.clear();
    m_Device.DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    EXPECT_EQ(s_Invalidated, (InvalidateCalls{{GL_COLOR, GL_DEPTH, GL_STENCIL}}));
    s_Invalidated.clear();
    m_Device.DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    EXPECT_EQ(s_Invalidated, InvalidateCalls{});
    m_Device.EndFrame();
}

std::vector<GLuint> s_DeletedFramebuffers;
void RecordFramebufferDeletes(GLsizei count, const GLuint* names) { s_DeletedFramebuffers.insert(s_DeletedFramebuffers.end(), names, names + count); }

// Back-buffer surfaces the shell registered no framebuffer for get one of the device's, which goes with the
// surfaces once another pair is the back buffer; a framebuffer the shell registered stays the shell's.
TEST_F(FramebufferGLESFakeTest, ABackBufferFramebufferIsDeletedWithItsSurfacesOnlyWhenTheDeviceMadeIt)
{
    FramebufferManagerGLES& framebuffers = m_Device.GetFramebuffers();
    m_Device.GetApi().gl.glDeleteFramebuffers = &RecordFramebufferDeletes;
    for (const bool registered : {false, true})
    {
        SCOPED_TRACE(registered);
        RenderSurfaceGLES* color = Surface(true);
        RenderSurfaceGLES* depth = Surface(false);
        m_Device.CreateColorSurface(color, kRenderTextureARGB32);
        m_Device.CreateDepthSurface(depth, kDepth24Stencil);
        const GLFramebufferGLES shell = {9000, m_Device.GetApi().GetContext()};
        if (registered)
            framebuffers.RegisterFramebuffer(OneTarget(color, depth), shell);
        m_Device.SetBackBufferColorDepthSurface(color, depth);
        const GLFramebufferGLES back = framebuffers.GetDefaultFramebuffer();
        EXPECT_EQ(back == shell, registered);

        RenderSurfaceGLES* nextColor = Surface(true);
        RenderSurfaceGLES* nextDepth = Surface(false);
        m_Device.CreateColorSurface(nextColor, kRenderTextureARGB32);
        m_Device.CreateDepthSurface(nextDepth, kDepth24Stencil);
        m_Device.SetBackBufferColorDepthSurface(nextColor, nextDepth);
        ASSERT_NE(framebuffers.GetDefaultFramebuffer(), back);

        const int32_t cached = framebuffers.GetCachedFramebufferCount();
        s_DeletedFramebuffers.clear();
        m_Device.DestroyRenderSurfacePlatform(color);
        EXPECT_EQ(framebuffers.GetCachedFramebufferCount(), cached - 1);
        const bool deleted = std::find(s_DeletedFramebuffers.begin(), s_DeletedFramebuffers.end(), back.name) != s_DeletedFramebuffers.end();
        EXPECT_EQ(deleted, !registered);
    }
}

std::vector<GLbitfield> s_Clears;
float s_ClearColor[4];
void RecordClears(GLbitfield mask) { s_Clears.push_back(mask); }
void RecordClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a)
{
    const float rgba[4] = {r, g, b, a};
    std::copy(rgba, rgba + 4, s_ClearColor);
}

// A clear leaves out what has no storage, and the stencil of a depth format without one (a back buffer's
// depth keeps it).
TEST_F(FramebufferGLESFakeTest, ClearsTakeOnlyWhatTheTargetsHold)
{
    RenderSurfaceGLES* color = Surface(true);
    RenderSurfaceGLES* depth = Surface(false);
    RenderSurfaceGLES* depthOnly = Surface(false);
    m_Device.CreateColorSurface(color, kRenderTextureARGB32);
    m_Device.CreateDepthSurface(depth, kDepth24Stencil);
    m_Device.CreateDepthSurface(depthOnly, 1);
    RenderSurfaceGLES* noColor = Surface(true, kSurfaceGLESPlaceholder);
    RenderSurfaceGLES* noDepth = Surface(false, kSurfaceGLESPlaceholder);
    m_Device.GetApi().gl.glClear = &RecordClears;
    const GLbitfield all = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    const struct
    {
        const char* name;
        RenderTargetSetup setup;
        std::vector<GLbitfield> clears;
    } cases[] = {
        {"colour and depth-stencil", OneTarget(color, depth), {all}},
        {"colour without storage", OneTarget(noColor, depth), {GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT}},
        {"depth without storage", OneTarget(color, noDepth), {GL_COLOR_BUFFER_BIT}},
        {"depth without stencil", OneTarget(color, depthOnly), {GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT}},
        {"back buffer", m_Device.GetFramebuffers().GetDefaultSetup(), {all}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Device.SetRenderTargets(c.setup);
        s_Clears.clear();
        m_Device.Clear(kGfxClearAll, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
        EXPECT_EQ(s_Clears, c.clears);
    }
}

// On a tile-based GPU discarded contents are not loaded: the first draw into them clears to opaque black,
// the next draws do not.
TEST_F(FramebufferGLESFakeTest, DiscardedContentsAreClearedBeforeTheFirstDrawOnATileBasedGPU)
{
    RenderSurfaceGLES* color = Surface(true);
    RenderSurfaceGLES* depth = Surface(false);
    m_Device.CreateColorSurface(color, kRenderTextureARGB32);
    m_Device.CreateDepthSurface(depth, kDepth24Stencil);
    m_Device.GetApi().gl.glClear = &RecordClears;
    m_Device.GetApi().gl.glClearColor = &RecordClearColor;
    GetGraphicsCaps().gles.isTileBasedGpu = 1;
    for (RenderSurfaceHandle s : {static_cast<RenderSurfaceHandle>(color), static_cast<RenderSurfaceHandle>(depth)})
        m_Device.DiscardContents(s);
    EXPECT_EQ(color->loadAction, 2);
    EXPECT_EQ(depth->loadAction, 2);
    m_Device.SetRenderTargets(OneTarget(color, depth));
    s_Clears.clear();
    m_Device.DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    EXPECT_EQ(s_Clears, std::vector<GLbitfield>{GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT});
    EXPECT_EQ(std::vector<float>(s_ClearColor, s_ClearColor + 4), (std::vector<float>{0, 0, 0, 1}));
    s_Clears.clear();
    m_Device.DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    EXPECT_EQ(s_Clears, std::vector<GLbitfield>{});

    GetGraphicsCaps().gles.isTileBasedGpu = 0;
    RenderSurfaceHandle discarded = color;
    m_Device.DiscardContents(discarded);
    EXPECT_EQ(color->loadAction, 0);
}

// A surface destroyed while another context is current: that context keeps its framebuffers until it is
// current again, then deletes them.
TEST_F(FramebufferGLESFakeTest, OtherContextsDeleteTheirFramebuffersLater)
{
    ContextRegistryGLES& contexts = m_Device.GetContexts();
    ContextEntryGLES* main = contexts.GetCurrent();
    RenderSurfaceGLES* color = Surface(true);
    m_Device.CreateColorSurface(color, kRenderTextureARGB32);
    m_Device.SetRenderTargets(OneTarget(color, nullptr));
    m_Device.Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
    const int32_t cached = main->framebuffers.GetCachedFramebufferCount();
    int second = 0;
    m_Device.SetActiveContext(&second);
    EXPECT_EQ(contexts.GetContextCount(), 2);
    ClearFakeGLCalls();
    m_Device.DestroyRenderSurfacePlatform(color);
    EXPECT_EQ(FakeGLCalls("glDeleteFramebuffers"), 0);
    EXPECT_EQ(main->framebuffers.GetCachedFramebufferCount(), cached);
    m_Device.SetActiveContext(kGLMainContext);
    EXPECT_EQ(contexts.GetCurrent(), main);
    EXPECT_EQ(main->framebuffers.GetCachedFramebufferCount(), cached - 1);
    EXPECT_EQ(FakeGLCalls("glDeleteFramebuffers"), 1);
}
} // namespace

namespace
{
// Attributes: dense locations in channel order (a channel without data still takes its place), pointers at
// the first vertex, a repeated pointer call skipped, integer formats through the integer entry.
TEST_F(FramebufferGLESFakeTest, VertexAttributesFollowTheProgramsChannels)
{
    GfxBuffer* buffer = m_Device.CreateBuffer(GfxBufferDesc{256, kGfxBufferVertex, 0, 32}, nullptr, 0);
    VertexChannelDesc channels[8] = {};
    channels[0] = {0, 0, 0, 3};  // position
    channels[2] = {0, 0, 2, 0};  // colour, absent
    channels[3] = {0, 12, 9, 2}; // uv0 as unsigned 16-bit integers
    const VertexStreamSource stream = {buffer, 32, 0};
    GLApi& api = m_Device.GetApi();
    ClearFakeGLCalls();
    SetupVertexAttributesGLES(api, 0b1101, channels, &stream, 10, 1);
    EXPECT_EQ(api.GetEnabledAttributes(), 0b101u);
    EXPECT_EQ(FakeGLCalls("glVertexAttribPointer"), 1);
    EXPECT_EQ(FakeGLCalls("glVertexAttribIPointer"), 1);
    SetupVertexAttributesGLES(api, 0b1101, channels, &stream, 10, 1);
    EXPECT_EQ(FakeGLCalls("glVertexAttribPointer"), 1);
    EXPECT_EQ(FakeGLCalls("glVertexAttribIPointer"), 1);
    m_Device.DeleteBuffer(buffer);
}

// Past the device's attribute count a channel is left unbound with a console warning; the draw goes on with
// the locations below it.
TEST_F(FramebufferGLESFakeTest, ChannelsPastTheAttributeCountAreWarnedAbout)
{
    GfxBuffer* buffer = m_Device.CreateBuffer(GfxBufferDesc{256, kGfxBufferVertex, 0, 32}, nullptr, 0);
    VertexChannelDesc channels[8] = {};
    channels[0] = {0, 0, 0, 3};
    channels[1] = {0, 12, 0, 3};
    channels[3] = {0, 24, 0, 2};
    const VertexStreamSource stream = {buffer, 32, 0};
    GetGraphicsCaps().gles.maxVertexAttributes = 2;
    GLApi& api = m_Device.GetApi();
    GLTestCapture capture;
    SetupVertexAttributesGLES(api, 0b1011, channels, &stream, 0, 1);
    EXPECT_EQ(api.GetEnabledAttributes(), 0b11u);
    EXPECT_NE(capture.ConsoleText().find("OpenGL warning: Trying to bind too many vertex attributes (got 2 max is 2).\n"), std::string::npos);
    m_Device.DeleteBuffer(buffer);
}

// A channel on the stream after the given ones reads the device's default stream when the draw names a
// vertex count, sized to cover it; one further out, or without a count, stays unbound.
TEST_F(FramebufferGLESFakeTest, ChannelsOnTheStreamAfterTheGivenOnesReadTheDefaultStream)
{
    GfxBuffer* buffer = m_Device.CreateBuffer(GfxBufferDesc{256, kGfxBufferVertex, 0, 12}, nullptr, 0);
    VertexChannelDesc channels[8] = {};
    channels[0] = {0, 0, 0, 3};
    channels[1] = {1, 0, 2, 4}; // normal on the stream after the given one
    channels[2] = {2, 0, 2, 4}; // colour one further: never bound
    const VertexStreamSource stream = {buffer, 12, 0};
    GLApi& api = m_Device.GetApi();
    SetupVertexAttributesGLES(api, 0b111, channels, &stream, 0, 1, &m_Device, 0);
    EXPECT_EQ(api.GetEnabledAttributes(), 0b001u);
    SetupVertexAttributesGLES(api, 0b111, channels, &stream, 0, 1, &m_Device, 20);
    EXPECT_EQ(api.GetEnabledAttributes(), 0b011u);
    const VertexStreamSource normals = m_Device.GetDefaultVertexBuffer(1, 1);
    ASSERT_NE(normals.buffer, nullptr);
    EXPECT_EQ(normals.buffer->GetBufferSize(), 32u * 8u);
    m_Device.DeleteBuffer(buffer);
}

bool s_Usable = true;
bool ReportLost(bool* lost)
{
    *lost = true;
    return s_Usable;
}

// A context reported lost drops what lived in it without deleting it, and the device works on afterwards;
// an unusable context leaves the device invalid.
TEST_F(FramebufferGLESFakeTest, ALostContextRebuildsTheDeviceResources)
{
    RenderSurfaceGLES* color = Surface(true);
    m_Device.CreateColorSurface(color, kRenderTextureARGB32);
    m_Device.SetRenderTargets(OneTarget(color, nullptr));
    m_Device.Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
    GfxBuffer* buffer = m_Device.CreateBuffer(GfxBufferDesc{64, kGfxBufferVertex, 0, 0}, nullptr, 0);
    m_Device.DeleteBuffer(buffer);
    ASSERT_GT(m_Device.GetBufferPool().GetFreeCount() + m_Device.GetBufferPool().GetInFlightCount(), 0u);
    const int32_t before = m_Device.GetFramebuffers().GetCachedFramebufferCount();

    SetGLContextStateQuery(&ReportLost);
    ClearFakeGLCalls();
    {
        LogCapture log;
        EXPECT_TRUE(m_Device.HandleInvalidState());
        EXPECT_TRUE(log.Has("Cannot reload shaders on this platform")) << "the device's resources are reloaded";
    }
    EXPECT_EQ(FakeGLCalls("glDeleteFramebuffers"), 0);
    EXPECT_EQ(m_Device.GetBufferPool().GetFreeCount() + m_Device.GetBufferPool().GetInFlightCount(), 0u);
    EXPECT_LT(m_Device.GetFramebuffers().GetCachedFramebufferCount(), before);
    EXPECT_EQ(m_Device.GetContexts().GetCurrent(), m_Device.GetContexts().GetMain());
    // Drawing into the target again makes its framebuffer anew.
    m_Device.SetRenderTargets(OneTarget(color, nullptr));
    m_Device.Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
    EXPECT_EQ(FakeGLCalls("glGenFramebuffers"), 1);
    EXPECT_EQ(FakeGLCalls("glClear"), 1);

    s_Usable = false;
    EXPECT_FALSE(m_Device.HandleInvalidState());
    s_Usable = true;
    SetGLContextStateQuery(nullptr);
}

// The device that counts the dynamic vertex buffers it makes.
class DynamicBufferCountingGLES : public GfxDeviceGLES
{
public:
    DynamicBufferCountingGLES() : GfxDeviceGLES(11) {}
    DynamicVBO* CreateDynamicVBO() override
    {
        ++made;
        return GfxDeviceGLES::CreateDynamicVBO();
    }
    int32_t made = 0;
};

// The dynamic vertex buffer of a lost context is replaced at once, not at the next batch that asks.
TEST(GfxDeviceGLESLostContext, TheDynamicBufferIsMadeAgainAtOnce)
{
    DynamicBufferCountingGLES device;
    ASSERT_TRUE(StartFakeDevice(device));
    device.GetDynamicVBO();
    ASSERT_EQ(device.made, 1);
    SetGLContextStateQuery(&ReportLost);
    {
        LogCapture quiet;
        EXPECT_TRUE(device.HandleInvalidState());
    }
    SetGLContextStateQuery(nullptr);
    EXPECT_EQ(device.made, 2);
    device.GetDynamicVBO();
    EXPECT_EQ(device.made, 2);
}
} // namespace

namespace
{
GLboolean s_ColorMask[4];
GLboolean s_DepthMask;
GLuint s_DrawStencilMask;
std::vector<std::string> s_MaskedCalls;

// The clear a don't-care load makes at the first draw runs after the draw's states were set: the draw
// still writes only what those states let it write.
TEST_F(FramebufferGLESFakeTest, ADontCareClearAtTheFirstDrawKeepsTheDrawsWriteMasks)
{
    GetGraphicsCaps().gles.isTileBasedGpu = 1;
    RenderSurfaceGLES* color = Surface(true);
    RenderSurfaceGLES* depth = Surface(false);
    m_Device.CreateColorSurface(color, kRenderTextureARGB32);
    m_Device.CreateDepthSurface(depth, 2);
    auto& gl = m_Device.GetApi().gl;
    gl.glColorMask = [](GLboolean r, GLboolean g, GLboolean b, GLboolean a) {
        s_ColorMask[0] = r, s_ColorMask[1] = g, s_ColorMask[2] = b, s_ColorMask[3] = a;
    };
    gl.glDepthMask = [](GLboolean on) { s_DepthMask = on; };
    gl.glStencilMask = [](GLuint mask) { s_DrawStencilMask = mask; };
    gl.glClear = [](GLbitfield) { s_MaskedCalls.push_back("clear"); };
    gl.glDrawArrays = [](GLenum, GLint, GLsizei) {
        s_MaskedCalls.push_back(std::string("draw ") + (s_ColorMask[0] || s_ColorMask[3] ? "colour " : "") + (s_DepthMask ? "depth " : "") +
            (s_DrawStencilMask ? "stencil" : ""));
    };

    GfxBlendStateDesc alphaOnly = {};
    for (GfxBlendTargetDesc& t : alphaOnly.targets)
    {
        t.writeMask = 0;
        t.srcColor = t.srcAlpha = 1;
    }
    alphaOnly.targets[0].writeMask = 1;
    GfxStencilStateDesc readOnly = {};
    readOnly.stencilEnable = 1;
    readOnly.readMask = 0xFF;
    readOnly.frontFunc = readOnly.backFunc = 3;
    for (const bool colorOff : {true, false})
    {
        SCOPED_TRACE(colorOff);
        s_MaskedCalls.clear();
        m_Device.SetBackBufferActive();
        color->loadAction = depth->loadAction = 2;
        m_Device.SetRenderTargets(OneTarget(color, depth));
        GfxBlendStateDesc blend = alphaOnly;
        if (colorOff)
            blend.targets[0].writeMask = 0;
        m_Device.SetBlendState(m_Device.CreateBlendState(blend));
        m_Device.SetDepthState(m_Device.CreateDepthState({0, 4}));
        m_Device.SetStencilState(m_Device.CreateStencilState(readOnly), 1);
        m_Device.DrawNullGeometry(kPrimitiveTriangles, 3, 1);
        EXPECT_EQ(s_MaskedCalls, (std::vector<std::string>{"clear", colorOff ? "draw " : "draw colour "}));
        EXPECT_EQ(s_ColorMask[3], colorOff ? GL_FALSE : GL_TRUE);
        EXPECT_EQ(s_ColorMask[0], GL_FALSE);
        // A draw right after with the same states sends nothing more: the cache tells what GL holds.
        ClearFakeGLCalls();
        m_Device.SetBlendState(m_Device.CreateBlendState(blend));
        m_Device.SetDepthState(m_Device.CreateDepthState({0, 4}));
        m_Device.SetStencilState(m_Device.CreateStencilState(readOnly), 1);
        EXPECT_EQ(FakeGLTotalCalls(), 0);
    }
}

// A depth clear writes through a state of its own, but the depth state asked for stays the engine's: a
// target without depth storage and back again brings back the engine's, not the clear's.
TEST_F(FramebufferGLESFakeTest, ADepthClearKeepsTheRequestedDepthState)
{
    RenderSurfaceGLES* color = Surface(true);
    RenderSurfaceGLES* depth = Surface(false);
    RenderSurfaceGLES* noDepth = Surface(false, kSurfaceGLESPlaceholder);
    m_Device.CreateColorSurface(color, kRenderTextureARGB32);
    m_Device.CreateDepthSurface(depth, 2);
    m_Device.GetApi().gl.glDepthMask = [](GLboolean on) { s_DepthMask = on; };
    m_Device.SetRenderTargets(OneTarget(color, depth));
    m_Device.SetDepthState(m_Device.CreateDepthState({0, 4}));
    m_Device.Clear(kGfxClearDepth, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    EXPECT_EQ(s_DepthMask, GL_TRUE) << "the clear writes depth";
    m_Device.SetRenderTargets(OneTarget(color, noDepth));
    m_Device.SetRenderTargets(OneTarget(color, depth));
    EXPECT_EQ(s_DepthMask, GL_FALSE);
}

GLboolean s_TargetMasks[8][4];
std::vector<std::vector<GLboolean>> s_MasksAtClear;

// With blending per target, the write masks are each target's, blending on or off, and a colour clear
// opens every bound target: the cache then says what GL holds, so a later state that writes a target
// the clear opened needs no call and still writes it.
TEST_F(FramebufferGLESFakeTest, PerTargetMasksStayTrueThroughColourClears)
{
    GetGraphicsCaps().hasBlendPerTarget = 1;
    RenderSurfaceGLES* first = Surface(true);
    RenderSurfaceGLES* second = Surface(true);
    m_Device.CreateColorSurface(first, kRenderTextureARGB32);
    m_Device.CreateColorSurface(second, kRenderTextureARGB32);
    RenderTargetSetup both = OneTarget(first, nullptr);
    both.color[1] = second;
    both.colorCount = 2;
    m_Device.SetRenderTargets(both);
    auto& gl = m_Device.GetApi().gl;
    memset(s_TargetMasks, GL_TRUE, sizeof(s_TargetMasks));
    s_MasksAtClear.clear();
    gl.glColorMaski = [](GLuint i, GLboolean r, GLboolean g, GLboolean b, GLboolean a) {
        s_TargetMasks[i][0] = r, s_TargetMasks[i][1] = g, s_TargetMasks[i][2] = b, s_TargetMasks[i][3] = a;
    };
    gl.glColorMask = [](GLboolean r, GLboolean g, GLboolean b, GLboolean a) {
        for (GLboolean* m : s_TargetMasks)
            m[0] = r, m[1] = g, m[2] = b, m[3] = a;
    };
    gl.glClear = [](GLbitfield) { s_MasksAtClear.push_back(std::vector<GLboolean>(s_TargetMasks[1], s_TargetMasks[1] + 4)); };
    const std::vector<GLboolean> open(4, GL_TRUE), shut(4, GL_FALSE);

    for (const bool blended : {false, true})
    {
        SCOPED_TRACE(blended);
        GfxBlendStateDesc firstOnly = {};
        for (GfxBlendTargetDesc& t : firstOnly.targets)
            t.srcColor = t.srcAlpha = 1;
        if (blended)
            for (GfxBlendTargetDesc& t : firstOnly.targets)
                t.srcColor = 5, t.dstColor = 10;
        firstOnly.separateTargets = 1;
        firstOnly.targets[0].writeMask = 15;
        m_Device.SetBlendState(m_Device.CreateBlendState(firstOnly));
        EXPECT_EQ(std::vector<GLboolean>(s_TargetMasks[0], s_TargetMasks[0] + 4), open);
        EXPECT_EQ(std::vector<GLboolean>(s_TargetMasks[1], s_TargetMasks[1] + 4), shut) << "the second target writes nothing";

        s_MasksAtClear.clear();
        m_Device.Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
        ASSERT_EQ(s_MasksAtClear.size(), 1u);
        EXPECT_EQ(s_MasksAtClear[0], open) << "the clear reaches the second target";

        GfxBlendStateDesc all = firstOnly;
        all.targets[1].writeMask = 15;
        m_Device.SetBlendState(m_Device.CreateBlendState(all));
        EXPECT_EQ(std::vector<GLboolean>(s_TargetMasks[1], s_TargetMasks[1] + 4), open);
    }
}

// A depth resolve blits the depth of the bound framebuffer into the surface's own framebuffer, at its
// size and unfiltered, and leaves the bindings as they were; without framebuffer blits it only completes
// the pending target set-up.
TEST_F(FramebufferGLESFakeTest, DepthResolvesBlitTheBoundDepthWhereBlitsExist)
{
    RenderSurfaceGLES* color = Surface(true);
    RenderSurfaceGLES* depth = Surface(false);
    RenderSurfaceGLES* into = Surface(false);
    m_Device.CreateColorSurface(color, kRenderTextureARGB32);
    m_Device.CreateDepthSurface(depth, kDepth24Stencil);
    m_Device.CreateDepthSurface(into, kDepth24Stencil);
    static std::vector<std::vector<GLint>> s_Blits;
    s_Blits.clear();
    m_Device.GetApi().gl.glBlitFramebuffer = [](GLint sx0, GLint sy0, GLint sx1, GLint sy1, GLint dx0, GLint dy0, GLint dx1, GLint dy1,
                                                 GLbitfield mask, GLenum filter) {
        s_Blits.push_back({sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1, static_cast<GLint>(mask), static_cast<GLint>(filter)});
    };
    FramebufferManagerGLES& framebuffers = m_Device.GetFramebuffers();
    GLApi& api = m_Device.GetApi();
    for (const bool blits : {true, false})
    {
        SCOPED_TRACE(blits);
        GetGraphicsCaps().gles.hasFramebufferBlit = blits;
        s_Blits.clear();
        m_Device.SetBackBufferActive();
        m_Device.SetRenderTargets(OneTarget(color, depth));
        ASSERT_TRUE(framebuffers.IsPending());
        m_Device.ResolveDepthIntoTexture(nullptr, into);
        EXPECT_FALSE(framebuffers.IsPending());
        const GLFramebufferGLES bound = framebuffers.GetBoundFramebuffer();
        EXPECT_TRUE(GetBoundGLFramebuffer(api, 0) == bound);
        if (!blits)
        {
            EXPECT_TRUE(s_Blits.empty());
            continue;
        }
        ASSERT_EQ(s_Blits.size(), 1u);
        EXPECT_EQ(s_Blits[0], (std::vector<GLint>{0, 0, 8, 8, 0, 0, 8, 8, GL_DEPTH_BUFFER_BIT, GL_NEAREST}));
    }
}

// With sRGB writes following the targets, binding targets opens or closes the gate: GL_FRAMEBUFFER_SRGB
// follows only when the request and the targets agree, and a repeated request costs no call.
TEST_F(FramebufferGLESFakeTest, SRGBWriteFollowsTheBoundTargets)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.hasSRGB = 1;
    caps.gles.hasSRGBWriteControl = 1;
    caps.gles.srgbWriteDependsOnTargets = 1;
    RenderSurfaceGLES* linear = Surface(true);
    RenderSurfaceGLES* srgb = Surface(true, kSurfaceGLESSRGB);
    m_Device.SetRenderTargets(OneTarget(linear, nullptr));
    m_Device.SetSRGBWrite(true);
    EXPECT_TRUE(m_Device.GetSRGBWrite()) << "the request is answered as made";
    EXPECT_EQ(FakeGLCalls("glEnable"), 0) << "a linear target keeps the conversion off";
    m_Device.SetRenderTargets(OneTarget(srgb, nullptr));
    EXPECT_EQ(FakeGLCalls("glEnable"), 1);
    m_Device.SetSRGBWrite(true);
    EXPECT_EQ(FakeGLCalls("glEnable"), 1);
    m_Device.SetRenderTargets(OneTarget(linear, nullptr));
    EXPECT_EQ(FakeGLCalls("glDisable"), 1);
    m_Device.SetBackBufferActive();
    EXPECT_EQ(FakeGLCalls("glEnable"), 2) << "the back buffer takes sRGB writes";
    caps.gles.hasSRGBWriteControl = 0;
    EXPECT_FALSE(m_Device.GetSRGBWrite()) << "a conversion that cannot be switched is never reported on";
}
} // namespace

std::vector<std::pair<GLenum, GLuint>> s_Labels;
std::vector<std::string> s_LabelTexts;
void RecordObjectLabel(GLenum type, GLuint name, GLsizei, const GLchar* label)
{
    s_Labels.emplace_back(type, name);
    s_LabelTexts.emplace_back(label);
}

// Debug names land on the GL objects behind each kind (a surface's texture, or its renderbuffer when it
// has none; a buffer's storage; a linked program) where the caps have labels; native handles are the
// same GL names.
TEST_F(FramebufferGLESMesaTest, DebugNamesAndNativeHandlesAreTheGLObjects)
{
    GLApi& api = m_Device->GetApi();
    GraphicsCapsGLES& gles = GetGraphicsCaps().gles;
    const uint8_t hadLabels = gles.hasDebugLabel;
    const uint8_t hadKHRDebug = gles.hasKHRDebug;
    const auto hadObjectLabel = api.gl.glObjectLabel;
    const auto hadLabelObject = api.gl.glLabelObjectEXT;
    gles.hasDebugLabel = 1;
    gles.hasKHRDebug = 0;
    api.gl.glObjectLabel = nullptr;
    api.gl.glLabelObjectEXT = &RecordObjectLabel;
    s_Labels.clear();
    s_LabelTexts.clear();

    RenderSurfaceBase* textured = Color(4, 4, 1, kRenderTextureARGB32);
    RenderSurfaceBase* renderbuffer = Color(4, 4, 1, kRenderTextureARGB32, false);
    const GLuint texture = m_Device->GetTextures().Find(textured->textureID)->name;
    const uint8_t bytes[16] = {};
    GfxBuffer* buffer = m_Device->CreateBuffer(GfxBufferDesc{sizeof(bytes), kGfxBufferVertex, 0, 16}, bytes, 0);
    const GLuint bufferName = static_cast<BufferGLES*>(buffer)->GetDataBuffer()->name;
    static const char kProgram[] = "#version 300 es\n"
                                   "#ifdef VERTEX\n"
                                   "void main() { gl_Position = vec4(0.0); }\n"
                                   "#endif\n"
                                   "#ifdef FRAGMENT\n"
                                   "out highp vec4 fragColor;\n"
                                   "void main() { fragColor = vec4(1.0); }\n"
                                   "#endif\n";
    GlslProgramGLES program(api);
    ASSERT_TRUE(program.Create(kProgram, "Test/Label"));

    m_Device->SetRenderSurfaceName(textured, "Textured");
    m_Device->SetRenderSurfaceName(renderbuffer, "Plain");
    m_Device->SetTextureName(textured->textureID, "Renamed");
    m_Device->SetBufferName(buffer, "Vertices");
    m_Device->SetGpuProgramName(&program, "Labelled");
    m_Device->SetTextureName(m_Device->CreateTextureID(), "Unknown");
    // Buffers and programs take the debug extension's own object types where the driver has only that.
    const std::vector<GLuint> names = {texture, static_cast<RenderSurfaceGLES*>(renderbuffer)->renderbuffer, texture, bufferName, program.GetProgram()};
    ASSERT_EQ(s_Labels.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(s_Labels[i].second, names[i]) << i;
    EXPECT_EQ(s_Labels[0].first, static_cast<GLenum>(GL_TEXTURE));
    EXPECT_EQ(s_Labels[1].first, static_cast<GLenum>(GL_RENDERBUFFER));
    EXPECT_EQ(s_Labels[3].first, static_cast<GLenum>(GL_BUFFER_OBJECT_EXT));
    EXPECT_EQ(s_Labels[4].first, static_cast<GLenum>(GL_PROGRAM_OBJECT_EXT));
    EXPECT_EQ(s_LabelTexts, (std::vector<std::string>{"Textured", "Plain", "Renamed", "Vertices", "Labelled"}));
    gles.hasDebugLabel = 0;
    m_Device->SetTextureName(textured->textureID, "Unlabelled");
    EXPECT_EQ(s_Labels.size(), names.size());
    gles.hasDebugLabel = hadLabels;
    gles.hasKHRDebug = hadKHRDebug;
    api.gl.glObjectLabel = hadObjectLabel;
    api.gl.glLabelObjectEXT = hadLabelObject;

    EXPECT_EQ(m_Device->GetNativeTexturePointer(textured->textureID), static_cast<intptr_t>(texture));
    EXPECT_EQ(m_Device->GetNativeVertexBufferPointer(buffer), reinterpret_cast<void*>(static_cast<uintptr_t>(bufferName)));
    EXPECT_EQ(m_Device->GetNativeIndexBufferPointer(buffer), m_Device->GetNativeVertexBufferPointer(buffer));
    EXPECT_NE(bufferName, 0u);
    EXPECT_EQ(m_Device->GetNativeVertexBufferPointer(nullptr), nullptr);
    m_Device->DeleteBuffer(buffer);
}
