#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Host/GL/GL.h"
#include "Host/Platform/Device.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/EngineSystemFacts.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GlslProgramGLES.h"
#include "Runtime/Platform/Services/GLESPlatform.h"
#include "Runtime/Platform/Services/GfxDeviceGLES.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Platform/Services/Tests/GfxDeviceTestSupport.h"

namespace
{
std::shared_ptr<host::EAGLContext> s_Context;
const GfxDeviceFrameStats* s_PresentedStats = nullptr;
double s_Now = 0.0;

class GfxDeviceFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string reason;
        if (!host::EAGLContext::Available(&reason))
            GTEST_SKIP() << "EGL is not available here: " << reason;
        ExecuteRuntimeInitializations();
        s_Context = host::EAGLContext::Create(host::kEAGLRenderingAPIOpenGLES3);
        ASSERT_TRUE(s_Context && host::EAGLContext::SetCurrentContext(s_Context));
        ShellCallbacks& shell = GetShellCallbacks();
        shell.selectedRenderingAPI = [] { return static_cast<int32_t>(apiOpenGLES3); };
        // The shell's main display: its context made current again on demand.
        shell.initMainDisplayRendering = [] { host::EAGLContext::SetCurrentContext(s_Context); };
        shell.presentFrame = [](const void* stats) { s_PresentedStats = static_cast<const GfxDeviceFrameStats*>(stats); };
        const RenderSurfaceDesc desc = {64, 32, 1, 1, 0};
        m_MainColor = CreatePlaceholderRenderBuffer(nullptr, true, desc);
        m_MainDepth = CreatePlaceholderRenderBuffer(nullptr, false, desc);
        // A render target over a GL renderbuffer of the shell's.
        glGenRenderbuffers(1, &m_OtherRenderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, m_OtherRenderbuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 64, 32);
        m_Other = CreateRenderBufferGLES(nullptr, true, 0, m_OtherRenderbuffer, GL_RGBA8, desc);
        ASSERT_TRUE(CreateDevice());
        GfxDeviceSetBackBuffer(m_MainColor, m_MainDepth);
        m_Device = GetGfxDevicePtr();
        ASSERT_NE(m_Device, nullptr);
    }
    void TearDown() override
    {
        DestroyGfxDevice();
        for (RenderSurfaceBase* s : {m_MainColor, m_MainDepth, m_Other})
            DestroyRenderBuffer(s);
        glDeleteRenderbuffers(1, &m_OtherRenderbuffer);
        host::EAGLContext::SetCurrentContext(nullptr);
        s_Context.reset();
        GetShellCallbacks() = ShellCallbacks();
        ResetEngineEntryPointState();
        SetTimeSinceStartupSource(nullptr);
        s_PresentedStats = nullptr;
    }
    GfxDevice* m_Device = nullptr;
    RenderSurfaceBase* m_MainColor = nullptr;
    RenderSurfaceBase* m_MainDepth = nullptr;
    RenderSurfaceBase* m_Other = nullptr;
    GLuint m_OtherRenderbuffer = 0;
};

TEST_F(GfxDeviceFrameTest, TargetsBindThroughTheInterfaceAndDestroyedSurfacesAreForgotten)
{
    EXPECT_EQ(m_Device->GetRenderer(), 11);
    m_Device->BeginFrame();
    EXPECT_TRUE(m_Device->IsInsideFrame());
    RenderTargetSetup setup = {};
    setup.color[0] = m_Other;
    setup.colorCount = 1;
    setup.cubemapFace = -1;
    m_Device->SetRenderTargets(setup);
    EXPECT_EQ(GfxDeviceActiveColor(), m_Other);
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0), m_Other);
    m_Device->SetBackBufferActive();
    EXPECT_EQ(GfxDeviceActiveColor(), nullptr);
    // The device's back buffer describes the shell's main pair.
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0), m_Device->GetBackBufferColorSurface());
    EXPECT_EQ(m_Device->GetCurrentTargetWidth(), 64);

    m_Device->SetRenderTargets(setup);
    {
        LogCapture log;
        DestroyRenderBuffer(m_Other);
        EXPECT_TRUE(log.Has("RenderTexture warning: Destroying active render texture. Switching to main context."));
    }
    m_Other = nullptr;
    EXPECT_EQ(GfxDeviceActiveColor(), nullptr);
    m_Device->Clear(kGfxClearAll, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
    EXPECT_EQ(GfxDeviceGetFrameStats().clears, 1u);
    m_Device->EndFrame();
    EXPECT_FALSE(m_Device->IsInsideFrame());
}

