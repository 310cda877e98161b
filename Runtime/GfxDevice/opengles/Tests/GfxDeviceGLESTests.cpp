#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/GfxDevice/GenericDynamicVBO.h"
#include "Runtime/GfxDevice/GfxDeviceMeshBatch.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/SurfacesGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/FakeGL.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Runtime/GfxDevice/Tests/GfxDeviceTestSupport.h"

namespace
{
bool InitQuietly(GfxDeviceGLES& device)
{
    GLTestCapture quiet;
    return device.Init();
}

float s_Offset[2];
void RecordPolygonOffset(GLfloat factor, GLfloat units)
{
    s_Offset[0] = factor;
    s_Offset[1] = units;
}

GfxBlendStateDesc Blend(uint8_t mask, uint8_t src, uint8_t dst)
{
    GfxBlendStateDesc d = {};
    for (GfxBlendTargetDesc& t : d.targets)
    {
        t.writeMask = mask;
        t.srcColor = t.srcAlpha = src;
        t.dstColor = t.dstAlpha = dst;
    }
    return d;
}

// The device over the counting fakes as an OpenGL ES 3.0 driver.
class GfxDeviceGLESStateTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(StartFakeDevice(m_Device)); }
    GfxDeviceGLES m_Device{11};
};

std::map<GLenum, GLint> s_TexParams;
std::map<GLenum, GLfloat> s_TexParamsF;
void RecordTexParameteri(GLenum, GLenum pname, GLint value) { s_TexParams[pname] = value; }
void RecordTexParameterf(GLenum, GLenum pname, GLfloat value) { s_TexParamsF[pname] = value; }

GLenum s_LevelZeroFormat = 0;
void RecordTexStorage2D(GLenum, GLsizei, GLenum internalFormat, GLsizei, GLsizei) { s_LevelZeroFormat = internalFormat; }
void RecordTexImage2D(GLenum, GLint level, GLint internalFormat, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*)
{
    if (level == 0)
        s_LevelZeroFormat = static_cast<GLenum>(internalFormat);
}
void RecordTexStorage3D(GLenum, GLsizei, GLenum internalFormat, GLsizei, GLsizei, GLsizei) { s_LevelZeroFormat = internalFormat; }
void RecordTexImage3D(GLenum, GLint level, GLint internalFormat, GLsizei, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*)
{
    if (level == 0)
        s_LevelZeroFormat = static_cast<GLenum>(internalFormat);
}

// An upload of sRGB-encoded pixels makes the texture in the format's sRGB variant, whatever its shape.
TEST_F(GfxDeviceGLESStateTest, SRGBUploadsTakeTheSRGBVariantOfTheFormat)
{
    GLApi& api = m_Device.GetApi();
    api.gl.glTexStorage2D = &RecordTexStorage2D;
    api.gl.glTexImage2D = &RecordTexImage2D;
    api.gl.glTexStorage3D = &RecordTexStorage3D;
    api.gl.glTexImage3D = &RecordTexImage3D;
    const uint8_t texels[6 * 4] = {}; // one 1 x 1 RGBA texel per face
    GfxDeviceGLES& d = m_Device;
    const std::pair<const char*, std::function<void(uint32_t)>> shapes[] = {
        {"2D", [&](uint32_t flags) { d.UploadTexture2D(5, 2, texels, 4, 1, 1, kTexFormatRGBA32, 1, flags, 0); }},
        {"2D array", [&](uint32_t flags) { d.UploadTexture2DArray(5, texels, 4, 1, 1, 1, kTexFormatRGBA32, 1, flags); }},
        {"cube", [&](uint32_t flags) { d.UploadTextureCube(5, texels, 24, 4, 1, kTexFormatRGBA32, 1, flags); }},
        {"cube array", [&](uint32_t flags) { d.UploadTextureCubeArray(5, texels, 4, 1, 1, kTexFormatRGBA32, 1, flags); }},
    };
    const std::pair<uint32_t, GLenum> cases[] = {{0u, GL_RGBA8}, {kUploadTextureSRGB, GL_SRGB8_ALPHA8}};
    for (const auto& [shape, upload] : shapes)
        for (const auto& [flags, expected] : cases)
        {
            s_LevelZeroFormat = 0;
            m_Device.DeleteTexture(5);
            upload(flags);
            EXPECT_EQ(s_LevelZeroFormat, expected) << shape << " " << flags;
        }
    m_Device.DeleteTexture(5);
}

// Volumes are linear on every device and upload path, so the sRGB bit the streaming path hands a volume
// upload must not turn it into an sRGB texture here.
TEST_F(GfxDeviceGLESStateTest, VolumesStayLinearWhateverTheUploadFlags)
{
    GLApi& api = m_Device.GetApi();
    api.gl.glTexStorage3D = &RecordTexStorage3D;
    api.gl.glTexImage3D = &RecordTexImage3D;
    const uint8_t texel[4] = {};
    for (const uint32_t flags : {0u, static_cast<uint32_t>(kUploadTextureSRGB)})
    {
        s_LevelZeroFormat = 0;
        m_Device.DeleteTexture(5);
        m_Device.UploadTexture3D(5, texel, 4, 1, 1, 1, kTexFormatRGBA32, 1, flags);
        EXPECT_EQ(s_LevelZeroFormat, static_cast<GLenum>(GL_RGBA8)) << flags;
    }
    m_Device.DeleteTexture(5);
}

// A texture's sampling settings reach GL whole where the caps have each feature, and fall back where not.
TEST_F(GfxDeviceGLESStateTest, SamplingSettingsReachTheTextureWhereTheCapsAllowThem)
{
    const uint8_t texel[4] = {};
    m_Device.UploadTexture2D(5, 2, texel, 4, 1, 1, kTexFormatRGBA32, 1, 0, 0);
    m_Device.GetApi().gl.glTexParameteri = &RecordTexParameteri;
    m_Device.GetApi().gl.glTexParameterf = &RecordTexParameterf;
    GfxTextureSamplingSettings settings = {};
    settings.dimension = 2;
    settings.filterMode = 1;
    settings.wrapU = 3;
    settings.wrapV = 1;
    settings.wrapW = 2;
    settings.anisoLevel = 9;
    settings.mipBias = -0.5f;
    settings.compareMode = 0;
    constexpr GLenum kLodBias = 0x8501;
    GraphicsCaps& caps = GetGraphicsCaps();
    for (const bool capable : {true, false})
    {
        SCOPED_TRACE(capable);
        caps.hasMirrorOnce = caps.has3DTextures = caps.hasAnisotropicFiltering = caps.isNotESLevel = caps.hasShadowSamplers = capable;
        caps.gles.hasSRGBDecode = capable;
        caps.maxAnisotropy = 4;
        s_TexParams.clear();
        s_TexParamsF.clear();
        m_Device.SetTextureParams(5, settings);
        EXPECT_EQ(s_TexParams[GL_TEXTURE_WRAP_S], capable ? GL_MIRROR_CLAMP_TO_EDGE_EXT : GL_MIRRORED_REPEAT);
        EXPECT_EQ(s_TexParams[GL_TEXTURE_WRAP_T], GL_CLAMP_TO_EDGE);
        EXPECT_EQ(s_TexParams[GL_TEXTURE_MAG_FILTER], GL_LINEAR);
        EXPECT_EQ(s_TexParams[GL_TEXTURE_MIN_FILTER], GL_LINEAR) << "one level";
        EXPECT_EQ(s_TexParams.count(GL_TEXTURE_WRAP_R), capable ? 1u : 0u);
        EXPECT_EQ(s_TexParams[GL_TEXTURE_WRAP_R], capable ? GL_MIRRORED_REPEAT : 0);
        EXPECT_EQ(s_TexParams[GL_TEXTURE_MAX_ANISOTROPY_EXT], capable ? 4 : 0) << "clamped to the caps";
        EXPECT_EQ(s_TexParamsF.count(kLodBias), capable ? 1u : 0u);
        EXPECT_EQ(s_TexParamsF[kLodBias], capable ? -0.5f : 0.0f);
        EXPECT_EQ(s_TexParams[GL_TEXTURE_COMPARE_MODE], capable ? GL_COMPARE_REF_TO_TEXTURE : 0);
        EXPECT_EQ(s_TexParams[GL_TEXTURE_COMPARE_FUNC], capable ? GL_LEQUAL : 0);
        EXPECT_EQ(s_TexParams[GL_TEXTURE_SRGB_DECODE_EXT], capable ? GL_DECODE_EXT : 0);
    }
    // Compare mode 1 turns the comparison off; other values leave it alone.
    caps.hasShadowSamplers = 1;
    settings.compareMode = 1;
    s_TexParams.clear();
    m_Device.SetTextureParams(5, settings);
    EXPECT_EQ(s_TexParams[GL_TEXTURE_COMPARE_MODE], GL_NONE);
    settings.compareMode = 2;
    s_TexParams.clear();
    m_Device.SetTextureParams(5, settings);
    EXPECT_EQ(s_TexParams.count(GL_TEXTURE_COMPARE_MODE), 0u);
}

// Settings that come before the first upload make the texture, of the settings' dimension, and stay on it
// through the upload; dimensions outside 2D to cube array are not textures and change nothing.
TEST_F(GfxDeviceGLESStateTest, SamplingSettingsBeforeTheFirstUploadMakeTheTexture)
{
    GfxTextureSamplingSettings settings = {};
    settings.filterMode = 1;
    for (const int32_t dimension : {0, 1, 7})
    {
        settings.dimension = dimension;
        m_Device.SetTextureParams(40, settings);
        EXPECT_EQ(m_Device.GetTextures().Find(40), nullptr) << dimension;
    }
    m_Device.GetApi().gl.glTexParameteri = &RecordTexParameteri;
    s_TexParams.clear();
    settings.dimension = 4;
    m_Device.SetTextureParams(41, settings);
    const TextureGLES* made = m_Device.GetTextures().Find(41);
    ASSERT_NE(made, nullptr);
    const GLuint name = made->name;
    EXPECT_NE(name, 0u);
    EXPECT_EQ(made->target, static_cast<GLenum>(GL_TEXTURE_CUBE_MAP));
    EXPECT_EQ(s_TexParams[GL_TEXTURE_MAG_FILTER], GL_LINEAR);
    const std::vector<uint8_t> faces(6 * 4, 0);
    m_Device.UploadTextureCube(41, faces.data(), static_cast<int32_t>(faces.size()), 0, 1, kTexFormatRGBA32, 1, 0);
    EXPECT_EQ(m_Device.GetTextures().Find(41)->name, name) << "the upload fills the texture the settings made";
}

// Multi-pass stereo on a quad-buffered surface: eye 0 draws into the left back buffer, any other eye into
// the right one.
TEST_F(GfxDeviceGLESStateTest, StereoTargetsSelectTheEyesBackBuffer)
{
    for (const auto& [eye, buffer] : {std::pair<int32_t, GLenum>{1, 0x0403}, {0, 0x0402}, {2, 0x0403}})
    {
        m_Device.SetStereoTarget(eye);
        EXPECT_EQ(GetFakeGL().drawBuffers, std::vector<GLenum>{buffer}) << eye;
    }
}

// What a texture-updating plug-in saw, and the region uploads GL was given.
struct PluginTextureUpdatesGLES
{
    std::vector<int32_t> events;
    TextureUpdateParams atBegin = {};
    const uint8_t* pixels = nullptr;
    std::vector<std::vector<GLint>> regions; // level, x, y, width, height, first byte
};
PluginTextureUpdatesGLES s_PluginUpdates;
void UpdateTextureInPluginGLES(int32_t eventId, void* data)
{
    TextureUpdateParams* params = static_cast<TextureUpdateParams*>(data);
    s_PluginUpdates.events.push_back(eventId);
    if (eventId == kGfxPluginEventTextureUpdateBegin)
    {
        s_PluginUpdates.atBegin = *params;
        params->texData = const_cast<uint8_t*>(s_PluginUpdates.pixels);
    }
}
void RecordTexSubImage2D(GLenum, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum, GLenum, const void* pixels)
{
    s_PluginUpdates.regions.push_back({level, x, y, width, height, pixels ? *static_cast<const uint8_t*>(pixels) : -1});
}

