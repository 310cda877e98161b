#include <gtest/gtest.h>

#include "Runtime/Cameras/SplashScreen.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/SplashScreenSettings.h"

namespace
{
class SplashTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previous = GetGameManagerByIndex(kPlayerSettingsSlot);
        settings = ObjectProduce<PlayerSettings>();
        settings->Reset();
        SetGameManager(kPlayerSettingsSlot, settings);
        SplashScreenReset();
    }
    void TearDown() override
    {
        SplashScreenReset();
        SetGameManager(kPlayerSettingsSlot, previous);
        DestroyObjectAndFree(settings);
    }
    SplashScreenSettings& Splash() { return settings->GetSplashScreen(); }
    void AddLogo(float duration)
    {
        SplashScreenLogo logo;
        logo.duration = duration;
        Splash().m_SplashScreenLogos.push_back(logo);
    }

    Object* previous = nullptr;
    PlayerSettings* settings = nullptr;
};
} // namespace

// Each logo shows for at least two seconds; after the last, half a second of fade-out.
TEST_F(SplashTest, LogosShowAtLeastTwoSecondsThenTheSplashFadesOut)
{
    AddLogo(0.5f);
    AddLogo(3.0f);
    EXPECT_FALSE(SplashScreenIsDone(0.0)) << "enabled, not yet started";
    SplashScreenStart(0.0);
    EXPECT_FALSE(SplashScreenIsDone(0.0));
    EXPECT_EQ(SplashScreenGetStateDuration(), 2.0f);
    EXPECT_FALSE(SplashScreenIsDone(1.9));
    EXPECT_EQ(SplashScreenGetStateDuration(), 2.0f);
    SplashScreenIsDone(2.0);
    EXPECT_EQ(SplashScreenGetStateDuration(), 3.0f) << "the second logo";
    EXPECT_FALSE(SplashScreenLogosFinished());
    SplashScreenIsDone(5.0);
    EXPECT_EQ(SplashScreenGetState(), kSplashFadingOut);
    EXPECT_TRUE(SplashScreenLogosFinished());
    EXPECT_FALSE(SplashScreenIsDone(5.4));
    EXPECT_TRUE(SplashScreenIsDone(5.5));
}

TEST_F(SplashTest, WithoutLogosOrEngineLogoTheFirstUpdateFadesOut)
{
    Splash().m_ShowOrvixSplashLogo = false;
    SplashScreenStart(10.0);
    SplashScreenIsDone(10.0);
    EXPECT_EQ(SplashScreenGetState(), kSplashFadingOut);
}

// Pausing freezes the timing: the state's start moves by the time spent paused.
TEST_F(SplashTest, PausingFreezesTheTiming)
{
    AddLogo(2.0f);
    SplashScreenStart(0.0);
    SplashScreenIsDone(0.0);
    SplashScreenSetPaused(true, 1.0);
    EXPECT_FALSE(SplashScreenIsDone(50.0));
    SplashScreenSetPaused(false, 11.0);
    EXPECT_FALSE(SplashScreenIsDone(11.5));
    EXPECT_EQ(SplashScreenGetState(), kSplashShowingLogos);
    SplashScreenIsDone(12.0);
    EXPECT_EQ(SplashScreenGetState(), kSplashFadingOut);
}

TEST_F(SplashTest, ADisabledSplashIsDoneWithoutStarting)
{
    Splash().m_ShowOrvixSplashScreen = false;
    EXPECT_TRUE(SplashScreenIsDone(0.0));
    EXPECT_EQ(SplashScreenGetState(), kSplashNotStarted);
}

TEST(SplashLayout, BackgroundCorrectionAndLogoArea)
{
    // Light logos over a light background: darkened towards 0.5.
    const ColorRGBA light = SplashBackgroundColor(ColorRGBA(0.9f, 0.9f, 0.9f, 1.0f), 1.0f, 1);
    EXPECT_NEAR(light.r, 0.5f, 1e-5f);
    EXPECT_NEAR(light.a, 1.0f, 1e-5f);
    // Dark logos over a dark background: lightened towards 0.5; no opacity, no change.
    EXPECT_NEAR(SplashBackgroundColor(ColorRGBA(0.1f, 0.1f, 0.1f, 1.0f), 1.0f, 0).g, 0.5f, 1e-5f);
    EXPECT_EQ(SplashBackgroundColor(ColorRGBA(0.9f, 0.2f, 0.1f, 1.0f), 0.0f, 1).r, 0.9f);

    const Rectf area = SplashLogoArea(200.0f, 100.0f);
    EXPECT_FLOAT_EQ(area.x, 25.0f);
    EXPECT_FLOAT_EQ(area.y, 0.0f);
    EXPECT_FLOAT_EQ(area.width, 150.0f);
    EXPECT_FLOAT_EQ(area.height, 100.0f);
}