TEST_F(GfxDeviceFrameTest, FrameStatsSpanOnePresentAndReachTheShell)
{
    SetTimeSinceStartupSource([](void*) { return s_Now; });
    s_Now = 1.0;
    m_Device->BeginFrame();
    m_Device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    const uint64_t passes = m_Device->GetFrameStats().setPassCalls;
    m_Device->RecordSetPass();
    m_Device->RecordSetPass();
    m_Device->EndFrame();
    m_Device->PresentFrameForEye(-1);
    ASSERT_EQ(s_PresentedStats, &GfxDeviceGetFrameStats());
    EXPECT_EQ(s_PresentedStats->clears, 1u);
    EXPECT_EQ(s_PresentedStats->presents, 1u);
    // The device's own statistics of the frame go with the record, as they stood at the present.
    EXPECT_EQ(s_PresentedStats->device.setPassCalls, passes + 2);
    m_Device->RecordSetPass();
    EXPECT_EQ(s_PresentedStats->device.setPassCalls, passes + 2);
    // No timer was started: no frame time.
    EXPECT_EQ(s_PresentedStats->frameTime, 0.0);

    m_Device->ResetFrameStats();
    EXPECT_EQ(GfxDeviceGetFrameStats().clears, 0u);
    m_Device->BeginFrameStats();
    s_Now = 1.25;
    GfxDeviceRequestFlush();
    m_Device->EndFrame();
    m_Device->EndFrame();
    m_Device->PresentFrameForEye(-1);
    EXPECT_EQ(GfxDeviceGetFrameStats().presents, 1u);
    EXPECT_EQ(GfxDeviceGetFrameStats().flushes, 1u);
    EXPECT_DOUBLE_EQ(GfxDeviceGetFrameStats().frameTime, 0.25);

    // The loop's per-frame reset keeps the timer running, from the reset on.
    s_Now = 1.5;
    m_Device->ResetFrameStats();
    s_Now = 1.6;
    m_Device->PresentFrameForEye(-1);
    EXPECT_EQ(GfxDeviceGetFrameStats().presents, 1u);
    EXPECT_NEAR(GfxDeviceGetFrameStats().frameTime, 0.1, 1e-9);
}

int s_RenderingSetUps = 0;

// The device stays valid without a current context (a frame would otherwise drop every GPU resource the
// context still holds); recovery, when asked for, takes the main display's context again and never sets the
// display's rendering up, so without a display context it fails.
TEST_F(GfxDeviceFrameTest, ADeviceWithoutACurrentContextStaysValidAndRecoveryTakesTheShellsContext)
{
    ShellCallbacks& shell = GetShellCallbacks();
    s_RenderingSetUps = 0;
    shell.initMainDisplayRendering = [] {
        ++s_RenderingSetUps;
        host::EAGLContext::SetCurrentContext(s_Context);
    };
    shell.mainDisplayContext = [] { return s_Context; };
    EXPECT_TRUE(m_Device->IsValidState());
    host::EAGLContext::SetCurrentContext(nullptr);
    EXPECT_TRUE(m_Device->IsValidState());
    EXPECT_TRUE(m_Device->HandleInvalidState());
    EXPECT_EQ(GLESPlatformCurrentContext(), s_Context);

    host::EAGLContext::SetCurrentContext(nullptr);
    shell.mainDisplayContext = nullptr;
    EXPECT_TRUE(m_Device->IsValidState());
    EXPECT_FALSE(m_Device->HandleInvalidState());
    EXPECT_TRUE(GLESPlatformAcquireContext());
    EXPECT_EQ(GLESPlatformCurrentContext(), nullptr);
    EXPECT_EQ(s_RenderingSetUps, 0);
    host::EAGLContext::SetCurrentContext(s_Context);
}

// The device the shell makes changes threads with the main display's context: giving up its thread leaves
// no context current, taking a thread makes the display's context current there.
TEST_F(GfxDeviceFrameTest, ThreadOwnershipMovesTheMainDisplaysContext)
{
    GetShellCallbacks().mainDisplayContext = [] { return s_Context; };
    GfxDevice& real = GetRenderThreadGfxDevice();
    real.ReleaseThreadOwnership();
    EXPECT_EQ(host::EAGLContext::CurrentContext(), nullptr);
    real.AcquireThreadOwnership();
    EXPECT_EQ(host::EAGLContext::CurrentContext(), s_Context);
}

