#include <gtest/gtest.h>

#include "Runtime/Cameras/SplashScreen.h"
#include "Runtime/Objects/Managers/SplashScreenSettings.h"
#include "Runtime/Sprites/SplashLogo.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Sprites/Tests/SpriteTestSupport.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
class SplashLogoTest : public SpriteDeviceTest
{
protected:
    // A sprite covering rect of a 256 x 128 texture.
    Sprite* MakeLogo(const Rectf& rect)
    {
        Sprite* sprite = Keep(ObjectProduce<Sprite>());
        sprite->SetRect(rect);
        sprite->GetRenderData().texture = PPtr<Texture2D>(MakeTexture(256, 128));
        sprite->GetRenderData().textureRect = rect;
        return sprite;
    }
    void AddLogo(const Sprite* sprite, float duration)
    {
        SplashScreenLogo entry;
        entry.logo.instanceID = sprite ? sprite->GetInstanceID() : 0;
        entry.duration = duration;
        settings.m_SplashScreenLogos.push_back(entry);
    }
    SplashScreenSettings settings{};
};

TEST_F(SplashLogoTest, LogosAreChosenFromTheListWithTheirTextureCoordinatesAndAtLeastTwoSeconds)
{
    Sprite* engine = MakeLogo(Rectf(0, 0, 128, 64));
    Sprite* own = MakeLogo(Rectf(64, 32, 128, 32));
    const SplashEngineLogo engineLogo = {engine, 2.5f};
    settings.m_SplashScreenLogoStyle = 0;
    AddLogo(own, 0.5f);
    AddLogo(engine, 3.0f);
    AddLogo(nullptr, 1.0f);
    SplashLogoState& logo = GetSplashLogoState();

    ASSERT_TRUE(SplashScreenSelectLogo(0, settings, engineLogo));
    EXPECT_FLOAT_EQ(logo.duration, 2.0f);
    EXPECT_FLOAT_EQ(logo.aspect, 4.0f);
    EXPECT_EQ(logo.texture, own->GetRenderData().texture.Get());
    EXPECT_EQ(logo.color, ColorRGBA(1, 1, 1, 1));
    EXPECT_FLOAT_EQ(logo.uv.x, 0.25f);
    EXPECT_FLOAT_EQ(logo.uv.y, 0.25f);
    EXPECT_FLOAT_EQ(logo.uv.width, 0.5f);
    EXPECT_FLOAT_EQ(logo.uv.height, 0.25f);

    // The engine's logo takes the engine's aspect and the style's colour (black for style 0).
    ASSERT_TRUE(SplashScreenSelectLogo(1, settings, engineLogo));
    EXPECT_FLOAT_EQ(logo.duration, 3.0f);
    EXPECT_FLOAT_EQ(logo.aspect, 2.5f);
    EXPECT_EQ(logo.color, ColorRGBA(0, 0, 0, 1));
    settings.m_SplashScreenLogoStyle = 1;
    SplashScreenSelectLogo(1, settings, engineLogo);
    EXPECT_EQ(logo.color, ColorRGBA(1, 1, 1, 1));

    ASSERT_TRUE(SplashScreenSelectLogo(2, settings, engineLogo));
    EXPECT_EQ(logo.texture, nullptr);
    SplashScreenSelectLogo(0, settings, engineLogo);
    EXPECT_FALSE(SplashScreenSelectLogo(3, settings, engineLogo));
    EXPECT_EQ(logo.texture, nullptr);
}

// The splash screen finds a logo's texture and pixel rectangle through the sprites, which install the
// lookup when they initialise; anything that is no sprite with a texture gives none.
TEST_F(SplashLogoTest, TheSplashScreenResolvesLogoSpritesThroughTheSprites)
{
    Sprite* own = MakeLogo(Rectf(64, 32, 128, 32));
    Texture2D* texture = nullptr;
    Rectf rect;
    ASSERT_TRUE(SplashScreenResolveLogoSprite(own->GetInstanceID(), texture, rect));
    EXPECT_EQ(texture, own->GetRenderData().texture.Get());
    EXPECT_EQ(rect, Rectf(64, 32, 128, 32));
    Sprite* bare = Keep(ObjectProduce<Sprite>());
    EXPECT_FALSE(SplashScreenResolveLogoSprite(bare->GetInstanceID(), texture, rect));
    const int32_t textureID = own->GetRenderData().texture.GetInstanceID();
    EXPECT_FALSE(SplashScreenResolveLogoSprite(textureID, texture, rect)) << "a texture is no sprite";
    EXPECT_FALSE(SplashScreenResolveLogoSprite(0, texture, rect));
}

TEST(SplashLogoAnimationTest, LogosFadeOverPointEightSecondsAndFitTheirAspect)
{
    const Rectf area(0, 0, 400, 400);
    SplashLogoAnimation a = {false, false, 0.0f, 1.0f, 0.0f, 1.0f, 4.0f};
    Rectf rect;
    float alpha = -1.0f;
    for (float t : {1.0f, 4.0f})
    {
        a.time = t;
        EXPECT_FALSE(ComputeSplashLogoRect(area, 2.0f, a, rect, alpha)) << t;
        EXPECT_FLOAT_EQ(alpha, 0.0f);
    }
    a.time = 1.4f;
    ASSERT_TRUE(ComputeSplashLogoRect(area, 2.0f, a, rect, alpha));
    EXPECT_FLOAT_EQ(alpha, 0.5f);
    a.time = 1.8f;
    ASSERT_TRUE(ComputeSplashLogoRect(area, 2.0f, a, rect, alpha));
    EXPECT_FLOAT_EQ(alpha, 1.0f);
    // A 2:1 logo in a square area: the full width, half the height, centred.
    EXPECT_FLOAT_EQ(rect.x, 0.0f);
    EXPECT_FLOAT_EQ(rect.width, 400.0f);
    EXPECT_FLOAT_EQ(rect.height, 200.0f);
    EXPECT_FLOAT_EQ(rect.y, 100.0f);
    a.time = 3.2f;
    ASSERT_TRUE(ComputeSplashLogoRect(area, 2.0f, a, rect, alpha));
    EXPECT_FLOAT_EQ(alpha, 1.0f);

    // Zooming shrinks the box by the time left; top alignment centres within the box at the area's top.
    a.zoom = true;
    a.alignTop = true;
    a.zoomAmount = 10.0f;
    a.time = 2.0f; // 2 s left: factor 1 / (2 * 10 * 0.05 + 1) = 0.5
    ASSERT_TRUE(ComputeSplashLogoRect(area, 1.0f, a, rect, alpha));
    EXPECT_FLOAT_EQ(rect.width, 200.0f);
    EXPECT_FLOAT_EQ(rect.x, 100.0f);
    EXPECT_FLOAT_EQ(rect.y, 0.0f);
}
} // namespace
