#include <gtest/gtest.h>

#include <string>

#include "Host/GL/GL.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/Player/EngineServices.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/GfxDeviceGLES.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace
{
std::shared_ptr<host::EAGLContext> s_Context;
const GfxDeviceFrameStats* s_PresentedStats = nullptr;
RenderSurfaceBase* s_ExternalColor = nullptr;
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
        m_Other = CreatePlaceholderRenderBuffer(nullptr, true, desc);
        ASSERT_TRUE(CreateGfxDevice(0));
        GfxDeviceSetBackBuffer(m_MainColor, m_MainDepth);
        m_Device = GetEngineServices().gfxDevice;
        ASSERT_NE(m_Device, nullptr);
    }
    void TearDown() override
    {
        DestroyGfxDevice();
        for (RenderSurfaceBase* s : {m_MainColor, m_MainDepth, m_Other})
            DestroyRenderBuffer(s);
        host::EAGLContext::SetCurrentContext(nullptr);
        s_Context.reset();
        GetShellCallbacks() = ShellCallbacks();
        ResetEngineEntryPointState();
        SetTimeSinceStartupSource(nullptr);
        s_PresentedStats = nullptr;
        s_ExternalColor = nullptr;
    }
    GfxDeviceFrameOps* m_Device = nullptr;
    RenderSurfaceBase* m_MainColor = nullptr;
    RenderSurfaceBase* m_MainDepth = nullptr;
    RenderSurfaceBase* m_Other = nullptr;
};

TEST_F(GfxDeviceFrameTest, SavedBindingsRestoreInNestingOrderAndAnOverflowIsRefused)
{
    m_Device->beginFrame();
    void* outer = m_Device->getRenderTargetBinding();
    GfxDeviceSetActiveRenderTarget(m_Other, nullptr);
    void* inner = m_Device->getRenderTargetBinding();
    m_Device->setBackBufferActive();
    EXPECT_EQ(GfxDeviceActiveColor(), nullptr);
    m_Device->setRenderTargetBinding(inner);
    EXPECT_EQ(GfxDeviceActiveColor(), m_Other);
    m_Device->setRenderTargetBinding(outer);
    EXPECT_EQ(GfxDeviceActiveColor(), nullptr);

    // Restoring the outer save dropped the inner one: using it again changes nothing.
    GfxDeviceSetActiveRenderTarget(m_Other, nullptr);
    m_Device->setRenderTargetBinding(inner);
    m_Device->setRenderTargetBinding(nullptr);
    EXPECT_EQ(GfxDeviceActiveColor(), m_Other);

    // A destroyed surface is forgotten by the saves that held it.
    void* holdsOther = m_Device->getRenderTargetBinding();
    m_Device->setBackBufferActive();
    DestroyRenderBuffer(m_Other);
    m_Other = nullptr;
    m_Device->setRenderTargetBinding(holdsOther);
    EXPECT_EQ(GfxDeviceActiveColor(), nullptr);

    LogCapture log;
    void* saves[9];
    for (void*& save : saves)
        save = m_Device->getRenderTargetBinding();
    EXPECT_NE(saves[7], nullptr);
    EXPECT_EQ(saves[8], nullptr);
    EXPECT_EQ(log.Count(), 1u);
    m_Device->setRenderTargetBinding(saves[0]);
    EXPECT_NE(m_Device->getRenderTargetBinding(), nullptr);
    m_Device->endFrame();
}

