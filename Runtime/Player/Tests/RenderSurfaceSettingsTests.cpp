/*
 * Tests that what the shell asks for at start-up, namely the colour gamut, the surface options and
 * the screen orientation, follows the player settings. Each test puts a fresh PlayerSettings in
 * its manager slot, then walks a table of cases, writing the fields of one row and comparing the
 * getters with the expected columns. The surface and orientation tests must call
 * EngineApplyLoadedPlayerSettings after writing the fields, while the gamut test queries directly.
 * The device profile, the shell settings and the manager slot are global, so each test puts back
 * what it changed before it ends.
 */
#include <gtest/gtest.h>

#include "Host/Platform/Device.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Player/Tests/PlayerTestClasses.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Platform/Services/RenderSurfaceSettings.h"

namespace
{
// Display P3 is rendered when the player settings list it first, the screen shows P3 and the device has
// extended-range surfaces (its caps say so: Metal's newer GPUs).
TEST(RenderSurfaceSettings, WideColourNeedsAP3ScreenAWideColourDeviceAndThePlayerSettingsChoice)
{
    // Taken by value, so the profile changes in the loop leave this copy alone and the last line
    // can restore it.
    const host::DeviceProfile saved = host::Device::Current().Profile();
    PlayerSettings* settings = ObjectProduce<PlayerSettings>();
    settings->Reset();
    SetGameManager(kPlayerSettingsSlot, settings);
    const struct
    {
        // 1 stands for a P3 screen here. The first row meets all three conditions; each later row
        // breaks exactly one, so a failing row points at the condition that was ignored.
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
        // Starts again from the saved profile, so only the gamut differs between rows.
        host::DeviceProfile profile = saved;
        profile.screen.displayGamut = c.displayGamut;
        host::Device::Current().SetProfile(profile);
        GetGraphicsCaps().hasWideColor = c.wideColorDevice ? 1 : 0;
        // Both lists hold the same two gamuts, 3 for P3 and 0; only their order changes, because
        // it is the first entry that states the choice.
        settings->m_ColorGamuts = c.p3First ? dynamic_array<int32_t>({3, 0}, kMemDefault) : dynamic_array<int32_t>({0, 3}, kMemDefault);
        EXPECT_EQ(IsWideColorRendering(), c.expected) << c.displayGamut << " " << c.wideColorDevice << " " << c.p3First;
        // Support depends on the screen and the device, not on the order in the settings: in the
        // last row gamut 3 is supported although wide colour is not rendered.
        EXPECT_EQ(IsColorGamutSupported(3), c.displayGamut == 1 && c.wideColorDevice);
        EXPECT_TRUE(IsColorGamutSupported(0));
        EXPECT_FALSE(IsColorGamutSupported(1));
    }
    GetGraphicsCaps().hasWideColor = 0;
    // The slot is emptied before the object is destroyed, so it does not keep a pointer to freed
    // settings.
    SetGameManager(kPlayerSettingsSlot, nullptr);
    DestroyObjectAndFree(settings);
    host::Device::Current().SetProfile(saved);
}

// The surface the shell builds follows the loaded player settings: sRGB surfaces only with the linear colour
// space, framebuffer-only layers and surfaces without depth and stencil as the settings ask.
TEST(RenderSurfaceSettings, TheSurfaceRequestsFollowTheLoadedPlayerSettings)
{
    // A copy of the shell's settings: applying the player settings overwrites the shared ones,
    // which the last line assigns back through the returned reference.
    const PlatformPlayerSettings savedShell = GetPlatformPlayerSettings();
    PlayerSettings* settings = ObjectProduce<PlayerSettings>();
    settings->Reset();
    SetGameManager(kPlayerSettingsSlot, settings);
    const struct
    {
        int32_t colorSpace;
        // The rows turn the options on separately, and the last one combines the linear colour
        // space with no depth, so one option leaking into another would show.
        bool framebufferOnly, disableDepth;
    } cases[] = {{0, false, false}, {1, true, false}, {0, false, true}, {1, false, true}};
    for (const auto& c : cases)
    {
        // All three fields are written in every row, so nothing carries over from the row before.
        settings->m_ActiveColorSpace = c.colorSpace;
        settings->metalFramebufferOnly = c.framebufferOnly;
        settings->disableDepthAndStencilBuffers = c.disableDepth;
        EngineApplyLoadedPlayerSettings();
        EXPECT_EQ(IsSRGBRendering(), c.colorSpace == 1) << c.colorSpace;
        EXPECT_EQ(GetFramebufferOnlySetting(), c.framebufferOnly) << c.colorSpace;
        EXPECT_EQ(GetDisableDepthAndStencilSetting(), c.disableDepth) << c.colorSpace;
    }
    SetGameManager(kPlayerSettingsSlot, nullptr);
    DestroyObjectAndFree(settings);
    GetPlatformPlayerSettings() = savedShell;
}
} // namespace

