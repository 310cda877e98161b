#include <gtest/gtest.h>

#include "Host/Platform/Device.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Player/Tests/PlayerTestClasses.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Platform/Services/RenderSurfaceSettings.h"

namespace
{
// Display P3 is rendered when the player settings list it first, the screen shows P3 and the device has
// extended-range surfaces (its caps say so: Metal's newer GPUs).
TEST(RenderSurfaceSettings, WideColourNeedsAP3ScreenAWideColourDeviceAndThePlayerSettingsChoice)
{
    const host::DeviceProfile saved = host::Device::Current().Profile();
    PlayerSettings* settings = ObjectProduce<PlayerSettings>();
    settings->Reset();
    SetGameManager(kPlayerSettingsSlot, settings);
    const struct
    {
        int displayGamut;
        bool wideColorDevice;
        bool p3First, expected;
    } cases[] = {
        {1, true, true, true},
        {1, false, true, false},
        {0, true, true, false},
        {1, true, false, false},
    };
    for (const auto& c : cases)
    {
        host::DeviceProfile profile = saved;
        profile.screen.displayGamut = c.displayGamut;
        host::Device::Current().SetProfile(profile);
        GetGraphicsCaps().hasWideColor = c.wideColorDevice ? 1 : 0;
        settings->m_ColorGamuts = c.p3First ? dynamic_array<int32_t>({3, 0}, kMemDefault) : dynamic_array<int32_t>({0, 3}, kMemDefault);
        EXPECT_EQ(IsWideColorRendering(), c.expected) << c.displayGamut << " " << c.wideColorDevice << " " << c.p3First;
        EXPECT_EQ(IsColorGamutSupported(3), c.displayGamut == 1 && c.wideColorDevice);
        EXPECT_TRUE(IsColorGamutSupported(0));
        EXPECT_FALSE(IsColorGamutSupported(1));
    }
    GetGraphicsCaps().hasWideColor = 0;
    SetGameManager(kPlayerSettingsSlot, nullptr);
    DestroyObjectAndFree(settings);
    host::Device::Current().SetProfile(saved);
}
} // namespace
