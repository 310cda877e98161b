#include <gtest/gtest.h>

#include "Host/Platform/Device.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Player/Tests/PlayerTestClasses.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Platform/Services/RenderSurfaceSettings.h"

namespace
{
int32_t s_API;

// Display P3 is rendered when the player settings list it first, the screen shows P3 and the device has
// extended-range surfaces (Metal).
TEST(RenderSurfaceSettings, WideColourNeedsAP3ScreenAMetalDeviceAndThePlayerSettingsChoice)
{
    const host::DeviceProfile saved = host::Device::Current().Profile();
    ShellCallbacks& shell = GetShellCallbacks();
    const ShellCallbacks savedShell = shell;
    shell.selectedRenderingAPI = [] { return s_API; };
    PlayerSettings* settings = ObjectProduce<PlayerSettings>();
    settings->Reset();
    SetGameManager(kPlayerSettingsSlot, settings);
    const struct
    {
        int displayGamut;
        int32_t api;
        bool p3First, expected;
    } cases[] = {
        {1, apiMetal, true, true},
        {1, apiOpenGLES3, true, false},
        {0, apiMetal, true, false},
        {1, apiMetal, false, false},
    };
    for (const auto& c : cases)
    {
        host::DeviceProfile profile = saved;
        profile.screen.displayGamut = c.displayGamut;
        host::Device::Current().SetProfile(profile);
        s_API = c.api;
        settings->m_ColorGamuts = c.p3First ? dynamic_array<int32_t>({3, 0}, kMemDefault) : dynamic_array<int32_t>({0, 3}, kMemDefault);
        EXPECT_EQ(IsWideColorRendering(), c.expected) << c.displayGamut << " " << c.api << " " << c.p3First;
        EXPECT_EQ(IsColorGamutSupported(3), c.displayGamut == 1 && c.api == apiMetal);
        EXPECT_TRUE(IsColorGamutSupported(0));
        EXPECT_FALSE(IsColorGamutSupported(1));
    }
    SetGameManager(kPlayerSettingsSlot, nullptr);
    DestroyObjectAndFree(settings);
    shell = savedShell;
    host::Device::Current().SetProfile(saved);
}
} // namespace