// The plug-in is told the texture's engine description; what it hands back goes into the whole of mip 0,
// and an unknown texture calls nothing.
TEST_F(GfxDeviceGLESStateTest, PluginTextureUpdatesDescribeTheTextureAndFillMipZero)
{
    const std::vector<uint8_t> image(4 * 2 * 3 + 2 * 1 * 3 + 3, 0);
    m_Device.UploadTexture2D(5, 2, image.data(), static_cast<int32_t>(image.size()), 4, 2, kTexFormatRGB24, 3, 0, 0);
    m_Device.GetApi().gl.glTexSubImage2D = &RecordTexSubImage2D;
    const uint8_t pixels[4 * 2 * 3] = {42};
    s_PluginUpdates = {};
    s_PluginUpdates.pixels = pixels;
    TextureUpdateParams params = {};
    params.userData = 99;
    params.textureId = 5;
    params.texData = reinterpret_cast<void*>(uintptr_t{1}); // cleared before the plug-in sees it
    m_Device.IssuePluginCustomTextureUpdate(&UpdateTextureInPluginGLES, &params);
    EXPECT_EQ(s_PluginUpdates.events, (std::vector<int32_t>{7, 8}));
    const TextureUpdateParams& seen = s_PluginUpdates.atBegin;
    EXPECT_EQ(seen.texData, nullptr);
    EXPECT_EQ(seen.userData, 99u);
    EXPECT_EQ(seen.format, static_cast<uint32_t>(kTexFormatRGB24));
    EXPECT_EQ(seen.width, 4u);
    EXPECT_EQ(seen.height, 2u);
    EXPECT_EQ(seen.rowPitch, 12u) << "four RGB24 texels a row";
    EXPECT_EQ(s_PluginUpdates.regions, (std::vector<std::vector<GLint>>{{0, 0, 0, 4, 2, 42}}));

    // No pixels from the plug-in: both events, no upload.
    s_PluginUpdates = {};
    m_Device.IssuePluginCustomTextureUpdate(&UpdateTextureInPluginGLES, &params);
    EXPECT_EQ(s_PluginUpdates.events, (std::vector<int32_t>{7, 8}));
    EXPECT_TRUE(s_PluginUpdates.regions.empty());

    s_PluginUpdates = {};
    s_PluginUpdates.pixels = pixels;
    params.textureId = 77;
    m_Device.IssuePluginCustomTextureUpdate(&UpdateTextureInPluginGLES, &params);
    EXPECT_TRUE(s_PluginUpdates.events.empty());
    EXPECT_TRUE(s_PluginUpdates.regions.empty());
}

std::vector<std::pair<GLint, int32_t>> s_Layers; // {layer, first byte} of each layer upload
void RecordTexSubImage3D(GLenum, GLint, GLint, GLint, GLint z, GLsizei, GLsizei, GLsizei, GLenum, GLenum, const void* pixels)
{
    s_Layers.emplace_back(z, pixels ? *static_cast<const uint8_t*>(pixels) : -1);
}

// Array layers start an element apart in the data, whatever lies between; a cube array's elements are its
// faces, six to a cube.
TEST_F(GfxDeviceGLESStateTest, ArrayLayersStartAnElementApart)
{
    m_Device.GetApi().gl.glTexSubImage3D = &RecordTexSubImage3D;
    std::vector<uint8_t> data(12 * 8, 0);
    for (size_t layer = 0; layer < 12; ++layer)
        data[layer * 8] = static_cast<uint8_t>(10 + layer);
    s_Layers.clear();
    m_Device.UploadTexture2DArray(5, data.data(), 8, 1, 1, 2, kTexFormatRGBA32, 1, 0);
    EXPECT_EQ(s_Layers, (std::vector<std::pair<GLint, int32_t>>{{0, 10}, {1, 11}})) << "1 x 1 layers padded to 8 bytes";
    s_Layers.clear();
    LogCapture capture;
    m_Device.UploadTextureCubeArray(6, data.data(), 8, 1, 2, kTexFormatRGBA32, 1, 0);
    EXPECT_EQ(capture.Count(), 0u) << (capture.Count() ? capture.Messages()[0].message : "");
    ASSERT_EQ(s_Layers.size(), 12u);
    for (size_t layer = 0; layer < 12; ++layer)
        EXPECT_EQ(s_Layers[layer], (std::pair<GLint, int32_t>{static_cast<GLint>(layer), static_cast<int32_t>(10 + layer)}));
    s_Layers.clear();
}

std::vector<std::string> s_Masks;
void RecordColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a)
{
    s_Masks.push_back(std::string() + (r ? 'r' : '-') + (g ? 'g' : '-') + (b ? 'b' : '-') + (a ? 'a' : '-'));
}
std::vector<std::vector<GLenum>> s_BlendFactors;
void RecordBlendFuncSeparate(GLenum sc, GLenum dc, GLenum sa, GLenum da) { s_BlendFactors.push_back({sc, dc, sa, da}); }

// The driver workarounds the probe never sets act when a driver needs them, and only then: an opaque
// back buffer before present, a finish before a frame's first texture upload, a zero colour write mask
// kept as all channels blended (zero, one).
TEST_F(GfxDeviceGLESStateTest, DriverWorkaroundsActOnlyWhenTheirFlagIsSet)
{
    GLFunctions& gl = m_Device.GetApi().gl;
    gl.glColorMask = &RecordColorMask;
    gl.glBlendFuncSeparate = &RecordBlendFuncSeparate;
    GraphicsCapsGLES& caps = GetGraphicsCaps().gles;
    const uint8_t texel[4] = {};
    for (const bool set : {false, true})
    {
        SCOPED_TRACE(set);
        caps.opaqueBackBufferBeforePresent = caps.finishBeforeFirstUpload = caps.colorMaskZeroWorkaround = set;
        m_Device.SetBlendState(m_Device.CreateBlendState(Blend(15, 1, 0)));
        ClearFakeGLCalls();
        s_Masks.clear();
        m_Device.PresentFrame();
        EXPECT_EQ(FakeGLCalls("glClear"), set ? 1 : 0);
        if (set)
        {
            EXPECT_EQ(s_Masks, (std::vector<std::string>{"---a", "rgba"}));
        }

        ClearFakeGLCalls();
        m_Device.UploadTexture2D(5, 2, texel, 4, 1, 1, kTexFormatRGBA32, 1, 0, 0);
        m_Device.UploadTextureSubData2D(5, texel, 4, 0, 0, 0, 1, 1, kTexFormatRGBA32);
        EXPECT_EQ(FakeGLCalls("glFinish"), set ? 1 : 0) << "once a frame";
        m_Device.EndFrame();
        m_Device.UploadTexture2D(5, 2, texel, 4, 1, 1, kTexFormatRGBA32, 1, 0, 0);
        EXPECT_EQ(FakeGLCalls("glFinish"), set ? 2 : 0);

        m_Device.SetBlendState(m_Device.CreateBlendState(Blend(15, 1, 0)));
        s_Masks.clear();
        s_BlendFactors.clear();
        ClearFakeGLCalls();
        m_Device.SetBlendState(m_Device.CreateBlendState(Blend(0, 1, 0)));
        if (set)
        {
            EXPECT_TRUE(s_Masks.empty()) << "all channels stay written";
            EXPECT_EQ(s_BlendFactors, (std::vector<std::vector<GLenum>>{{GL_ZERO, GL_ONE, GL_ZERO, GL_ONE}}));
            EXPECT_EQ(FakeGLCalls("glEnable"), 1);
        }
        else
        {
            EXPECT_EQ(s_Masks, (std::vector<std::string>{"----"}));
            EXPECT_TRUE(s_BlendFactors.empty());
        }
    }
    caps.opaqueBackBufferBeforePresent = caps.finishBeforeFirstUpload = caps.colorMaskZeroWorkaround = 0;
}

std::vector<GLboolean> s_DepthMasks;
void RecordDepthMask(GLboolean flag) { s_DepthMasks.push_back(flag); }

// Targets without storage take a state that writes nothing there: all colour masks 0 over a colour
// placeholder, no depth test or write over a depth placeholder; the caller's states come back with
// targets that have storage.
TEST_F(GfxDeviceGLESStateTest, TargetsWithoutStorageTakeNoWrites)
{
    GLFunctions& gl = m_Device.GetApi().gl;
    gl.glColorMask = &RecordColorMask;
    gl.glDepthMask = &RecordDepthMask;
    const ShellSurfaceDesc desc = {4, 4, 1, 1, 0};
    RenderSurfaceGLES* color = AllocSurfaceForShell(m_Device, true, desc);
    RenderSurfaceGLES* depth = AllocSurfaceForShell(m_Device, false, desc);
    const DeviceBlendState* writing = m_Device.CreateBlendState(Blend(15, 1, 0));
    const DeviceDepthState* lessWrite = m_Device.CreateDepthState({1, 2});
    s_Masks.clear();
    s_DepthMasks.clear();
    m_Device.SetRenderTargets(MakeSingleTargetSetup(color, depth));
    m_Device.SetBlendState(writing);
    m_Device.SetDepthState(lessWrite);
    EXPECT_EQ(s_Masks, (std::vector<std::string>{"----"}));
    EXPECT_TRUE(s_DepthMasks.empty()) << "the reset's state neither tests nor writes";

    ClearFakeGLCalls();
    m_Device.SetRenderTargets(MakeSingleTargetSetup(m_Device.GetBackBufferColorSurface(), m_Device.GetBackBufferDepthSurface()));
    EXPECT_EQ(s_Masks, (std::vector<std::string>{"----", "rgba"}));
    EXPECT_EQ(s_DepthMasks, (std::vector<GLboolean>{GL_TRUE}));
    EXPECT_EQ(FakeGLCalls("glDepthFunc"), 1);

    // Back to the placeholders: the substitutes again.
    m_Device.SetRenderTargets(MakeSingleTargetSetup(color, depth));
    EXPECT_EQ(s_Masks.back(), "----");
    EXPECT_EQ(s_DepthMasks.back(), GL_FALSE);
    m_Device.SetRenderTargets(MakeSingleTargetSetup(m_Device.GetBackBufferColorSurface(), m_Device.GetBackBufferDepthSurface()));
    m_Device.DeallocRenderSurface(color);
    m_Device.DeallocRenderSurface(depth);
}

// A wrapped shell surface asked to be memoryless neither loads nor stores, where the caps make memoryless
// targets (the OpenGL ES probe never does).
TEST_F(GfxDeviceGLESStateTest, MemorylessShellSurfacesKeepNoContentsWhereTheCapsAllow)
{
    const ShellSurfaceDesc desc = {4, 4, 1, 1, 0};
    GraphicsCaps& caps = GetGraphicsCaps();
    const uint8_t kept = caps.hasMemorylessRenderTargets;
    struct Case
    {
        uint32_t flags;
        uint8_t memoryless;
        int load, store;
    };
    for (const Case& c : {Case{kSurfaceCreateMemoryless, 1, 2, 3}, Case{kSurfaceCreateMemoryless, 0, 0, 0}, Case{0, 1, 0, 0}})
    {
        caps.hasMemorylessRenderTargets = c.memoryless;
        RenderSurfaceGLES* s = WrapShellSurface(m_Device, m_Device.GetApi(), m_Device.GetTextures(), nullptr, true, 2, 0, 5, GL_RGBA8, c.flags, desc);
        EXPECT_EQ(s->loadAction, c.load) << c.flags << " " << int(c.memoryless);
        EXPECT_EQ(s->storeAction, c.store) << c.flags << " " << int(c.memoryless);
        ReleaseSurfaceStorage(m_Device.GetApi(), m_Device.GetTextures(), *s);
        m_Device.DeallocRenderSurface(s);
    }
    caps.hasMemorylessRenderTargets = kept;
}

// Two-pass stereo starts over from the left eye when its targets or an eye's viewport change; the draw
// that follows draws the left eye first again.
TEST_F(GfxDeviceGLESStateTest, StereoStartsOverFromTheLeftEyeAfterABind)
{
    VertexChannelsInfo layout = {};
    layout.channels[0] = {0, 0, 0, 3};
    VertexDeclaration* declaration = m_Device.GetVertexDeclaration(layout);
    DrawBuffersRange range = {};
    range.topology = kPrimitiveTriangles;
    range.vertexCount = 3;
    const RectInt left = {0, 0, 2, 4}, right = {2, 0, 2, 4};
    m_Device.SetSinglePassStereo(1);
    m_Device.SetStereoViewport(0, left);
    m_Device.SetStereoViewport(1, right);
    EXPECT_EQ(m_Device.GetFramebuffers().GetViewport().x, left.x);
    const ShellSurfaceDesc desc = {4, 4, 1, 1, 0};
    RenderSurfaceGLES* color = AllocSurfaceForShell(m_Device, true, desc);
    RenderSurfaceGLES* depth = AllocSurfaceForShell(m_Device, false, desc);
    const std::function<void()> changes[] = {
        [&] { m_Device.SetRenderTargets(MakeSingleTargetSetup(color, depth)); },
        [&] { m_Device.SetStereoViewport(1, right); },
        [&] { m_Device.SetRenderTargets(MakeSingleTargetSetup(m_Device.GetBackBufferColorSurface(), m_Device.GetBackBufferDepthSurface())); },
    };
    for (const std::function<void()>& change : changes)
    {
        m_Device.DrawBuffers(nullptr, nullptr, 0, &range, 1, declaration, 1);
        ASSERT_EQ(m_Device.GetCurrentEye(), 1);
        EXPECT_EQ(m_Device.GetFramebuffers().GetViewport().x, right.x);
        change();
        EXPECT_EQ(m_Device.GetCurrentEye(), 0);
        EXPECT_EQ(m_Device.GetFramebuffers().GetViewport().x, left.x);
    }
    m_Device.SetSinglePassStereo(2);
    m_Device.SetRenderTargets(MakeSingleTargetSetup(color, depth));
    EXPECT_EQ(m_Device.GetCurrentEye(), 0);
    m_Device.SetSinglePassStereo(0);
    m_Device.SetRenderTargets(MakeSingleTargetSetup(m_Device.GetBackBufferColorSurface(), m_Device.GetBackBufferDepthSurface()));
    EXPECT_EQ(m_Device.GetCurrentEye(), kStereoEyeSingleView);
    m_Device.DeallocRenderSurface(color);
    m_Device.DeallocRenderSurface(depth);
}

