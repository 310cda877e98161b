#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/Metal/Metal.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/Objects/Player/PluginEvents.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/EngineSystemFacts.h"
#include "Runtime/Platform/Services/GfxDeviceMetal.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace
{
host::Strong<host::MTLDevice> s_Metal;
host::Strong<host::MTLCommandQueue> s_Queue;
int s_CapsReady = 0;
struct DeviceEventSeen
{
    void* device;
    int32_t renderer, event;
};
std::vector<DeviceEventSeen> s_DeviceEvents;
bool s_Recording = false;

void CountCapsReady() { ++s_CapsReady; }
void RecordDeviceEvent(void* device, int32_t renderer, int32_t event)
{
    if (s_Recording)
        s_DeviceEvents.push_back({device, renderer, event});
}

// Graphics started on the shell's Metal device: once the back end has filled the capabilities, the deferred
// paths are worked out for it (shading only where the Metal switch allows it) and the caps-ready callbacks run.
// Plug-ins hear of it with the Metal device they may render with, and of its end without one.
TEST(GfxDeviceMetalShell, CreatingTheDeviceWorksOutDeferredSupportAndAnnouncesTheCaps)
{
    ExecuteRuntimeInitializations();
    host::MTLDeviceConfig config;
    config.stepMode = true;
    s_Metal = host::Strong<host::MTLDevice>::Adopt(new host::MTLDevice(config));
    s_Queue = s_Metal->newCommandQueue();
    static const MetalShellHooks hooks = {[] { return s_Metal.get(); }, [] { return s_Queue.get(); }, nullptr, nullptr, nullptr, nullptr};
    SetMetalShellHooks(&hooks);
    ASSERT_TRUE(GetEngineCallbacks().graphicsCapsReady.Register(&CountCapsReady));
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.hasDeferredLighting = caps.hasDeferredShading = 0;
    s_CapsReady = 0;
    s_DeviceEvents.clear();
    // Plug-ins are never removed one by one, so this one stays registered and only listens here.
    static bool registered = false;
    if (!registered)
    {
        NativePluginEntry plugin;
        plugin.deviceEvent = &RecordDeviceEvent;
        ASSERT_TRUE(RegisterNativePlugin(plugin));
        registered = true;
    }
    s_Recording = true;

    // Direct, as the baked threading flag is off: graphics start on the real device alone.
    SetRealGfxDeviceFactory([](int32_t renderer) { return CreateGfxDeviceMetalForShell(renderer); });
    GfxDeviceCreationContext context = {};
    context.shellAPI = 4;
    context.hasPlayerSettings = true;
    context.physicalMemoryMB = EngineSystemMemoryMB();
    GfxDevice* device = InitializeGfxDevice(0, context);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetRenderer(), kRendererMetal);
    EXPECT_EQ(s_CapsReady, 1);
    EXPECT_EQ(caps.hasDeferredLighting, 1);
    EXPECT_EQ(caps.hasDeferredShading, caps.metalDeferredShading);
    EXPECT_EQ(caps.videoMemoryMB, static_cast<float>(EngineGraphicsMemoryMB()));

    DestroyGfxDevice();
    SetRealGfxDeviceFactory(nullptr);
    s_Recording = false;
    ASSERT_EQ(s_DeviceEvents.size(), 2u);
    EXPECT_EQ(s_DeviceEvents[0].device, s_Metal.get());
    EXPECT_EQ(s_DeviceEvents[0].renderer, kRendererMetal);
    EXPECT_EQ(s_DeviceEvents[0].event, kNativePluginDeviceInitialize);
    EXPECT_EQ(s_DeviceEvents[1].device, nullptr);
    EXPECT_EQ(s_DeviceEvents[1].event, kNativePluginDeviceShutdown);
    GetEngineCallbacks().graphicsCapsReady.Unregister(&CountCapsReady);
    SetMetalShellHooks(nullptr);
    s_Queue = host::Strong<host::MTLCommandQueue>();
    s_Metal = host::Strong<host::MTLDevice>();
    ResetGraphicsCaps();
}

