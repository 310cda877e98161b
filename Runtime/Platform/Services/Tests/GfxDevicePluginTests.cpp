#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Host/GL/GL.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Objects/Player/PluginEvents.h"
#include "Runtime/Platform/Services/GfxDeviceGLES.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Platform/Services/Tests/GfxDeviceTestSupport.h"

namespace
{
std::vector<std::string> s_Calls;
int32_t s_Api = apiOpenGLES3;

void RecordDeviceEvent(int32_t eventType) { s_Calls.push_back("listener " + std::to_string(eventType)); }
// What a plug-in finds when it hears of the shutdown of the watched device.
std::shared_ptr<host::EAGLContext> s_MainDisplay;
GfxDevice* s_Watched = nullptr;
std::string s_AtShutdown;
void PluginDeviceEvent(void*, int32_t renderer, int32_t eventType)
{
    s_Calls.push_back("plugin " + std::to_string(renderer) + " " + std::to_string(eventType));
    if (eventType == kNativePluginDeviceShutdown && s_Watched)
        s_AtShutdown = std::string(host::EAGLContext::CurrentContext() == s_MainDisplay ? "main" : "other") + " context, " +
            std::to_string(s_Watched->GetLiveBufferCount()) + " buffers";
}
// A plug-in that leaves a GL error behind.
void PluginRenderEvent(int32_t id)
{
    s_Calls.push_back("render " + std::to_string(id));
    glEnable(0x1234);
}

// Two more plug-ins that note how many device brackets had closed when they were called; they stay
// registered and only listen while a test asks them to.
bool s_Listening = false;
uint32_t s_ClosedAt[2];
void ListeningPlugin(int index, int32_t eventType)
{
    if (!s_Listening)
        return;
    s_Calls.push_back((index == 0 ? "first " : "second ") + std::to_string(eventType));
    s_ClosedAt[index] = GfxDeviceGetFrameStats().pluginEvents;
}
void FirstListener(void*, int32_t, int32_t eventType) { ListeningPlugin(0, eventType); }
void SecondListener(void*, int32_t, int32_t eventType) { ListeningPlugin(1, eventType); }
void NoRenderEvent(int32_t) {}

class GfxDevicePluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string reason;
        if (!host::EAGLContext::Available(&reason))
            GTEST_SKIP() << "EGL is not available here: " << reason;
        ExecuteRuntimeInitializations();
        static bool registered = false;
        if (!registered)
        {
            NativePluginEntry entry;
            entry.deviceEvent = &PluginDeviceEvent;
            entry.renderEvent = &PluginRenderEvent;
            ASSERT_TRUE(RegisterNativePlugin(entry));
            registered = true;
        }
        GetShellCallbacks().selectedRenderingAPI = [] { return s_Api; };
        GetEngineCallbacks().deviceEvent.Register(&RecordDeviceEvent);
        s_Calls.clear();
    }
    void TearDown() override
    {
        DestroyGfxDevice();
        host::EAGLContext::SetCurrentContext(nullptr);
        GetEngineCallbacks().deviceEvent.Unregister(&RecordDeviceEvent);
        GetShellCallbacks() = ShellCallbacks();
        s_Api = apiOpenGLES3;
    }
    bool MakeContext(int api)
    {
        m_Context = host::EAGLContext::Create(api);
        return m_Context && host::EAGLContext::SetCurrentContext(m_Context);
    }
    std::shared_ptr<host::EAGLContext> m_Context;
};

TEST_F(GfxDevicePluginTest, DeviceLifeIsAnnouncedWithTheRendererOfItsLevel)
{
    struct Case
    {
        int32_t api;
        int eaglApi;
        int32_t renderer;
    };
    for (const Case& c : {Case{apiOpenGLES2, host::kEAGLRenderingAPIOpenGLES2, 8}, Case{apiOpenGLES3, host::kEAGLRenderingAPIOpenGLES3, 11}})
    {
        s_Api = c.api;
        ASSERT_TRUE(MakeContext(c.eaglApi));
        s_Calls.clear();
        ASSERT_TRUE(CreateDevice());
        EXPECT_EQ(GetNativePluginRendererType(), c.renderer);
        DestroyGfxDevice();
        const std::string r = std::to_string(c.renderer);
        EXPECT_EQ(s_Calls, (std::vector<std::string>{"listener 0", "plugin " + r + " 0", "listener 1", "plugin " + r + " 1"}));
        // The shut-down event keeps the renderer type.
        EXPECT_EQ(GetNativePluginRendererType(), c.renderer);
    }
}