// A screenshot reads the bound framebuffer's pixels as they are and says it did, whatever their size.
TEST_F(GfxDeviceGLESStateTest, AScreenshotReadsTheBoundFramebuffer)
{
    std::vector<uint8_t> shot(8 * 2 * 4, 0);
    EXPECT_TRUE(m_Device.CaptureScreenshot(1, 1, 8, 2, shot.data()));
    EXPECT_EQ(FakeGLCalls("glReadPixels"), 1);
}

std::map<GLuint, std::map<GLenum, GLint>> s_SamplerParams;
std::map<GLuint, GLuint> s_UnitSamplers;
void RecordSamplerParameteri(GLuint sampler, GLenum pname, GLint value) { s_SamplerParams[sampler][pname] = value; }
void RecordBindSampler(GLuint unit, GLuint sampler) { s_UnitSamplers[unit] = sampler; }

// Compute kernels bind their textures with the sampler object of each sampler key, made once per key;
// a draw's texture binding takes the unit's sampler away again, and without compute no sampler is bound.
TEST_F(GfxDeviceGLESStateTest, SamplerKeysBindOneSamplerObjectPerKey)
{
    const uint8_t texel[4] = {};
    m_Device.UploadTexture2D(5, 2, texel, 4, 1, 1, kTexFormatRGBA32, 1, 0, 0);
    GLFunctions& gl = m_Device.GetApi().gl;
    gl.glSamplerParameteri = &RecordSamplerParameteri;
    gl.glBindSampler = &RecordBindSampler;
    s_SamplerParams.clear();
    s_UnitSamplers.clear();
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.shaderFeatureBits |= kShaderFeatureCompute;
    caps.hasMirrorOnce = false;

    const TextureID textures[2] = {5, 5};
    const int32_t units[2] = {2, 3};
    const uint32_t key = 1u | (3u << 2) | (1u << 4) | (2u << 6); // bilinear, mirror once, clamp, mirror
    const uint32_t keys[2] = {key, key};
    ComputeResourceBindings bindings = {};
    bindings.textureCount = 2;
    bindings.textures = textures;
    bindings.textureBindings = units;
    bindings.samplerCount = 2;
    bindings.samplers = keys;
    ClearFakeGLCalls();
    m_Device.UpdateComputeResources(bindings);
    EXPECT_EQ(FakeGLCalls("glGenSamplers"), 1) << "one object for the key";
    ASSERT_EQ(s_SamplerParams.size(), 1u);
    const GLuint sampler = s_SamplerParams.begin()->first;
    EXPECT_EQ(s_UnitSamplers[2], sampler);
    EXPECT_EQ(s_UnitSamplers[3], sampler);
    std::map<GLenum, GLint>& p = s_SamplerParams[sampler];
    EXPECT_EQ(p[GL_TEXTURE_WRAP_S], GL_MIRRORED_REPEAT) << "mirror once falls back";
    EXPECT_EQ(p[GL_TEXTURE_WRAP_T], GL_CLAMP_TO_EDGE);
    EXPECT_EQ(p.count(GL_TEXTURE_WRAP_R), caps.has3DTextures ? 1u : 0u);
    EXPECT_EQ(p[GL_TEXTURE_MAG_FILTER], GL_LINEAR);
    EXPECT_EQ(p[GL_TEXTURE_MIN_FILTER], GL_LINEAR);
    EXPECT_EQ(p.count(GL_TEXTURE_MAX_ANISOTROPY_EXT), 0u) << "keys carry no anisotropy";
    EXPECT_EQ(m_Device.GetSamplers().Count(), 1);

    // A key past the table, or a texture without a description, samples by the texture's settings.
    const uint32_t wide[1] = {kGLSamplerKeyCount};
    bindings.textureCount = 1;
    bindings.samplers = wide;
    m_Device.UpdateComputeResources(bindings);
    EXPECT_EQ(s_UnitSamplers[2], 0u);
    bindings.textureBindings = units + 1;
    bindings.samplerCount = 0;
    m_Device.UpdateComputeResources(bindings);
    EXPECT_EQ(s_UnitSamplers[3], 0u);

    // A draw's binding clears a unit a kernel left a sampler on.
    bindings.textureBindings = units;
    bindings.samplers = keys;
    bindings.samplerCount = 1;
    m_Device.UpdateComputeResources(bindings);
    ASSERT_EQ(s_UnitSamplers[2], sampler);
    const GfxTextureParam draw = {2, 0, 5};
    m_Device.SetTextures(0, 1, &draw);
    EXPECT_EQ(s_UnitSamplers[2], 0u);

    // Without compute the device binds no sampler objects at all.
    caps.shaderFeatureBits &= ~static_cast<uint32_t>(kShaderFeatureCompute);
    s_UnitSamplers.clear();
    m_Device.UpdateComputeResources(bindings);
    m_Device.SetTextures(0, 1, &draw);
    EXPECT_TRUE(s_UnitSamplers.empty());
}

// A unit whose sampler was replaced outside the device's record (the blit binds sampler 0 on unit 0) gets
// the key's sampler again on the next kernel with the same key.
TEST_F(GfxDeviceGLESStateTest, AKeysSamplerIsBoundAgainAfterAnotherUserReplacedIt)
{
    const uint8_t texel[4] = {};
    m_Device.UploadTexture2D(5, 2, texel, 4, 1, 1, kTexFormatRGBA32, 1, 0, 0);
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeatureCompute;
    const TextureID textures[1] = {5};
    const int32_t units[1] = {0};
    const uint32_t keys[1] = {1u};
    ComputeResourceBindings bindings = {};
    bindings.textureCount = 1;
    bindings.textures = textures;
    bindings.textureBindings = units;
    bindings.samplerCount = 1;
    bindings.samplers = keys;
    m_Device.UpdateComputeResources(bindings);
    GLApi& api = m_Device.GetApi();
    const GLuint sampler = api.GetBoundSampler(0);
    ASSERT_NE(sampler, 0u);
    api.BindSampler(0, 0);
    m_Device.UpdateComputeResources(bindings);
    EXPECT_EQ(api.GetBoundSampler(0), sampler);
    GetGraphicsCaps().shaderFeatureBits &= ~kShaderFeatureCompute;
}

// Draw bindings land in the device's unit record, an unknown texture as name 0 on 2D, and a state reset
// forgets the record.
TEST_F(GfxDeviceGLESStateTest, DrawBindingsFillTheDevicesUnitRecordUntilAReset)
{
    const uint8_t texel[4] = {};
    m_Device.UploadTexture2D(5, 2, texel, 4, 1, 1, kTexFormatRGBA32, 1, 0, 0);
    const GfxTextureParam draws[2] = {{1, 0, 5}, {4, 0, 77}};
    m_Device.SetTextures(0, 2, draws);
    const TextureUnitsGLES& units = m_Device.GetTextureUnits();
    EXPECT_EQ(units.UsedUnits(), 5);
    EXPECT_NE(units.Name(1), 0u);
    EXPECT_EQ(units.Name(1), m_Device.GetApi().GetBoundTexture(1));
    EXPECT_EQ(units.Name(4), 0u);
    EXPECT_EQ(units.Target(4), static_cast<GLenum>(GL_TEXTURE_2D));
    EXPECT_EQ(units.SamplerKey(1), kGLNoSamplerKey);
    m_Device.InvalidateState();
    EXPECT_EQ(units.UsedUnits(), 0);
    EXPECT_EQ(units.Name(1), 0u);
}

// The device's sampler objects go with it.
TEST(GfxDeviceGLESSamplers, TheDeviceDeletesItsSamplerObjects)
{
    {
        GfxDeviceGLES device{11};
        ASSERT_TRUE(StartFakeDevice(device));
        device.GetSamplers().Get(device.GetApi(), 0);
        device.GetSamplers().Get(device.GetApi(), 5);
        EXPECT_EQ(device.GetSamplers().Get(device.GetApi(), kGLNoSamplerKey), 0u);
        ClearFakeGLCalls();
    }
    EXPECT_EQ(FakeGLCalls("glDeleteSamplers"), 2);
}

std::vector<std::string> s_DeleteOrder;
void NoteDelete(const char* what)
{
    if (s_DeleteOrder.empty() || s_DeleteOrder.back() != what)
        s_DeleteOrder.push_back(what);
}
void NoteDeletedBuffers(GLsizei, const GLuint*) { NoteDelete("buffers"); }
void NoteDeletedSamplers(GLsizei, const GLuint*) { NoteDelete("samplers"); }
void NoteDeletedVertexArrays(GLsizei, const GLuint*) { NoteDelete("vertex arrays"); }

// A device going away empties its buffer pool, then deletes its sampler objects, then its contexts' objects.
TEST(GfxDeviceGLESSamplers, DestructionReleasesThePoolBeforeTheSamplersAndTheContexts)
{
    s_DeleteOrder.clear();
    {
        GfxDeviceGLES device{11};
        ASSERT_TRUE(StartFakeDevice(device));
        GLFunctions& gl = device.GetApi().gl;
        // The context takes a vertex array of its own.
        GetGraphicsCaps().gles.hasVertexArrayObjects = 1;
        gl.glGenVertexArrays = [](GLsizei, GLuint* names) { names[0] = 7; };
        gl.glIsVertexArray = [](GLuint) -> GLboolean { return GL_TRUE; };
        device.SetActiveContext(kGLMainContext);
        ASSERT_EQ(device.GetContexts().GetCurrent()->defaultVertexArray.name, 7u);
        gl.glDeleteBuffers = &NoteDeletedBuffers;
        gl.glDeleteSamplers = &NoteDeletedSamplers;
        gl.glDeleteVertexArrays = &NoteDeletedVertexArrays;
        gl.glGenBuffers = [](GLsizei, GLuint* names) { names[0] = 9; };
        GfxBuffer* buffer = device.CreateBuffer({64, kGfxBufferVertex, 1, 0}, nullptr, 0);
        ASSERT_NE(device.BeginBufferWrite(buffer, 0, 64), nullptr);
        device.EndBufferWrite(buffer, 64);
        device.DeleteBuffer(buffer);
        ASSERT_GT(device.GetBufferPool().GetFreeCount() + device.GetBufferPool().GetInFlightCount(), 0u);
        device.GetSamplers().Get(device.GetApi(), 5);
    }
    EXPECT_EQ(s_DeleteOrder, (std::vector<std::string>{"buffers", "samplers", "vertex arrays"}));
}

// A plug-in event finds the render target the engine set up already bound.
TEST_F(GfxDeviceGLESStateTest, APluginEventCompletesThePendingTargetSetUpFirst)
{
    m_Device.InvalidateState();
    ASSERT_TRUE(m_Device.GetFramebuffers().IsPending());
    m_Device.BeforePluginEvent();
    EXPECT_FALSE(m_Device.GetFramebuffers().IsPending());
    m_Device.AfterPluginEvent();
}

TEST_F(GfxDeviceGLESStateTest, RepeatedStatesIssueNoGLCall)
{
    const DeviceBlendState* alpha = m_Device.CreateBlendState(Blend(15, 5, 10));
    EXPECT_EQ(alpha, m_Device.CreateBlendState(Blend(15, 5, 10))) << "an equal description gives the same object";
    const DeviceDepthState* less = m_Device.CreateDepthState({1, 2});
    GfxRasterStateDesc front = {1, 0, 0, 1, {}};
    const DeviceRasterState* raster = m_Device.CreateRasterState(front);
    GfxStencilStateDesc stencilDesc = {};
    stencilDesc.stencilEnable = 1;
    stencilDesc.readMask = stencilDesc.writeMask = 0xFF;
    const DeviceStencilState* stencil = m_Device.CreateStencilState(stencilDesc);

    m_Device.SetBlendState(alpha);
    m_Device.SetDepthState(less);
    m_Device.SetRasterState(raster);
    m_Device.SetStencilState(stencil, 1);
    EXPECT_EQ(FakeGLCalls("glBlendFuncSeparate"), 1);
    EXPECT_EQ(FakeGLCalls("glDepthFunc"), 1);
    EXPECT_EQ(FakeGLCalls("glDepthMask"), 1);
    EXPECT_EQ(FakeGLCalls("glCullFace"), 1);
    ClearFakeGLCalls();
    m_Device.SetBlendState(alpha);
    m_Device.SetDepthState(less);
    m_Device.SetRasterState(raster);
    m_Device.SetStencilState(stencil, 1);
    m_Device.DisableScissor();
    EXPECT_EQ(FakeGLTotalCalls(), 0);
    m_Device.SetStencilState(stencil, 2);
    EXPECT_EQ(FakeGLCalls("glStencilFuncSeparate"), 2) << "a new reference sends the stencil again";
}