TEST_F(GfxDeviceFrameTest, FrameStatsSpanOnePresentAndReachTheShell)
{
    SetTimeSinceStartupSource([](void*) { return s_Now; });
    s_Now = 1.0;
    m_Device->beginFrame();
    m_Device->endFrame();
    m_Device->presentFrame(-1);
    ASSERT_EQ(s_PresentedStats, &GfxDeviceGetFrameStats());
    EXPECT_EQ(s_PresentedStats->clears, 1u);
    EXPECT_EQ(s_PresentedStats->presents, 1u);
    // No timer was started: no frame time.
    EXPECT_EQ(s_PresentedStats->frameTime, 0.0);

    m_Device->resetFrameStats();
    EXPECT_EQ(GfxDeviceGetFrameStats().clears, 0u);
    m_Device->startFrameStatsTimer();
    s_Now = 1.25;
    GfxDeviceRequestFlush();
    m_Device->flushIfRequested();
    m_Device->flushIfRequested();
    m_Device->presentFrame(-1);
    EXPECT_EQ(GfxDeviceGetFrameStats().presents, 1u);
    EXPECT_EQ(GfxDeviceGetFrameStats().flushes, 1u);
    EXPECT_DOUBLE_EQ(GfxDeviceGetFrameStats().frameTime, 0.25);

    // The loop's per-frame reset keeps the timer running, from the reset on.
    s_Now = 1.5;
    m_Device->resetFrameStats();
    s_Now = 1.6;
    m_Device->presentFrame(-1);
    EXPECT_EQ(GfxDeviceGetFrameStats().presents, 1u);
    EXPECT_NEAR(GfxDeviceGetFrameStats().frameTime, 0.1, 1e-9);
}

TEST_F(GfxDeviceFrameTest, ALostContextIsRecoveredThroughTheShellOrStaysInvalid)
{
    EXPECT_TRUE(m_Device->isValidState());
    host::EAGLContext::SetCurrentContext(nullptr);
    EXPECT_FALSE(m_Device->isValidState());
    EXPECT_TRUE(m_Device->handleInvalidState());
    EXPECT_TRUE(m_Device->isValidState());

    host::EAGLContext::SetCurrentContext(nullptr);
    GetShellCallbacks().initMainDisplayRendering = nullptr;
    EXPECT_FALSE(m_Device->handleInvalidState());
}

TEST_F(GfxDeviceFrameTest, FrameSettingsAreKeptAndUnusableUploadBudgetsGetTheDefaults)
{
    struct Case
    {
        int32_t slice, size, expectSlice, expectSize;
    };
    for (const Case& c : {Case{5, 16, 5, 16}, Case{0, -3, kDefaultAsyncUploadTimeSlice, kDefaultAsyncUploadBufferSize}, Case{1, 0, 1, kDefaultAsyncUploadBufferSize}})
    {
        m_Device->setAsyncUploadSettings(c.slice, c.size);
        int32_t slice = 0, size = 0;
        GfxDeviceAsyncUploadSettings(&slice, &size);
        EXPECT_EQ(slice, c.expectSlice);
        EXPECT_EQ(size, c.expectSize);
    }
    m_Device->setInvertProjection(true);
    m_Device->setStereoEye(1);
    EXPECT_TRUE(GfxDeviceInvertProjection());
    EXPECT_EQ(GfxDeviceStereoEye(), 1);
}

TEST_F(GfxDeviceFrameTest, EachDisplayRendersIntoItsOwnEngineBuffers)
{
    int screens[2] = {};
    const void* list[] = {&screens[0], &screens[1]};
    EngineUpdateDisplayList(list, 2);
    s_ExternalColor = m_Other;
    GetShellCallbacks().displayEngineBuffers = [](const void*, RenderSurfaceBase** color, RenderSurfaceBase**) {
        *color = s_ExternalColor;
        return s_ExternalColor != nullptr;
    };
    m_Device->beginFrame();
    m_Device->setCurrentDisplay(1);
    EXPECT_EQ(GfxDeviceBackBufferColor(), m_Other);
    // A main surface rebuilt while another display is current is used once display 0 is current again.
    GfxDeviceSetBackBuffer(m_MainColor, nullptr);
    EXPECT_EQ(GfxDeviceBackBufferColor(), m_Other);
    m_Device->setCurrentDisplay(0);
    EXPECT_EQ(GfxDeviceBackBufferColor(), m_MainColor);
    // A display without a surface renders nowhere rather than over the main display.
    s_ExternalColor = nullptr;
    m_Device->setCurrentDisplay(1);
    EXPECT_EQ(GfxDeviceBackBufferColor(), nullptr);
    m_Device->endFrame();
}
} // namespace