// Plug-ins hear of the shutdown on the main display's context, whatever the destroying thread had current,
// and before the device lets go of its own buffers.
TEST_F(GfxDevicePluginTest, TheShutdownIsHeardOnTheMainContextBeforeTheDeviceLetsGo)
{
    ASSERT_TRUE(MakeContext(host::kEAGLRenderingAPIOpenGLES3));
    s_MainDisplay = m_Context;
    GetShellCallbacks().mainDisplayContext = [] { return s_MainDisplay; };
    ASSERT_TRUE(CreateDevice());
    GfxDevice& device = GetGfxDevice();
    device.GetDefaultVertexBuffer(0, 4);
    const int32_t live = device.GetLiveBufferCount();
    ASSERT_GT(live, 0);
    const std::shared_ptr<host::EAGLContext> other = host::EAGLContext::Create(host::kEAGLRenderingAPIOpenGLES3);
    ASSERT_TRUE(other && host::EAGLContext::SetCurrentContext(other));
    s_Watched = &device;
    s_AtShutdown.clear();
    DestroyGfxDevice();
    s_Watched = nullptr;
    s_MainDisplay.reset();
    EXPECT_EQ(s_AtShutdown, "main context, " + std::to_string(live) + " buffers");
}

// The device's own notification reaches the plug-ins alone (not the engine's listeners), each one that has
// a device-event callback between brackets of its own.
TEST_F(GfxDevicePluginTest, TheDevicesNotificationBracketsEachPluginAlone)
{
    static bool registered = false;
    if (!registered)
    {
        NativePluginEntry first, renderOnly, second;
        first.deviceEvent = &FirstListener;
        renderOnly.renderEvent = &NoRenderEvent;
        second.deviceEvent = &SecondListener;
        ASSERT_TRUE(RegisterNativePlugin(first));
        ASSERT_TRUE(RegisterNativePlugin(renderOnly));
        ASSERT_TRUE(RegisterNativePlugin(second));
        registered = true;
    }
    ASSERT_TRUE(MakeContext(host::kEAGLRenderingAPIOpenGLES3));
    ASSERT_TRUE(CreateDevice());
    s_Calls.clear();
    const uint32_t closed = GfxDeviceGetFrameStats().pluginEvents;
    s_Listening = true;
    GetGfxDevice().NotifyPluginsOfDeviceEvent(5);
    s_Listening = false;
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"plugin 11 5", "first 5", "second 5"}));
    // The fixture's plug-in was bracketed before the first listener; the render-only one between the
    // listeners was not.
    EXPECT_GT(s_ClosedAt[0], closed);
    EXPECT_EQ(s_ClosedAt[1], s_ClosedAt[0] + 1);
}

TEST_F(GfxDevicePluginTest, RenderEventsRunInsideTheBracketThatReportsGLErrors)
{
    // No device: nothing reaches the plug-in.
    GfxDeviceIssuePluginEvent(3);
    NativePluginRenderEvent(3);
    EXPECT_TRUE(s_Calls.empty());

    ASSERT_TRUE(MakeContext(host::kEAGLRenderingAPIOpenGLES3));
    ASSERT_TRUE(CreateDevice());
    s_Calls.clear();
    // An error the engine left behind is reported before the plug-in runs, the plug-in's own after it.
    glEnable(0x1235);
    LogCapture log;
    GfxDeviceIssuePluginEvent(7);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"render 7"}));
    ASSERT_EQ(log.Count(), 2u);
    for (const CapturedLogMessage& m : log.Messages())
    {
        EXPECT_EQ(m.message, "OPENGL NATIVE PLUG-IN ERROR: GL_INVALID_ENUM: enum argument out of range");
        EXPECT_EQ(m.mode, kLogModeAssert);
    }
    EXPECT_EQ(log.Messages()[0].line, 368);
    EXPECT_EQ(log.Messages()[1].line, 373);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // A clean plug-in event reports nothing.
    log.Clear();
    DestroyGfxDevice();
    s_Calls.clear();
    GfxDeviceIssuePluginEvent(8);
    EXPECT_TRUE(s_Calls.empty());
    EXPECT_EQ(log.Count(), 0u);
}
} // namespace
