#include <gtest/gtest.h>

#include "Host/Metal/Metal.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/Platform/Services/GfxDeviceMetal.h"

namespace
{
host::Strong<host::MTLDevice> s_Metal;
host::Strong<host::MTLCommandQueue> s_Queue;
int s_CapsReady = 0;

void CountCapsReady() { ++s_CapsReady; }

// The shell's Metal device: once the back end has filled the capabilities, the deferred paths are
// worked out for it (shading only where the Metal switch allows it) and the caps-ready callbacks run.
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

    GfxDevice* device = CreateGfxDeviceMetalForShell(kRendererMetal);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(s_CapsReady, 1);
    EXPECT_EQ(caps.hasDeferredLighting, 1);
    EXPECT_EQ(caps.hasDeferredShading, caps.metalDeferredShading);

    OrvixDelete(device, kMemGfxDevice);
    GetEngineCallbacks().graphicsCapsReady.Unregister(&CountCapsReady);
    SetMetalShellHooks(nullptr);
    s_Queue = host::Strong<host::MTLCommandQueue>();
    s_Metal = host::Strong<host::MTLDevice>();
    ResetGraphicsCaps();
}
} // namespace