// The OpenGL ES factory makes the device for both ES kinds and for the desktop core kind, each keeping its
// kind; Metal and the null renderer are not its to make.
TEST_F(GfxDeviceFrameTest, FactoryMakesTheDeviceForEveryOpenGLKind)
{
    DestroyGfxDevice();
    for (int32_t renderer : {8, 11, 17})
    {
        GfxDevice* real = CreateRealGfxDevice(renderer);
        ASSERT_NE(real, nullptr) << renderer;
        EXPECT_EQ(real->GetRenderer(), renderer);
        SetGfxDevice(real);
        DestroyGfxDevice();
    }
    for (int32_t renderer : {4, 16, 12})
        EXPECT_EQ(CreateRealGfxDevice(renderer), nullptr) << renderer;
    ASSERT_TRUE(CreateDevice());
    GfxDeviceSetBackBuffer(m_MainColor, m_MainDepth);
    m_Device = GetGfxDevicePtr();
}

// The device's video memory is the device's figure (a quarter of its memory rounded up to a power of two),
// not the machine's the tests run on.
TEST_F(GfxDeviceFrameTest, VideoMemoryIsTheDevicesGraphicsMemory)
{
    const host::DeviceProfile saved = host::Device::Current().Profile();
    host::DeviceProfile small = saved;
    small.physicalMemory = 2970ull << 20;
    host::Device::Current().SetProfile(small);
    ResetEngineSystemFacts();
    DestroyGfxDevice();
    const bool created = CreateDevice();
    const float videoMemory = GetGraphicsCaps().videoMemoryMB;
    host::Device::Current().SetProfile(saved);
    ResetEngineSystemFacts();
    ASSERT_TRUE(created);
    m_Device = GetGfxDevicePtr();
    GfxDeviceSetBackBuffer(m_MainColor, m_MainDepth);
    EXPECT_EQ(videoMemory, 1024.0f);
}

// The glue keeps the shell's selection context as the main one, brings the main display's context back
// after a release, never reports a lost device, and keeps one blit program until it is released.
TEST_F(GfxDeviceFrameTest, ContextGlueUsesTheShellsContextsAndOneBlitProgram)
{
    ShellCallbacks& shell = GetShellCallbacks();
    EXPECT_EQ(GLESPlatformMainContext(), nullptr);
    shell.selectionContext = [] { return s_Context; };
    shell.mainDisplayContext = [] { return s_Context; };
    shell.initMainDisplayRendering = nullptr;
    EXPECT_TRUE(GLESPlatformInit());
    EXPECT_EQ(GLESPlatformMainContext(), s_Context);
    EXPECT_EQ(GLESPlatformCurrentContext(), s_Context);

    GLESPlatformReleaseContext();
    EXPECT_EQ(GLESPlatformCurrentContext(), nullptr);
    EXPECT_TRUE(GLESPlatformAcquireContext());
    EXPECT_EQ(GLESPlatformCurrentContext(), s_Context);
    bool lost = true;
    EXPECT_TRUE(GLESPlatformDeviceLost(&lost));
    EXPECT_FALSE(lost);

    // The device's own table.
    GLApi* api = GetCurrentGLApi();
    ASSERT_NE(api, nullptr);
    GfxDeviceGLES& gles = static_cast<GfxDeviceGLES&>(*m_Device);
    BlitProgramGLES* blit = GLESBlitProgram(gles);
    ASSERT_NE(blit, nullptr);
    EXPECT_NE(blit->GetProgram(), 0u);
    EXPECT_EQ(GLESBlitProgram(gles), blit);
    GLESBlitProgramRelease();
    BlitProgramGLES* again = GLESBlitProgram(gles);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->GetProgram(), 0u);
    GLESBlitProgramRelease();

    shell.selectionContext = nullptr;
    EXPECT_FALSE(GLESPlatformInit());
}

int32_t s_ColorSpace = 0;
int32_t TestColorSpace() { return s_ColorSpace; }

