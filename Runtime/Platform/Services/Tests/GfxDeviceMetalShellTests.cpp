#include <gtest/gtest.h>

#include <vector>

#include "Host/Metal/Metal.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/Objects/Player/PluginEvents.h"
#include "Runtime/Platform/Services/EngineSystemFacts.h"
#include "Runtime/Platform/Services/GfxDeviceMetal.h"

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

// The shell's Metal device: once the back end has filled the capabilities, the deferred paths are
// worked out for it (shading only where the Metal switch allows it) and the caps-ready callbacks run.
// Plug-ins hear of it with the Metal device they may render with, and of its end without one.
TEST(GfxDeviceMetalShell, CreatingTheDeviceWorksOutDeferredSupportAndAnnouncesTheCaps)
{
    ExecuteRuntimeInitializations();
    host::MTLDeviceConfig config;
    config.stepMode = true;
    s_Metal = host::Strong<host::MTLDevice>::Adopt(new host::MTLDevice(config));
    s_Queue = s_Metal->newCommandQueue();
    static const MetalShellHooks hooks = {[] { return s_Metal.get(); }, [] { return s_Queue.get(); }, nullptr, nullptr, nullptr};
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

    GfxDevice* device = CreateGfxDeviceMetalForShell(kRendererMetal);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(s_CapsReady, 1);
    EXPECT_EQ(caps.hasDeferredLighting, 1);
    EXPECT_EQ(caps.hasDeferredShading, caps.metalDeferredShading);
    EXPECT_EQ(caps.videoMemoryMB, static_cast<float>(EngineGraphicsMemoryMB()));

    OrvixDelete(device, kMemGfxDevice);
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
} // namespace