namespace
{
// Right after the no-graphics stage the shell takes the enabled orientations and the requested one from the
// player settings; a stored orientation outside 0-4 requests none and still applies the enabled ones.
TEST(LaunchOrientation, TheScreenTakesTheEnabledAndRequestedOrientationsFromThePlayerSettings)
{
    const PlatformPlayerSettings savedShell = GetPlatformPlayerSettings();
    // A screen manager that already exists is used and left in place; only one made here is
    // destroyed at the end.
    const bool madeScreen = GetScreenManagerPtr() == nullptr;
    if (madeScreen)
        CreateScreenManager();
    ScreenManager& screen = GetScreenManager();
    PlayerSettings* settings = ObjectProduce<PlayerSettings>();
    settings->Reset();
    SetGameManager(kPlayerSettingsSlot, settings);
    const struct
    {
        // The right flag comes before the left one, and the two cross over in the result: left
        // alone allowed gives kAutorotateToLandscapeRight (second row), right alone gives
        // kAutorotateToLandscapeLeft (third row).
        bool portrait, upsideDown, right, left;
        // The stored number is not always the requested one: 2 becomes 4, 3 stays 3, 4 becomes
        // kAutoRotation, and 7 is out of range.
        int32_t stored;
        uint32_t enabled;
        int32_t requested;
    } cases[] = {
        {true, true, true, true, 4, 15, kAutoRotation},
        {false, true, false, true, 2, kAutorotateToPortraitUpsideDown | kAutorotateToLandscapeRight, 4},
        {true, false, true, false, 3, kAutorotateToPortrait | kAutorotateToLandscapeLeft, 3},
        {true, false, false, false, 7, kAutorotateToPortrait, kOrientationUnknown},
    };
    for (const auto& c : cases)
    {
        settings->allowedAutorotateToPortrait = c.portrait;
        settings->allowedAutorotateToPortraitUpsideDown = c.upsideDown;
        settings->allowedAutorotateToLandscapeRight = c.right;
        settings->allowedAutorotateToLandscapeLeft = c.left;
        settings->defaultScreenOrientation = c.stored;
        // Clears the request of the previous row. Without it the last row, which must request
        // nothing, would still find the 3 left by the row before. The qualified name calls
        // ScreenManager's own version even if a derived class overrides it.
        screen.ScreenManager::RequestOrientation(kOrientationUnknown);
        EngineApplyLoadedPlayerSettings();
        EXPECT_EQ(screen.GetEnabledOrientations(), c.enabled) << c.stored;
        EXPECT_EQ(screen.GetRequestedOrientation(), c.requested) << c.stored;
    }
    SetGameManager(kPlayerSettingsSlot, nullptr);
    DestroyObjectAndFree(settings);
    if (madeScreen)
        DestroyScreenManager();
    GetPlatformPlayerSettings() = savedShell;
}
} // namespace