// The present blit converts to sRGB exactly when the colour space is linear and the device has sRGB
// surfaces: a linear mid grey of 128 then reads back as 188.
TEST_F(GfxDeviceFrameTest, PresentBlitConvertsLinearColoursWhereSurfacesAreSRGB)
{
    GLApi* api = GetCurrentGLApi();
    ASSERT_NE(api, nullptr);
    const uint8_t grey[4] = {128, 128, 128, 255};
    GLuint texture = 0, target = 0, framebuffer = 0;
    // The frame's last target takes colour writes, so the blit's states are kept as they are.
    m_Device->SetRenderTargets(MakeSingleTargetSetup(m_Other, nullptr));
    api->gl.glGenTextures(1, &texture);
    api->BindTexture(0, texture, GL_TEXTURE_2D);
    api->gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, grey);
    api->gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    api->gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    api->gl.glGenRenderbuffers(1, &target);
    api->gl.glBindRenderbuffer(GL_RENDERBUFFER, target);
    api->gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 1, 1);
    api->gl.glGenFramebuffers(1, &framebuffer);
    api->gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    api->gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target);
    // The shell's blit finds its texture by id.
    GfxDeviceGLES& gles = static_cast<GfxDeviceGLES&>(*m_Device);
    const TextureID id = gles.CreateTextureID();
    TextureGLES record = {};
    record.name = texture;
    record.target = GL_TEXTURE_2D;
    gles.GetTextures().Register(id, record);
    SetActiveColorSpaceQuery(&TestColorSpace);
    const uint8_t keptSRGB = GetGraphicsCaps().hasSRGB;
    struct Case
    {
        int32_t colorSpace;
        uint8_t hasSRGB;
        int expected;
    };
    for (const Case& c : {Case{1, 1, 188}, Case{1, 0, 128}, Case{0, 1, 128}})
    {
        s_ColorSpace = c.colorSpace;
        GetGraphicsCaps().hasSRGB = c.hasSRGB;
        BlitProgramGLES* blit = GLESBlitProgram(gles);
        ASSERT_NE(blit->GetProgram(), 0u);
        api->gl.glViewport(0, 0, 1, 1);
        blit->DrawFull(gles, id);
        uint8_t pixel[4] = {};
        api->gl.glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        EXPECT_NEAR(pixel[0], c.expected, 1) << c.colorSpace << " " << int(c.hasSRGB);
        EXPECT_EQ(pixel[3], 255);
        GLESBlitProgramRelease();
    }
    GetGraphicsCaps().hasSRGB = keptSRGB;
    gles.GetTextures().Forget(id);
    SetActiveColorSpaceQuery(nullptr);
    s_ColorSpace = 0;
    api->gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    api->gl.glDeleteFramebuffers(1, &framebuffer);
    api->gl.glDeleteRenderbuffers(1, &target);
    api->gl.glDeleteTextures(1, &texture);
    m_Device->InvalidateState();
}

TEST_F(GfxDeviceFrameTest, FrameSettingsAreKeptAndUnusableUploadBudgetsGetTheDefaults)
{
    struct Case
    {
        int32_t slice, size, expectSlice, expectSize;
    };
    for (const Case& c : {Case{5, 16, 5, 16}, Case{0, -3, kDefaultAsyncUploadTimeSlice, kDefaultAsyncUploadBufferSize}, Case{1, 0, 1, kDefaultAsyncUploadBufferSize}})
    {
        m_Device->SetAsyncUploadSettings(c.slice, c.size);
        EXPECT_EQ(m_Device->GetAsyncUploadTimeSlice(), c.expectSlice);
        EXPECT_EQ(m_Device->GetAsyncUploadBufferSize(), c.expectSize);
    }
    m_Device->SetInvertProjection(true);
    m_Device->SetStereoTarget(1);
    EXPECT_FALSE(m_Device->GetInvertProjection()) << "render textures share the back buffer's orientation here";
    EXPECT_EQ(GfxDeviceStereoEye(), 1);
}

// Naming a display changes nothing on this device: the back buffer is the main display's, and a rebuilt
// main surface becomes it at once.
TEST_F(GfxDeviceFrameTest, NamingADisplayLeavesTheMainDisplaysBackBuffer)
{
    int screens[2] = {};
    const void* list[] = {&screens[0], &screens[1]};
    EngineUpdateDisplayList(list, 2);
    m_Device->BeginFrame();
    m_Device->SetBackBufferActive();
    const RenderSurfaceBase* active = m_Device->GetActiveRenderColorSurface(0);
    for (int32_t display : {1, 0, 7})
    {
        m_Device->SetActiveDisplay(display);
        EXPECT_EQ(GfxDeviceBackBufferColor(), m_MainColor) << "display " << display;
        EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0), active) << "display " << display;
    }
    m_Device->SetActiveDisplay(1);
    GfxDeviceSetBackBuffer(m_Other, nullptr);
    EXPECT_EQ(GfxDeviceBackBufferColor(), m_Other);
    m_Device->EndFrame();
}