// Every engine blend operation carries its GL name, logic operations included, and the equation sent is
// the translated one.
TEST_F(GfxDeviceGLESStateTest, BlendOperationsTranslateToTheirGLEquations)
{
    const GLenum expected[36] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX, 0x1500, 0x150F, 0x1503, 0x150C,
        0x1505, 0x150A, 0x1501, 0x150E, 0x1507, 0x1508, 0x1506, 0x1509, 0x1502, 0x1504, 0x150B, 0x150D, GL_MULTIPLY_KHR, GL_SCREEN_KHR,
        GL_OVERLAY_KHR, GL_DARKEN_KHR, GL_LIGHTEN_KHR, GL_COLORDODGE_KHR, GL_COLORBURN_KHR, GL_HARDLIGHT_KHR, GL_SOFTLIGHT_KHR,
        GL_DIFFERENCE_KHR, GL_EXCLUSION_KHR, GL_HSL_HUE_KHR, GL_HSL_SATURATION_KHR, GL_HSL_COLOR_KHR, GL_HSL_LUMINOSITY_KHR};
    for (int32_t op = 0; op < 36; ++op)
    {
        GfxBlendStateDesc desc = Blend(15, 1, 0);
        desc.targets[0].colorOp = static_cast<uint8_t>(op);
        desc.targets[0].alphaOp = static_cast<uint8_t>(op);
        const auto* s = static_cast<const DeviceBlendStateGLES*>(m_Device.CreateBlendState(desc));
        EXPECT_EQ(s->gl[0][4], expected[op]) << "colour operation " << op;
        EXPECT_EQ(s->gl[0][5], expected[op]) << "alpha operation " << op;
        EXPECT_EQ(s->gl[0][6], (op == 3 || op == 4) ? 1 : (op >= 21) ? 2 : 0) << "equation class of " << op;
        EXPECT_EQ(s->blendEnabled, op != 0) << "only addition with (one, zero) is the default, operation " << op;
    }

    static GLenum s_Equation[2];
    auto& slot = m_Device.GetApi().gl.glBlendEquationSeparate;
    auto* const saved = slot;
    slot = [](GLenum color, GLenum alpha) {
        s_Equation[0] = color;
        s_Equation[1] = alpha;
    };
    GfxBlendStateDesc xorBlend = Blend(15, 1, 1);
    xorBlend.targets[0].colorOp = 15;
    xorBlend.targets[0].alphaOp = 15;
    m_Device.SetBlendState(m_Device.CreateBlendState(xorBlend));
    slot = saved;
    EXPECT_EQ(s_Equation[0], 0x1506u);
    EXPECT_EQ(s_Equation[1], 0x1506u);
}

// A blend state with separate targets is applied per target where the indexed calls exist.
TEST_F(GfxDeviceGLESStateTest, SeparateTargetBlendingUsesTheIndexedCalls)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const uint8_t saved = caps.hasBlendPerTarget;
    GfxBlendStateDesc separate = Blend(15, 5, 10);
    separate.separateTargets = 1;
    separate.targets[0].writeMask = 7;
    for (const bool indexed : {false, true})
    {
        caps.hasBlendPerTarget = indexed;
        m_Device.InvalidateState();
        ClearFakeGLCalls();
        m_Device.SetBlendState(m_Device.CreateBlendState(separate));
        EXPECT_EQ(FakeGLCalls("glBlendFuncSeparatei"), indexed ? 1 : 0);
        EXPECT_EQ(FakeGLCalls("glColorMaski"), indexed ? 1 : 0);
        EXPECT_EQ(FakeGLCalls("glBlendFuncSeparate"), indexed ? 0 : 1);
        EXPECT_EQ(FakeGLCalls("glColorMask"), indexed ? 0 : 1);
    }
    caps.hasBlendPerTarget = saved;
}

// The blend barrier is issued only for advanced equations that are not coherent.
TEST_F(GfxDeviceGLESStateTest, BlendBarrierOnlyForIncoherentAdvancedBlending)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const uint8_t advanced = caps.hasAdvancedBlend, coherent = caps.hasAdvancedBlendCoherent;
    auto& slot = m_Device.GetApi().gl.glBlendBarrier;
    auto* const savedSlot = slot;
    static int s_Barriers = 0;
    slot = [] { ++s_Barriers; };
    struct Case
    {
        uint8_t advanced, coherent;
        int barriers;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 0}, Case{1, 0, 1}})
    {
        caps.hasAdvancedBlend = c.advanced;
        caps.hasAdvancedBlendCoherent = c.coherent;
        s_Barriers = 0;
        m_Device.BlendBarrier();
        EXPECT_EQ(s_Barriers, c.barriers) << int(c.advanced) << int(c.coherent);
    }
    slot = savedSlot;
    caps.hasAdvancedBlend = advanced;
    caps.hasAdvancedBlendCoherent = coherent;
}

// A context's vertex array that GL no longer knows is made again at the next reset.
TEST_F(GfxDeviceGLESStateTest, ALostDefaultVertexArrayIsMadeAgain)
{
    uint8_t& vertexArrays = GetGraphicsCaps().gles.hasVertexArrayObjects;
    const uint8_t savedCaps = vertexArrays;
    vertexArrays = 1;
    auto& isVertexArray = m_Device.GetApi().gl.glIsVertexArray;
    auto& genVertexArrays = m_Device.GetApi().gl.glGenVertexArrays;
    auto* const saved = isVertexArray;
    auto* const savedGen = genVertexArrays;
    static int s_Made = 0;
    s_Made = 0;
    genVertexArrays = [](GLsizei, GLuint* names) { names[0] = static_cast<GLuint>(++s_Made); };
    isVertexArray = [](GLuint) -> GLboolean { return GL_TRUE; };
    m_Device.SetActiveContext(kGLMainContext);
    EXPECT_EQ(s_Made, 1) << "a context without one gets one";
    m_Device.SetActiveContext(kGLMainContext);
    EXPECT_EQ(s_Made, 1) << "a known vertex array is kept";
    isVertexArray = [](GLuint) -> GLboolean { return GL_FALSE; };
    m_Device.SetActiveContext(kGLMainContext);
    EXPECT_EQ(s_Made, 2);
    isVertexArray = saved;
    genVertexArrays = savedGen;
    vertexArrays = savedCaps;
}

TEST_F(GfxDeviceGLESStateTest, DerivedStates)
{
    // A first target that writes nothing binds the colour-off state.
    GfxBlendStateDesc mixed = Blend(15, 1, 0);
    mixed.targets[0].writeMask = 0;
    m_Device.SetBlendState(m_Device.CreateBlendState(mixed));
    EXPECT_EQ(FakeGLCalls("glColorMask"), 1);

    // Global bias adds to every raster state; the units are cut to an integer.
    m_Device.GetApi().gl.glPolygonOffset = &RecordPolygonOffset;
    m_Device.SetGlobalDepthBias(1.5f, 0.5f);
    m_Device.SetRasterState(m_Device.CreateRasterState({2, 2.0f, 1.0f, 1, {}}));
    EXPECT_FLOAT_EQ(s_Offset[0], 1.5f);
    EXPECT_FLOAT_EQ(s_Offset[1], 3.0f);

    // A forced cull mode wins over every raster state until it is lifted.
    ClearFakeGLCalls();
    m_Device.SetForceCullMode(0);
    EXPECT_EQ(FakeGLCalls("glDisable"), 1);
    m_Device.SetRasterState(m_Device.CreateRasterState({1, 2.0f, 1.0f, 1, {}}));
    EXPECT_EQ(FakeGLCalls("glCullFace"), 0);
    m_Device.SetForceCullMode(-1);
    EXPECT_EQ(FakeGLCalls("glCullFace"), 1);

    // The winding: clockwise when the user flag equals the mirrored flag.
    ClearFakeGLCalls();
    m_Device.SetMirroredWorld(true);
    m_Device.SetMirroredWorld(true);
    m_Device.SetUserBackfaceMode(true);
    EXPECT_EQ(FakeGLCalls("glFrontFace"), 2);
}

// A flipped target reverses the winding on top of the user mode: exactly one of the two set reverses it,
// and the user mode turned off inside a flipped render leaves the target's reversal in force.
TEST_F(GfxDeviceGLESStateTest, AFlippedTargetReversesTheWindingWithTheUserMode)
{
    static GLenum s_FrontFace = 0;
    m_Device.GetApi().gl.glFrontFace = [](GLenum mode) { s_FrontFace = mode; };
    const struct
    {
        bool user, flipped;
        GLenum frontFace;
    } cases[] = {{true, false, GL_CCW}, {true, true, GL_CW}, {false, true, GL_CCW}, {false, false, GL_CW}};
    for (const auto& c : cases)
    {
        m_Device.SetUserBackfaceMode(c.user);
        m_Device.SetTargetFlipped(c.flipped);
        EXPECT_EQ(s_FrontFace, c.frontFace) << c.user << c.flipped;
        EXPECT_EQ(m_Device.GetUserBackfaceMode(), c.user) << "the user's own mode reads back unchanged";
    }
    m_Device.SetTargetFlipped(true);
    m_Device.SetUserBackfaceMode(false);
    EXPECT_EQ(s_FrontFace, static_cast<GLenum>(GL_CCW));
    m_Device.SetTargetFlipped(false);
    EXPECT_EQ(s_FrontFace, static_cast<GLenum>(GL_CW));
}

// The renderer kind follows the level asked for, whatever level the driver gives.
TEST(GfxDeviceGLESTest, TheRendererKindFollowsTheRequestedLevel)
{
    struct Case
    {
        uint32_t level;
        const char* version;
        const char* missing;
        int32_t renderer;
    };
    const Case cases[] = {
        {kGLES20, "OpenGL ES 2.0 Fake 1.0", nullptr, 8},
        {kGLES30, "OpenGL ES 3.0 Fake 1.0", nullptr, 11},
        {kGLES30, "OpenGL ES 2.0 Fake 1.0", "glBindVertexArray", 11},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        FakeGLScript& script = ResetFakeGL();
        script.version = c.version;
        if (c.missing)
            script.missing.insert(c.missing);
        ResetGraphicsCaps();
        GfxDeviceGLES device(4);
        GLTestCapture capture;
        ASSERT_TRUE(device.InitAtLevel(c.level, &FakeGLLookup));
        EXPECT_EQ(device.GetRenderer(), c.renderer);
    }
    EXPECT_EQ(GLESRendererForLevel(kGL45, 4), 17);
    EXPECT_EQ(GLESRendererForLevel(kGLContextLevelNone, 4), 4);
}

// The start-up line names the version and the level the driver gave; the debug marker goes out only when
// the caps insert debug messages, which the probe leaves off.
TEST(GfxDeviceGLESTest, StartUpLineNamesTheFinalLevelAndTheMarkerFollowsTheCaps)
{
    const struct
    {
        const char* version;
        const char* missing;
        const char* line;
    } cases[] = {
        {"OpenGL ES 3.0 Fake 1.0", nullptr, "OPENGL LOG: Creating OpenGL ES 3.0 graphics device ; Context level  <OpenGL ES 3.0> ; Context handle "},
        {"OpenGL ES 2.0 Fake 1.0", "glBindVertexArray", "OPENGL LOG: Creating OpenGL ES 2.0 graphics device ; Context level  <OpenGL ES 2.0> ; Context handle "},
    };
    for (const auto& c : cases)
    {
        FakeGLScript& script = ResetFakeGL();
        script.version = c.version;
        if (c.missing)
            script.missing.insert(c.missing);
        script.extraExports.insert("glDebugMessageInsertKHR");
        ResetGraphicsCaps();
        GfxDeviceGLES device(11);
        GLTestCapture capture;
        ASSERT_TRUE(device.InitAtLevel(kGLES30, &FakeGLLookup));
        EXPECT_NE(capture.ConsoleText().find(c.line), std::string::npos) << capture.ConsoleText();
        EXPECT_EQ(FakeGLCalls("glDebugMessageInsertKHR"), 0);
    }
    ResetFakeGL().extraExports.insert("glDebugMessageInsertKHR");
    GLApi api;
    FillFakeGLApi(api, kGLES30);
    ClearFakeGLCalls();
    GetGraphicsCaps().gles.hasKHRDebug = 1;
    {
        GLTestCapture capture;
        LogGLESDeviceStart(api, kGLES30);
        EXPECT_NE(capture.ConsoleText().find("OPENGL LOG: Creating OpenGL ES "), std::string::npos);
    }
    EXPECT_EQ(FakeGLCalls("glDebugMessageInsertKHR"), 1);
    ResetGraphicsCaps();
}

