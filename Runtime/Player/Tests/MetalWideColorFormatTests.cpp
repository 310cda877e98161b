/*
 * Creates the Metal device twice on a host whose screen reports display gamut 1, once with a P3
 * entry in the player settings' colour gamuts and once without, and compares the resulting default
 * render texture format. The device and queue live at file level because the shell hooks are plain
 * functions that fetch them from there. They must be set before a device is created and released
 * only after the hooks are removed.
 */
#include <gtest/gtest.h>

#include "Host/Metal/Metal.h"
#include "Host/Platform/Device.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Player/Tests/PlayerTestClasses.h"
#include "Runtime/Platform/Services/GfxDeviceMetal.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace
{
host::Strong<host::MTLDevice> s_Metal;
host::Strong<host::MTLCommandQueue> s_Queue;

// Rendering in Display P3 makes the Metal device's default render textures the extended-range format, in
// the device's answer and in the record the render-texture layer reads; otherwise both stay 0.
TEST(MetalWideColor, WideColourRenderingMakesTheDefaultRenderTextureFormatExtendedRange)
{
    // The host profile and shell callbacks are process-wide, so both are copied here and put back
    // at the end.
    const host::DeviceProfile saved = host::Device::Current().Profile();
    ShellCallbacks& shell = GetShellCallbacks();
    const ShellCallbacks savedShell = shell;
    shell.selectedRenderingAPI = [] { return static_cast<int32_t>(apiMetal); };
    host::DeviceProfile profile = saved;
    profile.screen.displayGamut = 1;
    host::Device::Current().SetProfile(profile);
    PlayerSettings* settings = ObjectProduce<PlayerSettings>();
    settings->Reset();
    SetGameManager(kPlayerSettingsSlot, settings);
    host::MTLDeviceConfig config;
    config.stepMode = true;
    s_Metal = host::Strong<host::MTLDevice>::Adopt(new host::MTLDevice(config));
    s_Queue = s_Metal->newCommandQueue();
    static const MetalShellHooks hooks = {[] { return s_Metal.get(); }, [] { return s_Queue.get(); }, nullptr, nullptr, nullptr, nullptr};
    SetMetalShellHooks(&hooks);
    for (const bool p3 : {true, false})
    {
        // The screen's gamut stays 1 in both passes, so the settings list alone decides: {3, 0}
        // must give 27 and {0} must give 0.
        settings->m_ColorGamuts = p3 ? dynamic_array<int32_t>({3, 0}, kMemDefault) : dynamic_array<int32_t>({0}, kMemDefault);
        GfxDevice* device = CreateGfxDeviceMetalForShell(kRendererMetal);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->GetDefaultRenderTextureFormat(), p3 ? 27 : 0);
        EXPECT_EQ(GetGraphicsCaps().gles.defaultRenderTextureFormat, p3 ? 27 : 0);
        OrvixDelete(device, kMemGfxDevice);
    }
    SetMetalShellHooks(nullptr);
    s_Queue = host::Strong<host::MTLCommandQueue>();
    s_Metal = host::Strong<host::MTLDevice>();
    // The second expectation reads the global caps record, so it is reset here rather than left
    // for later tests.
    ResetGraphicsCaps();
    SetGameManager(kPlayerSettingsSlot, nullptr);
    DestroyObjectAndFree(settings);
    shell = savedShell;
    host::Device::Current().SetProfile(saved);
}
} // namespace