// A frame ends as the shell expects: its present, the displays' frame end and start, and then the main
// display's buffers made the render target again. A pair made active is the device's target with one
// colour buffer, mip 0 and no face; the main display's pair means the device's back buffer.
std::vector<std::string> s_ShellCalls;
RenderSurfaceBase* s_MainColor = nullptr;
RenderSurfaceBase* s_MainDepth = nullptr;

TEST(GfxDeviceMetalShell, AFrameEndsWithTheMainDisplaysBuffersAsTheRenderTarget)
{
    ExecuteRuntimeInitializations();
    host::MTLDeviceConfig config;
    s_Metal = host::Strong<host::MTLDevice>::Adopt(new host::MTLDevice(config));
    s_Queue = s_Metal->newCommandQueue();
    static const MetalShellHooks hooks = {[] { return s_Metal.get(); }, [] { return s_Queue.get(); }, [] { s_ShellCalls.push_back("start frame"); },
        [] { s_ShellCalls.push_back("end frame"); }, nullptr, nullptr};
    SetMetalShellHooks(&hooks);
    const ShellCallbacks saved = GetShellCallbacks();
    ShellCallbacks& shell = GetShellCallbacks();
    shell.presentFrame = [](const void*) { s_ShellCalls.push_back("present"); };
    shell.mainSurfaceColorBuffer = [] { return s_MainColor; };
    shell.mainSurfaceDepthBuffer = [] { return s_MainDepth; };
    shell.setMainSurfaceAsBackbuffer = [] {
        s_ShellCalls.push_back("main as back buffer");
        SetActiveRenderBuffers(s_MainColor, s_MainDepth);
    };
    GfxDevice* device = CreateGfxDeviceMetalForShell(kRendererMetal);
    ASSERT_NE(device, nullptr);
    SetGfxDevice(device);
    const DisplaySurfaceDesc screen = {0, 64, 48, 1, 1, kSurfaceBackBufferKind, 2, 1};
    const DisplaySurfaceDesc other = {0, 32, 24, 1, 1, kSurfaceBackBufferKind, 2, 1};
    s_MainColor = InitDisplaySurfaces(nullptr, true, screen);
    s_MainDepth = InitDisplaySurfaces(nullptr, false, screen);
    RenderSurfaceBase* color = InitDisplaySurfaces(nullptr, true, other);
    RenderSurfaceBase* depth = InitDisplaySurfaces(nullptr, false, other);

    SetActiveRenderBuffers(color, depth);
    EXPECT_EQ(device->GetActiveRenderColorSurface(0), color);
    EXPECT_EQ(device->GetActiveRenderDepthSurface(), depth);
    EXPECT_EQ(device->GetActiveMipLevel(), 0);
    EXPECT_EQ(device->GetActiveCubeFace(), -1);

    s_ShellCalls.clear();
    device->PresentFrame();
    EXPECT_EQ(s_ShellCalls, (std::vector<std::string>{"present", "end frame", "start frame", "main as back buffer"}));
    EXPECT_EQ(device->GetActiveRenderColorSurface(0), device->GetBackBufferColorSurface());
    EXPECT_EQ(device->GetActiveRenderDepthSurface(), device->GetBackBufferDepthSurface());
    EXPECT_EQ(device->GetBackBufferColorSurface()->width, 64);

    SetActiveRenderBuffers(color, depth);
    EXPECT_EQ(device->GetActiveRenderColorSurface(0), color);
    SetActiveRenderBuffers(s_MainColor, s_MainDepth);
    EXPECT_EQ(device->GetActiveRenderColorSurface(0), device->GetBackBufferColorSurface());
    EXPECT_EQ(device->GetActiveRenderDepthSurface(), device->GetBackBufferDepthSurface());

    for (RenderSurfaceBase* s : {color, depth, s_MainColor, s_MainDepth})
        FreeDisplaySurfaces(s);
    s_MainColor = s_MainDepth = nullptr;
    SetGfxDevice(nullptr);
    OrvixDelete(device, kMemGfxDevice);
    GetShellCallbacks() = saved;
    SetMetalShellHooks(nullptr);
    s_Queue = host::Strong<host::MTLCommandQueue>();
    s_Metal = host::Strong<host::MTLDevice>();
    ResetGraphicsCaps();
}
} // namespace