// The device on llvmpipe clears a 4 x 4 target and reads it back; a texture uploaded through the
// device operation binds to its unit.
TEST(GfxDeviceGLESTest, ClearsAndReadsBackOnMesa)
{
    std::string reason;
    std::shared_ptr<host::EAGLContext> context = MakeMesaContext(host::kEAGLRenderingAPIOpenGLES3, &reason);
    if (!context)
        GTEST_SKIP() << "no OpenGL ES context here: " << reason;
    ResetGraphicsCaps();
    {
        GfxDeviceGLES device(11);
        ASSERT_TRUE(InitQuietly(device));
        GLApi& api = device.GetApi();
        GLTestTarget target;
        target.Create(api);
        RenderSurfaceGLES color, depth;
        target.Describe(color, depth);
        device.SetDefaultFramebuffer(&color, &depth, target.framebuffer);
        device.SetViewport({0, 0, 4, 4});
        // A blend state that writes nothing must not stop the clear.
        device.SetBlendState(device.CreateBlendState(Blend(0, 1, 0)));
        device.Clear(kGfxClearColor | kGfxClearDepth, ColorRGBA(0.0f, 1.0f, 0.0f, 1.0f), 1.0f, 0);
        std::vector<uint8_t> pixels(4 * 4 * 4, 0);
        ImageReference image;
        ImageReferenceInit(image, 4, 4, 16, kTexFormatRGBA32, pixels.data());
        ASSERT_TRUE(device.ReadbackImage(image, 0, 0, 4, 4, 0, 0));
        EXPECT_EQ(pixels[1], 255);
        EXPECT_EQ(pixels[0], 0);
        std::vector<uint8_t> shot(4 * 4 * 4, 0);
        ASSERT_TRUE(device.CaptureScreenshot(0, 0, 4, 4, shot.data()));
        EXPECT_EQ(shot, pixels);

        const uint8_t texel[4] = {1, 2, 3, 4};
        device.UploadTexture2D(5, 2, texel, 4, 1, 1, kTexFormatRGBA32, 1, 0, 0);
        const GfxTextureParam binding = {3, 0, 5};
        device.SetTextures(kShaderFragment, 1, &binding);
        ASSERT_NE(device.GetTextures().Find(5), nullptr);
        EXPECT_EQ(api.GetBoundTexture(3), device.GetTextures().Find(5)->name);
        device.DeleteTexture(5);
        EXPECT_EQ(api.GetBoundTexture(3), 0u);
        target.Destroy(api);
    }
    host::EAGLContext::SetCurrentContext(nullptr);
}
} // namespace

namespace
{
// Content given at creation or replaced whole counts as an upload of its kind; compute buffers and empty
// creations count nothing.
TEST_F(GfxDeviceGLESStateTest, BufferContentsCountAsUploads)
{
    std::vector<uint8_t> bytes(256, 1);
    m_Device.ResetFrameStats();
    GfxBuffer* vertices = m_Device.CreateBuffer({256, kGfxBufferVertex, 0, 16}, bytes.data(), 0);
    GfxBuffer* indices = m_Device.CreateBuffer({64, kGfxBufferIndex, 0, 2}, bytes.data(), 0);
    GfxBuffer* empty = m_Device.CreateBuffer({128, kGfxBufferVertex, 0, 16}, nullptr, 0);
    GfxBuffer* compute = m_Device.CreateBuffer({32, kGfxBufferCompute, 0, 4}, bytes.data(), 0);
    m_Device.UpdateBuffer(vertices, bytes.data(), 0);
    const GfxDeviceStats& stats = m_Device.GetFrameStats();
    EXPECT_EQ(stats.vertexUploads, 2u);
    EXPECT_EQ(stats.vertexUploadBytes, 512u);
    EXPECT_EQ(stats.indexUploads, 1u);
    EXPECT_EQ(stats.indexUploadBytes, 64u);
    for (GfxBuffer* b : {vertices, indices, empty, compute})
        m_Device.DeleteBuffer(b);
}

// The buffer pool is the process's, made by the first device's first buffer request; a device alive beside
// it keeps a pool of its own, which goes with that device.
TEST_F(GfxDeviceGLESStateTest, TheFirstDeviceHoldsTheProcessBufferPool)
{
    GfxBuffer* own = m_Device.CreateBuffer({64, kGfxBufferVertex, 0, 0}, nullptr, 0);
    DataBufferPoolGLES* process = DataBufferPoolGLES::Find(m_Device.GetApi());
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(process->IsProcessPool());
    EXPECT_EQ(static_cast<BufferGLES*>(own)->GetDataBuffer()->pool, process);
    {
        GfxDeviceGLES beside{11};
        EXPECT_EQ(DataBufferPoolGLES::Find(beside.GetApi()), nullptr) << "no pool before a buffer is asked for";
        ASSERT_TRUE(StartFakeDevice(beside));
        GfxBuffer* buffer = beside.CreateBuffer({64, kGfxBufferVertex, 0, 0}, nullptr, 0);
        DataBufferPoolGLES* pool = static_cast<BufferGLES*>(buffer)->GetDataBuffer()->pool;
        EXPECT_EQ(pool, DataBufferPoolGLES::Find(beside.GetApi()));
        EXPECT_NE(pool, process);
        EXPECT_FALSE(pool->IsProcessPool());
        beside.DeleteBuffer(buffer);
    }
    EXPECT_EQ(DataBufferPoolGLES::Find(m_Device.GetApi()), process);
    EXPECT_TRUE(process->IsProcessPool());
    m_Device.DeleteBuffer(own);
}

// A buffer the GPU may still read is never written: the write takes another buffer, and the old one
// comes back once its frame completed (here without fences: four frames later).
TEST_F(GfxDeviceGLESStateTest, BuffersInFlightAreNeverRewritten)
{
    GetGraphicsCaps().gles.hasFenceSync = 0;
    DataBufferPoolGLES& pool = m_Device.GetBufferPool();
    std::vector<uint8_t> bytes(256, 7);
    GfxBuffer* buffer = m_Device.CreateBuffer({256, kGfxBufferVertex, 1, 16}, bytes.data(), 0);
    BufferGLES* gles = static_cast<BufferGLES*>(buffer);
    DataBufferGLES* first = gles->GetDataBuffer();
    m_Device.UpdateBuffer(buffer, bytes.data(), 0);
    EXPECT_EQ(gles->GetDataBuffer(), first) << "not used yet: written in place";
    gles->MarkUsed();
    m_Device.UpdateBuffer(buffer, bytes.data(), 0);
    EXPECT_NE(gles->GetDataBuffer(), first);
    EXPECT_EQ(pool.GetInFlightCount(), 1u);
    // A write through the CPU copy behaves the same.
    gles->MarkUsed();
    DataBufferGLES* second = gles->GetDataBuffer();
    void* target = m_Device.BeginBufferWrite(buffer, 16, 32);
    ASSERT_NE(target, nullptr);
    memset(target, 1, 32);
    m_Device.EndBufferWrite(buffer, 32);
    EXPECT_NE(gles->GetDataBuffer(), second);
    EXPECT_EQ(m_Device.BeginBufferWrite(buffer, 250, 32), nullptr) << "a write past the end";
    for (int32_t frame = 0; frame < 5; ++frame)
        m_Device.EndFrame();
    EXPECT_EQ(pool.GetInFlightCount(), 0u);
    EXPECT_EQ(pool.GetFreeCount(), 2u);
    m_Device.DeleteBuffer(buffer);
    EXPECT_EQ(m_Device.GetLiveBufferCount(), 0);
}

TEST_F(GfxDeviceGLESStateTest, PoolReusesCloseSizesAndTrimsIdleBuffers)
{
    DataBufferPoolGLES& pool = m_Device.GetBufferPool();
    DataBufferGLES* a = pool.Acquire(100, 1, false);
    pool.Release(a);
    EXPECT_EQ(pool.Acquire(90, 1, false), a) << "within one and a half times the size";
    pool.Release(a);
    DataBufferGLES* small = pool.Acquire(40, 1, false);
    EXPECT_NE(small, a) << "a 100-byte buffer is too large for 40 bytes";
    EXPECT_EQ(small->size, 64u) << "raised to the smallest pooled size";
    pool.Release(small);
    EXPECT_EQ(pool.GetFreeCount(), 2u);
    for (int32_t frame = 0; frame < 60; ++frame)
        pool.AdvanceFrame();
    EXPECT_EQ(pool.GetFreeCount(), 0u) << "idle small buffers go after about 59 frames";
}

// A free buffer is taken when it is at least the request and at most half as large again (at most the
// smallest pooled size for small requests); compute storage only at the very size. New buffers are raised
// to the smallest pooled size, compute ones are not.
TEST_F(GfxDeviceGLESStateTest, PoolTakesAFreeBufferOnlyWhenItIsCloseInSize)
{
    DataBufferPoolGLES& pool = m_Device.GetBufferPool();
    pool.ReleaseAll(); // what start-up left free
    const struct
    {
        uint64_t freeSize;
        int32_t kind;
        uint64_t request;
        bool reused;
        uint64_t newSize;
    } cases[] = {
        {200, 1, 100, false, 100}, {150, 1, 100, true, 0}, {120, 9, 100, false, 100}, {100, 9, 100, true, 0},
        {64, 1, 40, true, 0}, {100, 1, 40, false, 64}, {64, 9, 5, false, 5}, {90, 1, 100, false, 100},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.freeSize << " bytes free, kind " << c.kind << ", " << c.request << " asked for");
        DataBufferGLES* free = pool.Acquire(c.freeSize, c.kind, false);
        ASSERT_EQ(free->size, c.freeSize);
        pool.Release(free);
        DataBufferGLES* taken = pool.Acquire(c.request, c.kind, false);
        EXPECT_EQ(taken == free, c.reused);
        EXPECT_EQ(taken->size, c.reused ? c.freeSize : c.newSize) << "a reused buffer keeps its own size";
        pool.Release(taken);
        pool.ReleaseAll();
    }
}

// Among free buffers of one size the first handed back is the first taken, and the smallest fitting size
// goes before larger ones however they came back; a trim keeps that order for the buffers it leaves.
TEST_F(GfxDeviceGLESStateTest, PoolHandsOutEqualSizesInTheOrderTheyCameBack)
{
    GetGraphicsCaps().gles.hasFenceSync = 0;
    DataBufferPoolGLES& pool = m_Device.GetBufferPool();
    pool.ReleaseAll(); // what start-up left free
    DataBufferGLES* stale = pool.Acquire(100, 1, false);
    DataBufferGLES* larger = pool.Acquire(140, 1, false);
    DataBufferGLES* first = pool.Acquire(100, 1, false);
    DataBufferGLES* second = pool.Acquire(100, 1, false);
    DataBufferGLES* third = pool.Acquire(100, 1, false);
    pool.Release(stale);
    while (pool.GetCurrentFrame() < 50)
        pool.AdvanceFrame();
    for (DataBufferGLES* buffer : {larger, first, second, third})
        pool.MarkUsed(*buffer);
    while (pool.GetCurrentFrame() < 55)
        pool.AdvanceFrame();
    for (DataBufferGLES* buffer : {larger, second, first, third})
        pool.Release(buffer);
    ASSERT_EQ(pool.GetInFlightCount(), 0u);
    while (pool.GetCurrentFrame() < 60)
        pool.AdvanceFrame();
    ASSERT_EQ(pool.GetFreeCount(), 4u) << "the trim of frame 60 takes only the buffer idle since start";
    EXPECT_EQ(pool.Acquire(100, 1, false), second);
    EXPECT_EQ(pool.Acquire(100, 1, false), first);
    EXPECT_EQ(pool.Acquire(100, 1, false), third);
    EXPECT_EQ(pool.Acquire(100, 1, false), larger);
    for (DataBufferGLES* buffer : {larger, first, second, third})
        pool.Release(buffer);
}

// Without fences a frame counts as done four frames later: a buffer used in frame f that is handed back
// lands in its free list when the pool reaches frame f + 4.
TEST_F(GfxDeviceGLESStateTest, WithoutFencesABufferLandsFourFramesAfterItsUse)
{
    GetGraphicsCaps().gles.hasFenceSync = 0;
    DataBufferPoolGLES& pool = m_Device.GetBufferPool();
    pool.ReleaseAll(); // what start-up left free
    DataBufferGLES* buffer = pool.Acquire(100, 1, false);
    pool.MarkUsed(*buffer);
    const uint32_t used = pool.GetCurrentFrame();
    pool.Release(buffer);
    while (pool.GetCurrentFrame() < used + 4)
    {
        EXPECT_EQ(pool.GetInFlightCount(), 1u) << "frame " << pool.GetCurrentFrame();
        EXPECT_EQ(pool.GetFreeCount(), 0u);
        pool.AdvanceFrame();
    }
    EXPECT_EQ(pool.GetInFlightCount(), 0u);
    EXPECT_EQ(pool.GetFreeCount(), 1u);
    EXPECT_EQ(pool.Acquire(100, 1, false), buffer);
    pool.Release(buffer);
}

