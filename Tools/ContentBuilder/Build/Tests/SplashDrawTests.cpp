// The start-up splash through the built GUI texture shader on llvmpipe: its background fills the screen in
// the settings' colour at full strength, and its fade-out blends that colour over the frame below.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "Runtime/Cameras/SplashScreen.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/SplashScreenSettings.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Tools/ContentBuilder/Build/Tests/BuiltSceneDrawTest.h"

namespace
{
class SplashDrawTest : public BuiltSceneDrawTest
{
protected:
    SplashDrawTest() : BuiltSceneDrawTest(16) {}
    void TearDown() override
    {
        SplashScreenReset();
        // The player settings and the built-in textures go with the built objects.
        BuiltSceneDrawTest::TearDown();
        ResetBuiltinTextures();
    }
};
} // namespace

TEST_F(SplashDrawTest, TheBackgroundShowsInItsOwnColourAndFadesOverTheFrame)
{
    ASSERT_TRUE(BuildAndLoadPlayerData("orvix-splash", m_Root));
    // The engine's shaders, the GUI texture shader among them.
    ASSERT_TRUE(LoadManagerAssetsAndEngineShaders());
    // The splash's quad is the white texture tinted (made after the loads, which drop every earlier object).
    InitializeBuiltinTextures();
    PlayerSettings* settings = ObjectProduce<PlayerSettings>();
    settings->Reset();
    SetGameManager(kPlayerSettingsSlot, settings);
    SplashScreenSettings& splash = settings->GetSplashScreen();
    splash.m_ShowOrvixSplashScreen = true;
    splash.m_ShowOrvixSplashLogo = false; // no logo: the whole screen is background
    splash.m_SplashScreenOverlayOpacity = 0.0f; // no contrast correction
    const ColorRGBA background(0.8f, 0.6f, 0.2f, 1.0f);
    splash.m_SplashScreenBackgroundColor.value = background;
    const ColorRGBA frame(0.0f, 0.0f, 1.0f, 1.0f);

    struct Case
    {
        const char* name;
        double at; // seconds into the fade-out
        float weight; // of the splash's colour over the frame
    };
    const Case cases[] = {{"fade-out starts", 0.0, 1.0f}, {"halfway", 0.25, 0.5f}, {"over", 0.5, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SplashScreenReset();
        // Without logos the first update starts the fade-out at the start time.
        SplashScreenStart(10.0);
        ASSERT_FALSE(SplashScreenIsDone(10.0));
        ASSERT_EQ(SplashScreenGetState(), kSplashFadingOut);
        // The splash fades over the frame the player loop is drawing (a frame of its own would start
        // without the back buffer's contents).
        m_Device->BeginFrame();
        m_Device->SetBackBufferActive();
        m_Device->Clear(kGfxClearAll, frame, 1.0f, 0);
        SplashScreenDrawFrame(10.0 + c.at);
        const std::vector<uint8_t> pixels = Pixels();
        m_Device->EndFrame();
        const float expected[3] = {background.r * c.weight + frame.r * (1 - c.weight), background.g * c.weight + frame.g * (1 - c.weight),
            background.b * c.weight + frame.b * (1 - c.weight)};
        int32_t wrong = 0;
        for (size_t p = 0; p < pixels.size(); p += 4)
            for (int32_t k = 0; k < 3; ++k)
                if (std::abs(pixels[p + k] - static_cast<int32_t>(std::lround(expected[k] * 255.0f))) > 2)
                    ++wrong;
        EXPECT_EQ(wrong, 0) << "first pixel " << int(pixels[0]) << " " << int(pixels[1]) << " " << int(pixels[2]) << " for " << expected[0] * 255.0f
                            << " " << expected[1] * 255.0f << " " << expected[2] * 255.0f;
    }
}