// The shell makes its surfaces before the device exists; the device wraps each by its own rules once it
// does, and again whenever the shell rebuilds one: no more samples than it renders, a storage count.
TEST_F(GfxDeviceFrameTest, ShellSurfacesAreWrappedByTheDevicesSampleLimitWithAStorageCount)
{
    const int32_t most = std::max(GetGraphicsCaps().gles.maxSamples, 1);
    const RenderSurfaceDesc many = {64, 32, 1, most * 4, 1};
    DestroyGfxDevice();
    RenderSurfaceBase* early = CreateRenderBufferGLES(nullptr, true, 0, m_OtherRenderbuffer, GL_RGBA8, many);
    ASSERT_TRUE(CreateDevice());
    m_Device = GetGfxDevicePtr();
    const RenderSurfaceGLES& wrapped = *static_cast<const RenderSurfaceGLES*>(early);
    EXPECT_EQ(wrapped.samples, most);
    ASSERT_NE(wrapped.sharedCount, nullptr);
    EXPECT_EQ(wrapped.sharedCount->load(), 1);

    CreateRenderBufferGLES(early, true, 0, m_OtherRenderbuffer, GL_RGBA8, many);
    EXPECT_EQ(wrapped.samples, most);
    ASSERT_NE(wrapped.sharedCount, nullptr);
    EXPECT_EQ(wrapped.sharedCount->load(), 1);

    RenderSurfaceBase* placeholder = CreatePlaceholderRenderBuffer(nullptr, false, many);
    const RenderSurfaceGLES& empty = *static_cast<const RenderSurfaceGLES*>(placeholder);
    EXPECT_EQ(empty.samples, 1);
    EXPECT_EQ(empty.flags, static_cast<uint32_t>(kSurfaceGLESPlaceholder));
    ASSERT_NE(empty.sharedCount, nullptr);
    EXPECT_EQ(empty.sharedCount->load(), 1);
    DestroyRenderBuffer(early);
    DestroyRenderBuffer(placeholder);
}

// What the device's GL table deletes, in order: 'f' framebuffers, 'v' vertex arrays, 's' samplers and
// 'p' programs.
std::vector<std::pair<char, GLuint>> s_Deletes;
GLFunctions s_RealGL;
void RecordDeletes(char kind, GLsizei n, const GLuint* names)
{
    for (GLsizei i = 0; i < n; ++i)
        s_Deletes.emplace_back(kind, names[i]);
}

// At shutdown the device's own objects (here the framebuffer of a render target) go before the shell's
// present blit program.
TEST_F(GfxDeviceFrameTest, ThePresentBlitProgramIsTheLastGLObjectToGo)
{
    GLApi* api = GetCurrentGLApi();
    ASSERT_NE(api, nullptr);
    GfxDeviceGLES& gles = static_cast<GfxDeviceGLES&>(*m_Device);
    const GLuint blit = GLESBlitProgram(gles)->GetProgram();
    ASSERT_NE(blit, 0u);
    m_Device->SetRenderTargets(MakeSingleTargetSetup(m_Other, nullptr));
    m_Device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    m_Device->SetBackBufferActive();
    s_RealGL = api->gl;
    s_Deletes.clear();
    api->gl.glDeleteFramebuffers = [](GLsizei n, const GLuint* names) { RecordDeletes('f', n, names); s_RealGL.glDeleteFramebuffers(n, names); };
    api->gl.glDeleteVertexArrays = [](GLsizei n, const GLuint* names) { RecordDeletes('v', n, names); s_RealGL.glDeleteVertexArrays(n, names); };
    api->gl.glDeleteSamplers = [](GLsizei n, const GLuint* names) { RecordDeletes('s', n, names); s_RealGL.glDeleteSamplers(n, names); };
    api->gl.glDeleteProgram = [](GLuint name) { RecordDeletes('p', 1, &name); s_RealGL.glDeleteProgram(name); };
    DestroyGfxDevice();
    m_Device = nullptr;
    ASSERT_FALSE(s_Deletes.empty());
    EXPECT_EQ(s_Deletes.back(), std::make_pair('p', blit));
    EXPECT_NE(std::find_if(s_Deletes.begin(), s_Deletes.end(), [](const std::pair<char, GLuint>& d) { return d.first == 'f'; }), s_Deletes.end());
    s_Deletes.clear();
}
} // namespace