// Fences scripted by the test: each new one is the next number, and a fence counts as signalled once the
// test puts it in the set.
struct FenceScript
{
    uintptr_t made = 0;
    std::vector<uintptr_t> signalled, waited, deleted;
    bool pollOnly = true;
};
FenceScript s_Fences;
GLsync MakeFence(GLenum condition, GLbitfield flags)
{
    EXPECT_EQ(condition, static_cast<GLenum>(GL_SYNC_GPU_COMMANDS_COMPLETE));
    EXPECT_EQ(flags, 0u);
    return reinterpret_cast<GLsync>(++s_Fences.made);
}
GLenum PollFence(GLsync sync, GLbitfield flags, GLuint64 timeout)
{
    const uintptr_t fence = reinterpret_cast<uintptr_t>(sync);
    s_Fences.waited.push_back(fence);
    s_Fences.pollOnly = s_Fences.pollOnly && flags == 0 && timeout == 0;
    const bool done = std::find(s_Fences.signalled.begin(), s_Fences.signalled.end(), fence) != s_Fences.signalled.end();
    return done ? GL_ALREADY_SIGNALED : GL_TIMEOUT_EXPIRED;
}
void DeleteFence(GLsync sync) { s_Fences.deleted.push_back(reinterpret_cast<uintptr_t>(sync)); }

// With fences each frame end polls the fences from the oldest without waiting, stops at the first the GPU
// has not passed, and counts every passed fence's frame as done; a buffer handed back while the GPU may
// read it lands once the fence of its frame has passed, however many frames that takes.
TEST_F(GfxDeviceGLESStateTest, FencesCompleteTheirFramesOldestFirst)
{
    GetGraphicsCaps().gles.hasFenceSync = 1;
    s_Fences = FenceScript();
    GLApi& api = m_Device.GetApi();
    api.gl.glFenceSync = &MakeFence;
    api.gl.glClientWaitSync = &PollFence;
    api.gl.glDeleteSync = &DeleteFence;
    DataBufferPoolGLES& pool = m_Device.GetBufferPool();
    pool.ReleaseAll(); // what start-up left free
    const uint32_t first = pool.GetCurrentFrame();
    const uint32_t completedBefore = pool.GetLastCompletedFrame();
    // Frames first, first + 1 and first + 2 end with fences 1, 2 and 3; a buffer used in the second goes back.
    pool.AdvanceFrame();
    DataBufferGLES* buffer = pool.Acquire(100, 1, false);
    pool.MarkUsed(*buffer);
    pool.Release(buffer);
    pool.AdvanceFrame();
    pool.AdvanceFrame();
    EXPECT_EQ(s_Fences.made, 3u);
    EXPECT_EQ(s_Fences.waited, (std::vector<uintptr_t>{1, 1})) << "only the oldest fence is polled while it has not passed";
    EXPECT_EQ(pool.GetLastCompletedFrame(), completedBefore);

    const struct
    {
        std::vector<uintptr_t> signal;
        std::vector<uintptr_t> waited, deleted;
        uint32_t completed;
        size_t inFlight;
    } steps[] = {
        {{1, 3}, {1, 2}, {1}, first, 1},      // fence 2 holds back fence 3
        {{2}, {2, 3, 4}, {2, 3}, first + 2, 0}, // then both go, and the buffer lands
    };
    for (const auto& step : steps)
    {
        s_Fences.signalled.insert(s_Fences.signalled.end(), step.signal.begin(), step.signal.end());
        s_Fences.waited.clear();
        s_Fences.deleted.clear();
        const size_t made = s_Fences.made;
        pool.AdvanceFrame();
        EXPECT_EQ(s_Fences.waited, step.waited);
        EXPECT_EQ(s_Fences.deleted, step.deleted);
        EXPECT_EQ(pool.GetLastCompletedFrame(), step.completed);
        EXPECT_EQ(pool.GetInFlightCount(), step.inFlight);
        EXPECT_EQ(s_Fences.made, made + 1) << "every frame end sets a new fence";
    }
    EXPECT_TRUE(s_Fences.pollOnly) << "fences are polled with no flags and no timeout";
    EXPECT_EQ(pool.Acquire(100, 1, false), buffer);
    pool.Release(buffer);
    pool.ReleaseAll();
}

// Every tenth frame idle buffers go once their idle frames plus a weight for their size (a byte counting
// 1/6000 of a frame, at most 50) reach 59: a large buffer after 9 idle frames, a small one after 59.
TEST_F(GfxDeviceGLESStateTest, IdleBuffersAreTrimmedByAgeAndSize)
{
    GetGraphicsCaps().gles.hasFenceSync = 0;
    DataBufferPoolGLES& pool = m_Device.GetBufferPool();
    pool.ReleaseAll(); // what start-up left free
    while (pool.GetCurrentFrame() % 10 != 1)
        pool.AdvanceFrame();
    const uint32_t used = pool.GetCurrentFrame();
    for (uint64_t size : {400000u, 150000u, 100u})
    {
        DataBufferGLES* buffer = pool.Acquire(size, 1, false);
        pool.MarkUsed(*buffer);
        pool.Release(buffer);
    }
    // The frames after the use at which the free count is checked, and the count then.
    const struct
    {
        uint32_t age;
        size_t free;
    } checks[] = {{8, 3}, {9, 2}, {38, 2}, {39, 1}, {58, 1}, {59, 0}};
    for (const auto& check : checks)
    {
        while (pool.GetCurrentFrame() < used + check.age)
            pool.AdvanceFrame();
        EXPECT_EQ(pool.GetFreeCount(), check.free) << check.age << " frames after the use";
    }
}

// The device's uniform buffers: one per name and size, uploaded only when their bytes changed, a buffer
// the GPU may still read exchanged before the upload, and each eye reading its own backing at the target's
// binding point.
TEST_F(GfxDeviceGLESStateTest, ConstantBuffersUploadWhatChangedAndBindEachEyesBacking)
{
    GetGraphicsCaps().gles.hasFenceSync = 0;
    GLApi& api = m_Device.GetApi();
    NameFakeGLBuffers(api);
    DataBufferPoolGLES& pool = m_Device.GetBufferPool();
    ConstantBufferSetGLES set(api);
    const int32_t left = set.Update(101, 16, nullptr), right = set.Update(102, 16, nullptr), target = set.Update(103, 16, nullptr);
    const int32_t plain = set.Update(104, 16, nullptr);
    EXPECT_EQ(set.Update(103, 16, nullptr), target) << "found by name and size";
    EXPECT_NE(set.Update(103, 32, nullptr), target) << "another size is another buffer";
    EXPECT_EQ(set.SetBindPoint(103, 16, 4), target);
    EXPECT_EQ(set.SetBindPoint(104, 16, 5), plain);
    EXPECT_EQ(set.SetBindPoint(105, 16, 6), -1);
    set.SetEyeVariants(101, 102, 103, 16);
    const struct
    {
        int32_t eye;
        int32_t bound;
        bool targetDirty; // its own bytes are read by no eye
    } eyes[] = {{0, left, true}, {1, right, true}, {2, target, false}};
    for (const auto& e : eyes)
    {
        set.UploadAndBind(e.eye, false);
        EXPECT_NE(api.GetBoundUniformBuffer(4), 0u);
        EXPECT_EQ(api.GetBoundUniformBuffer(4), set.GetBuffer(e.bound)->name) << "eye " << e.eye;
        EXPECT_FALSE(set.IsDirty(e.bound));
        EXPECT_EQ(set.IsDirty(target), e.targetDirty) << "eye " << e.eye;
    }
    EXPECT_EQ(api.GetBoundUniformBuffer(5), set.GetBuffer(plain)->name);

    // The same bytes again change nothing; other bytes mark the buffer; writes outside it are dropped.
    const uint32_t value = 7;
    set.SetData(plain, 4, &value, 4);
    EXPECT_TRUE(set.IsDirty(plain));
    set.UploadAndBind(2, false);
    set.SetData(plain, 4, &value, 4);
    set.SetData(plain, 14, &value, 4);
    set.SetData(9, 0, &value, 4);
    EXPECT_FALSE(set.IsDirty(plain));
    const uint8_t bytes[8] = {0, 0, 0, 0, 7, 0, 0, 0};
    set.SetData(plain, 0, bytes, 8);
    EXPECT_FALSE(set.IsDirty(plain));

    // A stereo-only pass leaves buffers without distinct eye backings alone.
    set.SetData(plain, 0, bytes + 4, 4);
    api.BindUniformBuffer(5, 0);
    set.UploadAndBind(0, true);
    EXPECT_TRUE(set.IsDirty(plain));
    EXPECT_EQ(api.GetBoundUniformBuffer(5), 0u);
    EXPECT_EQ(api.GetBoundUniformBuffer(4), set.GetBuffer(left)->name);

    // A draw marks the bound buffers used; a changed one is then exchanged before its upload.
    set.MarkUsed();
    DataBufferGLES* before = set.GetBuffer(plain);
    const size_t inFlight = pool.GetInFlightCount();
    set.UploadAndBind(2, false);
    EXPECT_NE(set.GetBuffer(plain), before);
    EXPECT_EQ(pool.GetInFlightCount(), inFlight + 1);
    EXPECT_EQ(api.GetBoundUniformBuffer(5), set.GetBuffer(plain)->name);
    EXPECT_EQ(set.GetShadow(plain)[0], 7);

    set.Clear();
    EXPECT_EQ(set.Count(), 0);
    EXPECT_EQ(set.Find(103, 16), -1);
}

// A zero-filled request is zeroed even when the recycled buffer never had storage: through a mapping
// that invalidates the range where GL maps ranges, else by sending zeros.
TEST_F(GfxDeviceGLESStateTest, RecycledBuffersAreZeroedWhenAsked)
{
    DataBufferPoolGLES& pool = m_Device.GetBufferPool();
    for (const bool mapRanges : {true, false})
        for (int32_t kind : {1, 9})
        {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " mapped ranges " << mapRanges);
            GetGraphicsCaps().gles.hasMapBufferRange = mapRanges;
            DataBufferGLES* unused = pool.Acquire(100, kind, false);
            EXPECT_FALSE(unused->allocated);
            pool.Release(unused);
            ClearFakeGLCalls();
            GetFakeGL().mapAccess.clear();
            DataBufferGLES* again = pool.Acquire(100, kind, true);
            EXPECT_EQ(again, unused);
            EXPECT_TRUE(again->allocated);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(again) % 16, 0u);
            if (mapRanges)
            {
                ASSERT_EQ(GetFakeGL().mapAccess.size(), 1u);
                EXPECT_EQ(GetFakeGL().mapAccess[0], GLbitfield(GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT));
                EXPECT_EQ(FakeGLCalls("glUnmapBuffer"), 1);
                EXPECT_EQ(FakeGLCalls("glBufferSubData"), 0);
            }
            else
            {
                EXPECT_EQ(FakeGLCalls("glMapBufferRange"), 0);
                EXPECT_GE(FakeGLCalls("glBufferData") + FakeGLCalls("glBufferSubData"), 1);
            }
            pool.Release(again);
            // Out of the free list for the next case.
            for (int32_t frame = 0; frame < 60; ++frame)
                pool.AdvanceFrame();
        }
}

// Binding an index buffer changes the device's draw state; other buffer binds do not.
TEST_F(GfxDeviceGLESStateTest, BindingAnIndexBufferMarksTheDrawStateChanged)
{
    GLApi& api = m_Device.GetApi();
    m_Device.ClearStateChanged();
    api.BindBuffer(kGLBufferArray, 7);
    EXPECT_FALSE(m_Device.IsStateChanged());
    api.BindElementArrayBuffer(7);
    EXPECT_TRUE(m_Device.IsStateChanged());
    EXPECT_EQ(api.GetBoundBuffer(kGLBufferElementArray), 7u);
    api.BindElementArrayBuffer(0);
}

// A device buffer's first storage: compute kinds (a vertex buffer the skinning kernel reads among them)
// take pooled kind 9 with zeros at once, copy-mode buffers take storage of their own size (not the pooled
// minimum the new buffer was raised to), the others none until written. Where the driver has no compute a
// compute kind gets no pooled buffer at all.
TEST_F(GfxDeviceGLESStateTest, ABuffersFirstStorageFollowsItsKind)
{
    struct Case
    {
        GfxBufferDesc desc;
        bool compute;
        bool pooled;
        bool allocated;
        uint64_t size;
        int32_t kind;
    };
    const Case cases[] = {
        {{32, kGfxBufferCompute, 0, 4}, true, true, true, 32, 9},
        {{32, kGfxBufferCompute, 0, 4}, false, false, false, 0, 0},
        {{32, kGfxBufferVertexSkinnable, 1, 16}, true, true, true, 32, 9},
        {{32, kGfxBufferVertexSkinnable, 1, 16}, false, false, false, 0, 0},
        {{16, kGfxBufferVertex, 3, 16}, false, true, true, 16, 3},
        {{16, kGfxBufferVertex, 1, 16}, false, true, false, 64, 1},
        {{16, kGfxBufferIndex, 2, 0}, false, true, false, 64, 6},
        {{16, 0, 2, 0}, false, true, false, 64, 0},
    };
    const uint32_t features = GetGraphicsCaps().shaderFeatureBits;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "target " << c.desc.target << " mode " << c.desc.usage << " compute " << c.compute);
        GetGraphicsCaps().shaderFeatureBits = c.compute ? features | kShaderFeatureCompute : features & ~uint32_t(kShaderFeatureCompute);
        GfxBuffer* buffer = m_Device.CreateBuffer(c.desc, nullptr, 0);
        const DataBufferGLES* data = static_cast<BufferGLES*>(buffer)->GetDataBuffer();
        EXPECT_EQ(data != nullptr, c.pooled);
        if (data)
        {
            EXPECT_EQ(data->allocated, c.allocated);
            EXPECT_EQ(data->size, c.size);
            EXPECT_EQ(data->usage, c.kind);
        }
        m_Device.DeleteBuffer(buffer);
    }
    GetGraphicsCaps().shaderFeatureBits = features;
}

// A static buffer written through the CPU copy keeps no copy afterwards: the next write starts from a
// fresh one. Other modes keep theirs.
TEST_F(GfxDeviceGLESStateTest, StaticBuffersDropTheirCPUCopyAfterAWrite)
{
    // Where GL maps ranges a static buffer takes no write at all.
    GetGraphicsCaps().gles.hasMapBufferRange = 0;
    for (int32_t mode : {0, 3})
    {
        GfxBuffer* buffer = m_Device.CreateBuffer({64, kGfxBufferVertex, mode, 16}, nullptr, 0);
        uint8_t* first = static_cast<uint8_t*>(m_Device.BeginBufferWrite(buffer, 0, 64));
        ASSERT_NE(first, nullptr);
        memset(first, 7, 64);
        m_Device.EndBufferWrite(buffer, 64);
        const uint8_t* second = static_cast<const uint8_t*>(m_Device.BeginBufferWrite(buffer, 0, 64));
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second[63], mode == 0 ? 0 : 7) << mode;
        m_Device.EndBufferWrite(buffer, 0);
        m_Device.DeleteBuffer(buffer);
    }
}

// Where GL maps ranges, dynamic and streamed buffers are written through an unsynchronised mapping (the
// dynamic one giving up only the written range, the stream appended in place) and the others take no
// write; without mapped ranges every buffer writes the CPU copy. The written bytes count as an upload.
TEST_F(GfxDeviceGLESStateTest, DynamicBuffersAreWrittenThroughAMapping)
{
    const GLbitfield kStream = GL_MAP_WRITE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT | GL_MAP_UNSYNCHRONIZED_BIT;
    enum Way
    {
        kMapped,
        kCopy,
        kRefused,
    };
    const struct
    {
        int32_t mode;
        bool mapRanges;
        size_t offset, size;
        Way way;
        GLbitfield access;
        GLsizeiptr mappedLength;
    } cases[] = {
        {1, true, 0, 32, kMapped, kStream | GL_MAP_INVALIDATE_RANGE_BIT, 32},
        {1, true, 64, 0, kMapped, kStream | GL_MAP_INVALIDATE_RANGE_BIT, 192}, // size 0: to the end
        {2, true, 0, 32, kMapped, kStream, 32},
        {2, true, 64, 32, kMapped, kStream, 32},
        {0, true, 0, 32, kRefused, 0, 0},
        {3, true, 0, 32, kRefused, 0, 0},
        {0, false, 0, 32, kCopy, 0, 0},
        {1, false, 0, 32, kCopy, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.mapRanges ? " mapping" : " copy") << " at " << c.offset << " size " << c.size);
        GetGraphicsCaps().gles.hasMapBufferRange = c.mapRanges;
        GetFakeGL().mapAccess.clear();
        GetFakeGL().flushes.clear();
        GfxBuffer* buffer = m_Device.CreateBuffer({256, kGfxBufferVertex, c.mode, 16}, nullptr, 0);
        ClearFakeGLCalls();
        m_Device.ResetFrameStats();
        uint8_t* target = static_cast<uint8_t*>(m_Device.BeginBufferWrite(buffer, c.offset, c.size));
        if (c.way == kRefused)
        {
            EXPECT_EQ(target, nullptr);
            m_Device.EndBufferWrite(buffer, 24);
            EXPECT_EQ(FakeGLCalls("glBufferData") + FakeGLCalls("glBufferSubData") + FakeGLCalls("glMapBufferRange"), 0);
            EXPECT_EQ(m_Device.GetFrameStats().vertexUploads, 0u);
            m_Device.DeleteBuffer(buffer);
            continue;
        }
        ASSERT_NE(target, nullptr);
        memset(target, 5, 24);
        m_Device.EndBufferWrite(buffer, 24);
        if (c.way == kMapped)
        {
            ASSERT_EQ(GetFakeGL().mapAccess.size(), 1u);
            EXPECT_EQ(GetFakeGL().mapAccess[0], c.access);
            EXPECT_EQ(GetFakeGL().mapped.size(), static_cast<size_t>(c.mappedLength)) << "the mapped range";
            ASSERT_EQ(GetFakeGL().flushes.size(), 1u);
            EXPECT_EQ(GetFakeGL().flushes[0], std::make_pair(GLintptr(0), GLsizeiptr(24))) << "from the start of the mapping";
            EXPECT_EQ(FakeGLCalls("glUnmapBuffer"), 1);
            EXPECT_EQ(FakeGLCalls("glBufferSubData"), 0);
        }
        else
        {
            EXPECT_EQ(FakeGLCalls("glMapBufferRange"), 0);
            EXPECT_GE(FakeGLCalls("glBufferData") + FakeGLCalls("glBufferSubData"), 1) << "sent from the CPU copy";
        }
        EXPECT_EQ(m_Device.GetFrameStats().vertexUploads, 1u);
        EXPECT_EQ(m_Device.GetFrameStats().vertexUploadBytes, 24u);
        m_Device.DeleteBuffer(buffer);
    }
}

// A dynamic buffer the GPU may still read is exchanged before the unsynchronised mapping.
TEST_F(GfxDeviceGLESStateTest, MappedWritesNeverTouchABufferInFlight)
{
    GetGraphicsCaps().gles.hasFenceSync = 0;
    GfxBuffer* buffer = m_Device.CreateBuffer({256, kGfxBufferVertex, 1, 16}, nullptr, 0);
    BufferGLES* gles = static_cast<BufferGLES*>(buffer);
    DataBufferGLES* first = gles->GetDataBuffer();
    gles->MarkUsed();
    ASSERT_NE(m_Device.BeginBufferWrite(buffer, 0, 256), nullptr);
    m_Device.EndBufferWrite(buffer, 256);
    EXPECT_NE(gles->GetDataBuffer(), first);
    EXPECT_EQ(m_Device.GetBufferPool().GetInFlightCount(), 1u);
    EXPECT_EQ(gles->GetDataBuffer()->writeFrame, m_Device.GetBufferPool().GetCurrentFrame());
    m_Device.DeleteBuffer(buffer);
}

// On llvmpipe the frame's fence says when the GPU is done.
TEST(GfxDeviceGLESBufferTest, FencesReleaseBuffersOnMesa)
{
    std::string reason;
    std::shared_ptr<host::EAGLContext> context = MakeMesaContext(host::kEAGLRenderingAPIOpenGLES3, &reason);
    if (!context)
        GTEST_SKIP() << "no OpenGL ES context here: " << reason;
    ResetGraphicsCaps();
    {
        GfxDeviceGLES device(11);
        ASSERT_TRUE(InitQuietly(device));
        std::vector<uint8_t> bytes(1024, 3);
        GfxBuffer* buffer = device.CreateBuffer({1024, kGfxBufferIndex, 0, 2}, bytes.data(), 0);
        BufferGLES* gles = static_cast<BufferGLES*>(buffer);
        DataBufferGLES* first = gles->GetDataBuffer();
        EXPECT_NE(first->name, 0u);
        gles->MarkUsed();
        device.UpdateBuffer(buffer, bytes.data(), 0);
        EXPECT_NE(gles->GetDataBuffer(), first);
        device.GetApi().gl.glFinish();
        device.EndFrame(); // sets the fence of the frame that used the first buffer
        device.GetApi().gl.glFinish();
        device.EndFrame(); // finds it signalled
        EXPECT_EQ(device.GetBufferPool().GetInFlightCount(), 0u);
        device.DeleteBuffer(buffer);
    }
    host::EAGLContext::SetCurrentContext(nullptr);
}
} // namespace

// The answers only the back end knows come from its caps; a flush reaches GL.
TEST_F(GfxDeviceGLESStateTest, BackEndAnswersFlushAndWireframe)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    EXPECT_EQ(m_Device.GetBackendCapsValue(), kGLES30);
    caps.gles.defaultRenderTextureFormat = 4;
    EXPECT_EQ(m_Device.GetDefaultRenderTextureFormat(), 4);
    const struct
    {
        int32_t halfRGBACaps;
        int32_t hdrFormat;
    } cases[] = {{8, 2}, {2, 4}, {0, 4}};
    for (const auto& c : cases)
    {
        caps.formatCaps[48] = c.halfRGBACaps;
        EXPECT_EQ(m_Device.GetDefaultHDRRenderTextureFormat(), c.hdrFormat) << c.halfRGBACaps;
    }

    m_Device.FlushGPU();
    EXPECT_EQ(FakeGLCalls("glFlush"), 1);

    // Wireframe requests are dropped, even where GL could draw lines.
    caps.gles.hasPolygonMode = 1;
    m_Device.SetWireframe(true);
    EXPECT_FALSE(m_Device.GetWireframe());
    EXPECT_EQ(FakeGLCalls("glPolygonMode"), 0);
}

// Render targets are accepted up to the renderbuffer size the driver reports (16384 here), each side alone.
TEST_F(GfxDeviceGLESStateTest, RenderTargetSizesFollowTheDriversLimit)
{
    ASSERT_EQ(GetGraphicsCaps().maxRenderbufferSize, 16384);
    const struct
    {
        int32_t width, height;
        bool supported;
    } cases[] = {{8192, 8192, true}, {16384, 16384, true}, {16385, 16, false}, {16, 16385, false}};
    for (const auto& c : cases)
        EXPECT_EQ(m_Device.IsRenderTargetSizeSupported(c.width, c.height), c.supported) << c.width << "x" << c.height;
}

// Both frame boundaries tell the device base that GL state must be sent again.
TEST_F(GfxDeviceGLESStateTest, FrameBoundariesMarkTheStateChanged)
{
    const std::pair<const char*, void (GfxDeviceGLES::*)()> bounds[] = {{"begin", &GfxDeviceGLES::BeginFrame}, {"end", &GfxDeviceGLES::EndFrame}};
    for (const auto& [name, bound] : bounds)
    {
        m_Device.ClearStateChanged();
        (m_Device.*bound)();
        EXPECT_TRUE(m_Device.IsStateChanged()) << name;
    }
}

// A frame starts without last frame's back-buffer contents: its first draw does not load them.
TEST_F(GfxDeviceGLESStateTest, AFrameStartsWithTheBackBufferContentsNotNeeded)
{
    FramebufferManagerGLES& framebuffers = m_Device.GetFramebuffers();
    m_Device.BeginFrame();
    EXPECT_EQ(framebuffers.GetDefaultColor()->loadAction, 2);
    EXPECT_EQ(framebuffers.GetDefaultDepth()->loadAction, 2);
    EXPECT_EQ(framebuffers.GetDefaultSetup().colorLoadAction[0], 2);
    EXPECT_EQ(framebuffers.GetDefaultSetup().depthLoadAction, 2);
    m_Device.EndFrame();
}

// Two small meshes merged into one chunk reach GL with the front face each would be drawn with alone:
// mirrored worlds turn it counter-clockwise, or their world-space triangles would be culled as back faces.
TEST_F(GfxDeviceGLESStateTest, AMergedBatchOfMirroredMeshesDrawsWithTheirFrontFace)
{
    static GLenum s_FrontFace = 0;
    static std::vector<GLenum> s_DrawnFaces;
    auto& gl = m_Device.GetApi().gl;
    gl.glFrontFace = [](GLenum mode) { s_FrontFace = mode; };
    gl.glDrawElements = [](GLenum, GLsizei, GLenum, const void*) { s_DrawnFaces.push_back(s_FrontFace); };
    gl.glDrawElementsBaseVertex = [](GLenum, GLsizei, GLenum, const void*, GLint) { s_DrawnFaces.push_back(s_FrontFace); };
    const float positions[9] = {0, 0, 0, 0, 1, 0, 1, 0, 0};
    const uint16_t triangle[3] = {0, 1, 2};
    MeshBatchNode node = {};
    node.mesh = reinterpret_cast<SharedMeshData*>(uintptr_t(1)); // held and dropped, never read
    node.subMesh = StaticBatchSubMesh{kPrimitiveTriangles, 0, 3, 0, 3, 0, 0};
    node.indices = triangle;
    node.vertices.layout = gfxdevicetest::BatchVertices(positions, 12, 3);
    node.vertices.formats[0] = 0;
    node.vertices.dimensions[0] = 3;
    node.vertices.stride = 12;
    node.vertices.channelMask = 1;
    node.vertices.batchable = true;
    const MeshBatchCallbacks callbacks = {nullptr, [](void*, const MeshBatchNode&, uint32_t, MeshBatchStreams&) { return true; },
        [](void*, const MeshBatchNode&) { ADD_FAILURE() << "merged, not drawn alone"; }};
    for (const bool mirrored : {true, false})
    {
        node.world = Matrix4x4f::identity;
        node.world[0] = mirrored ? -1.0f : 1.0f;
        node.transformType = node.transformFlags = mirrored ? 4 : 0;
        const MeshBatchNode nodes[2] = {node, node};
        // Whatever the draw before left, issued to GL.
        m_Device.SetMirroredWorld(mirrored);
        m_Device.SetMirroredWorld(!mirrored);
        s_DrawnFaces.clear();
        DrawMeshBatch(m_Device, nodes, 2, 0x1u, true, nullptr, callbacks);
        EXPECT_EQ(s_DrawnFaces, std::vector<GLenum>{static_cast<GLenum>(mirrored ? GL_CCW : GL_CW)}) << "mirrored " << mirrored;
    }
    m_Device.DeleteDynamicVBO();
}

// With packed chunks, chunks share streaming buffers of at least 1 MiB (vertices) and 64 KiB (indices);
// otherwise, whether or not buffers map, each chunk has a dynamic buffer of its own size.
TEST_F(GfxDeviceGLESStateTest, TheDynamicVertexBufferPacksChunksOnlyWhenAsked)
{
    const struct
    {
        uint8_t packs, mapRanges;
        int32_t usage;
        uint32_t vertexBytes, indexBytes;
    } cases[] = {{1, 1, 2, 1024u * 1024u, 64u * 1024u}, {0, 1, 1, 36u, 6u}, {0, 0, 1, 36u, 6u}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "packed " << int(c.packs) << " mapped ranges " << int(c.mapRanges));
        GetGraphicsCaps().packsDynamicBufferChunks = c.packs;
        GetGraphicsCaps().gles.hasMapBufferRange = c.mapRanges;
        m_Device.DeleteDynamicVBO();
        GenericDynamicVBO* vbo = dynamic_cast<GenericDynamicVBO*>(m_Device.GetDynamicVBO());
        ASSERT_NE(vbo, nullptr);
        DynamicVBOChunkHandle handle;
        ASSERT_TRUE(vbo->GetChunk(12, 3, 3, 0, &handle));
        const DynamicVBOChunkRecord* record = vbo->GetChunkRecord(handle);
        ASSERT_NE(record, nullptr);
        ASSERT_NE(record->vertexBuffer, nullptr);
        ASSERT_NE(record->indexBuffer, nullptr);
        EXPECT_EQ(record->vertexBuffer->GetDesc().usage, c.usage);
        EXPECT_EQ(record->vertexBuffer->GetBufferSize(), c.vertexBytes);
        EXPECT_EQ(record->indexBuffer->GetBufferSize(), c.indexBytes);
        vbo->ReleaseChunk(handle, 3, 3);
    }
    GetGraphicsCaps().packsDynamicBufferChunks = 0;
    m_Device.DeleteDynamicVBO();
}

// A texture registered from outside answers its own GL name, with the dimension's target, until it is
// unregistered, which deletes nothing.
TEST_F(GfxDeviceGLESStateTest, NativeTexturesAnswerTheirOwnName)
{
    const TextureID outside = 901;
    EXPECT_EQ(m_Device.GetNativeTexturePointer(outside), 0);
    m_Device.RegisterNativeTexture(outside, 77, 4);
    EXPECT_EQ(m_Device.GetNativeTexturePointer(outside), 77);
    ASSERT_NE(m_Device.GetTextures().Find(outside), nullptr);
    EXPECT_EQ(m_Device.GetTextures().Find(outside)->target, static_cast<GLenum>(GL_TEXTURE_CUBE_MAP));
    m_Device.UnregisterNativeTexture(outside);
    EXPECT_EQ(m_Device.GetNativeTexturePointer(outside), 0);
    EXPECT_EQ(FakeGLCalls("glDeleteTextures"), 0);
}

// A native texture's owner deletes its name behind the device; the name made again for the next frame's
// texture is bound afresh on the unit that showed the old one, and the active unit is kept.
TEST_F(GfxDeviceGLESStateTest, ANativeNameMadeAgainAfterUnregisteringIsBoundAgain)
{
    m_Device.RegisterNativeTexture(901, 77, 2);
    const GfxTextureParam first = {3, 0, 901};
    m_Device.SetTextures(0, 1, &first);
    m_Device.GetApi().ActiveTextureUnit(1);
    m_Device.UnregisterNativeTexture(901);
    EXPECT_EQ(m_Device.GetApi().GetBoundTexture(3), 0u);
    EXPECT_EQ(m_Device.GetApi().GetActiveUnit(), 1);
    m_Device.RegisterNativeTexture(902, 77, 2);
    const int32_t binds = FakeGLCalls("glBindTexture");
    const GfxTextureParam next = {3, 0, 902};
    m_Device.SetTextures(0, 1, &next);
    EXPECT_EQ(FakeGLCalls("glBindTexture"), binds + 1);
    EXPECT_EQ(m_Device.GetApi().GetBoundTexture(3), 77u);
    m_Device.UnregisterNativeTexture(902);
}

namespace
{
// A driver on which a name keeps the target of its first bind and binding it to another is an error.
std::map<GLuint, GLenum> s_MadeAs;
GLenum s_PendingError = GL_NO_ERROR;
void BindTextureStrictly(GLenum target, GLuint name)
{
    if (name == 0)
        return;
    const auto made = s_MadeAs.emplace(name, target).first;
    if (made->second != target)
        s_PendingError = GL_INVALID_OPERATION;
}
GLenum TakeStrictError()
{
    const GLenum error = s_PendingError;
    s_PendingError = GL_NO_ERROR;
    return error;
}
} // namespace

// A native texture registered for a dimension with more than one possible target gets the one its name was
// made with, found by the probe.
TEST_F(GfxDeviceGLESStateTest, ANativeTextureGetsTheTargetItsNameWasMadeWith)
{
    s_MadeAs.clear();
    s_PendingError = GL_NO_ERROR;
    GLApi& api = m_Device.GetApi();
    api.gl.glBindTexture = &BindTextureStrictly;
    api.gl.glGetError = &TakeStrictError;
    GLTextureTargetProbe& probe = api.TextureTargetProbe(2);
    probe.extraTargets[0] = GL_TEXTURE_2D_MULTISAMPLE;
    probe.extraTargetCount = 1;
    s_MadeAs[801] = GL_TEXTURE_2D_MULTISAMPLE;
    s_MadeAs[802] = GL_TEXTURE_2D;

    m_Device.RegisterNativeTexture(905, 801, 2);
    m_Device.RegisterNativeTexture(906, 802, 2);
    ASSERT_NE(m_Device.GetTextures().Find(905), nullptr);
    EXPECT_EQ(m_Device.GetTextures().Find(905)->target, static_cast<GLenum>(GL_TEXTURE_2D_MULTISAMPLE));
    EXPECT_EQ(m_Device.GetTextures().Find(906)->target, static_cast<GLenum>(GL_TEXTURE_2D));
    EXPECT_EQ(probe.method, kGLTargetMethodBindError);
    m_Device.UnregisterNativeTexture(905);
    m_Device.UnregisterNativeTexture(906);
}

namespace
{
std::vector<std::pair<GLint, GLsizei>> s_CopiedLayers; // (destination z, depth)
void RecordLayerCopy(GLuint, GLenum, GLint, GLint, GLint, GLint, GLuint, GLenum, GLint, GLint, GLint, GLint z, GLsizei, GLsizei, GLsizei depth)
{
    s_CopiedLayers.emplace_back(z, depth);
}
} // namespace

// A whole 2D array is copied one slice at a time.
TEST_F(GfxDeviceGLESStateTest, CopyingAnArrayCopiesEachSlice)
{
    GetGraphicsCaps().copyTextureMask = 31;
    m_Device.GetApi().gl.glCopyImageSubData = &RecordLayerCopy;
    s_CopiedLayers.clear();
    const uint8_t texels[3 * 4] = {};
    m_Device.UploadTexture2DArray(907, texels, sizeof(texels), 1, 1, 3, kTexFormatRGBA32, 1, 0);
    m_Device.UploadTexture2DArray(908, texels, sizeof(texels), 1, 1, 3, kTexFormatRGBA32, 1, 0);
    m_Device.CopyTexture(907, 908);
    const std::vector<std::pair<GLint, GLsizei>> expected = {{0, 1}, {1, 1}, {2, 1}};
    EXPECT_EQ(s_CopiedLayers, expected);
    GetGraphicsCaps().copyTextureMask = 0;
    m_Device.DeleteTexture(907);
    m_Device.DeleteTexture(908);
}

// A record without a GL texture of its own (registered as name 0) gets one at its first upload, so the
// image never lands in GL's default texture.
TEST_F(GfxDeviceGLESStateTest, AnUploadIntoARecordWithoutANameMakesOne)
{
    const TextureID id = 902;
    m_Device.RegisterNativeTexture(id, 0, 2);
    ASSERT_NE(m_Device.GetTextures().Find(id), nullptr);
    const int32_t generated = FakeGLCalls("glGenTextures");
    const std::vector<uint8_t> image(2 * 2 * 4, 7);
    m_Device.UploadTexture2D(id, 2, image.data(), static_cast<int32_t>(image.size()), 2, 2, kTexFormatRGBA32, 1, 0, 0);
    EXPECT_EQ(FakeGLCalls("glGenTextures"), generated + 1);
    EXPECT_NE(m_Device.GetNativeTexturePointer(id), 0);
    EXPECT_EQ(m_Device.GetTextures().Find(id)->width, 2);
    m_Device.DeleteTexture(id);
}

namespace
{
GLApi* s_RegionApi = nullptr;
std::vector<GLuint> s_RegionTargets;
void RecordRegionTexture(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*)
{
    s_RegionTargets.push_back(s_RegionApi->GetBoundTexture(std::max(s_RegionApi->GetActiveUnit(), 0)));
}
} // namespace

// A region uploaded into a record without a GL texture (registered as name 0, here as a cube) lands in a
// fresh 2D texture of its own, never in GL's default one.
TEST_F(GfxDeviceGLESStateTest, ARegionUploadIntoARecordWithoutANameMakesA2DTexture)
{
    const TextureID id = 904;
    m_Device.RegisterNativeTexture(id, 0, 4);
    s_RegionApi = &m_Device.GetApi();
    s_RegionTargets.clear();
    m_Device.GetApi().gl.glTexSubImage2D = &RecordRegionTexture;
    const int32_t generated = FakeGLCalls("glGenTextures");
    const uint8_t texel[4] = {1, 2, 3, 4};
    m_Device.UploadTextureSubData2D(id, texel, 4, 0, 0, 0, 1, 1, kTexFormatRGBA32);
    EXPECT_EQ(FakeGLCalls("glGenTextures"), generated + 1);
    const TextureGLES* record = m_Device.GetTextures().Find(id);
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->name, 0u);
    EXPECT_EQ(record->target, static_cast<GLenum>(GL_TEXTURE_2D));
    EXPECT_EQ(s_RegionTargets, std::vector<GLuint>{record->name});
    m_Device.DeleteTexture(id);
}

namespace
{
GfxDeviceGLES* s_DeletingDevice = nullptr;
TextureID s_DeletedId = 0;
std::vector<bool> s_RecordMappedAtDelete;
void RecordMappedAtDelete(GLsizei, const GLuint*)
{
    s_RecordMappedAtDelete.push_back(s_DeletingDevice->GetTextures().Find(s_DeletedId) != nullptr);
}
} // namespace

// Deleting a texture clears the cached unit that holds it and takes the record out of the shared map
// before GL forgets the name, so another thread never reads a record whose texture is gone.
TEST_F(GfxDeviceGLESStateTest, DeletingATextureLeavesNoRecordOrUnitHoldingIt)
{
    const TextureID id = 903;
    const uint8_t texel[4] = {};
    m_Device.UploadTexture2D(id, 2, texel, 4, 1, 1, kTexFormatRGBA32, 1, 0, 0);
    const GLuint name = m_Device.GetTextures().Find(id)->name;
    const GfxTextureParam binding = {3, -1, id};
    m_Device.SetTextures(kShaderFragment, 1, &binding);
    ASSERT_EQ(m_Device.GetApi().GetBoundTexture(3), name);
    s_DeletingDevice = &m_Device;
    s_DeletedId = id;
    s_RecordMappedAtDelete.clear();
    m_Device.GetApi().gl.glDeleteTextures = &RecordMappedAtDelete;
    m_Device.DeleteTexture(id);
    EXPECT_EQ(s_RecordMappedAtDelete, std::vector<bool>{false});
    EXPECT_EQ(m_Device.GetApi().GetBoundTexture(3), 0u);
    EXPECT_EQ(m_Device.GetNativeTexturePointer(id), 0);
}
