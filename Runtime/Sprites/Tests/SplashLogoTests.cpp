#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Cameras/SplashScreen.h"
#include "Runtime/GfxDevice/GfxDeviceImmediate.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/SplashScreenSettings.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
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

    // The engine's logo takes the engine's aspect and the style's colour (black but for style 1).
    ASSERT_TRUE(SplashScreenSelectLogo(1, settings, engineLogo));
    EXPECT_FLOAT_EQ(logo.duration, 3.0f);
    EXPECT_FLOAT_EQ(logo.aspect, 2.5f);
    EXPECT_EQ(logo.color, ColorRGBA(0, 0, 0, 1));
    settings.m_SplashScreenLogoStyle = 1;
    SplashScreenSelectLogo(1, settings, engineLogo);
    EXPECT_EQ(logo.color, ColorRGBA(1, 1, 1, 1));
    // Only style 1 draws its logos light.
    settings.m_SplashScreenLogoStyle = 2;
    SplashScreenSelectLogo(1, settings, engineLogo);
    EXPECT_EQ(logo.color, ColorRGBA(0, 0, 0, 1));

    ASSERT_TRUE(SplashScreenSelectLogo(2, settings, engineLogo));
    EXPECT_EQ(logo.texture, nullptr);
    SplashScreenSelectLogo(0, settings, engineLogo);
    EXPECT_FALSE(SplashScreenSelectLogo(3, settings, engineLogo));
    EXPECT_EQ(logo.texture, nullptr);
}

// The running splash picks its logos through the sprites: a listed logo cut from an atlas is drawn with
// its sprite's texture rectangle.
class RunningSplashTest : public SplashLogoTest
{
protected:
    void SetUp() override
    {
        SplashLogoTest::SetUp();
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.gles.acceptedProgramTypes[0] = 4;
        caps.gles.acceptedProgramTypeCount = 1;
        caps.maxTextureUnits = 8;
        m_Device.SetRenderer(kGfxRendererOpenGLES3);
        SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
        Shader* shader = Keep(ObjectProduce<Shader>());
        shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-GUITexture", {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
        shader->EnsureReady();
        previous = GetGameManagerByIndex(kPlayerSettingsSlot);
        player = ObjectProduce<PlayerSettings>();
        player->Reset();
        SetGameManager(kPlayerSettingsSlot, player);
        ScreenRecord& screen = GetScreenRecord();
        savedScreen = screen;
        screen.screenWidth = 400;
        screen.screenHeight = 300;
        SplashScreenReset();
    }
    void TearDown() override
    {
        SplashScreenReset();
        GetScreenRecord() = savedScreen;
        SetGameManager(kPlayerSettingsSlot, previous);
        DestroyObjectAndFree(player);
        SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
        SplashLogoTest::TearDown();
    }
    // The texture coordinates of the last immediate-mode quad.
    std::vector<Vector2f> DrawnUVs() const
    {
        std::vector<Vector2f> uvs;
        const RecordingDynamicVBO& vbo = m_Device.vbo;
        if (vbo.chunkStride != sizeof(ImmediateVertexData))
            return uvs;
        for (int i = 0; i < 4; ++i)
        {
            ImmediateVertexData v;
            memcpy(&v, vbo.vertices.data() + i * sizeof(v), sizeof(v));
            uvs.push_back(Vector2f(v.texCoords[0][0], v.texCoords[0][1]));
        }
        return uvs;
    }
    Object* previous = nullptr;
    PlayerSettings* player = nullptr;
    ScreenRecord savedScreen;
};

TEST_F(RunningSplashTest, AListedLogoIsDrawnWithItsSpritesTextureRectangle)
{
    SplashScreenSettings& splash = player->GetSplashScreen();
    splash.m_ShowOrvixSplashLogo = false;
    Sprite* own = MakeLogo(Rectf(64, 32, 128, 32));
    SplashScreenLogo entry;
    entry.logo.instanceID = own->GetInstanceID();
    entry.duration = 3.0f;
    splash.m_SplashScreenLogos.push_back(entry);

    // Without the engine logo the first update picks the first listed logo.
    SplashScreenStart(0.0);
    SplashScreenIsDone(0.0);
    SplashScreenDrawFrame(1.5);
    EXPECT_EQ(SplashScreenGetStateDuration(), 3.0f);
    const std::vector<Vector2f> uvs = DrawnUVs();
    ASSERT_EQ(uvs.size(), 4u);
    EXPECT_EQ(uvs[0], Vector2f(0.25f, 0.25f));
    EXPECT_EQ(uvs[1], Vector2f(0.25f, 0.5f));
    EXPECT_EQ(uvs[2], Vector2f(0.75f, 0.5f));
    EXPECT_EQ(uvs[3], Vector2f(0.75f, 0.25f));
}

// The background image fills the screen: the portrait one on a tall screen when there is one, its texture
// rectangle cropped to the screen's aspect and shrunk by the slow zoom; without a landscape image the
// background is the plain colour.
TEST_F(RunningSplashTest, TheBackgroundImageFillsTheScreenAtItsAspect)
{
    SplashScreenSettings& splash = player->GetSplashScreen();
    splash.m_ShowOrvixSplashLogo = false;
    const int32_t landscape = MakeTexture(256, 128)->GetInstanceID();
    const int32_t portrait = MakeTexture(64, 128)->GetInstanceID();
    splash.m_SplashScreenBackgroundLandscapeAspect = 2.0f;
    splash.m_SplashScreenBackgroundLandscapeUvs.value = Rectf(0, 0, 1, 1);
    splash.m_SplashScreenBackgroundPortraitAspect = 0.5f;
    splash.m_SplashScreenBackgroundPortraitUvs.value = Rectf(0.5f, 0, 0.5f, 1);
    struct Case
    {
        const char* name;
        int32_t width, height;
        int32_t landscape, portrait;
        int32_t animation; // 2: a custom background zoom of 10
        Rectf uv;
    };
    const Case cases[] = {
        {"wide screen, wide image: cropped left and right", 400, 300, landscape, portrait, 0, Rectf(1 / 6.0f, 0, 2 / 3.0f, 1)},
        {"tall screen takes the portrait image", 300, 400, landscape, portrait, 0, Rectf(0.5f, 1 / 6.0f, 0.5f, 2 / 3.0f)},
        {"tall screen without a portrait image", 300, 400, landscape, 0, 0, Rectf(0.3125f, 0, 0.375f, 1)},
        // z = 0.5, 2 s in all, 0.1 s in: shrunk by (0.5 * 1.9 + 1) / (0.5 * 2 + 1) = 0.975 around the centre.
        {"zoomed", 400, 300, landscape, portrait, 2, Rectf(0.175f, 0.0125f, 0.65f, 0.975f)},
        // The fixture has no white texture: the plain colour draws nothing here.
        {"no landscape image: the plain colour", 300, 400, 0, portrait, 0, Rectf(0, 0, 0, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GetScreenRecord().screenWidth = c.width;
        GetScreenRecord().screenHeight = c.height;
        splash.m_SplashScreenBackgroundLandscape.instanceID = c.landscape;
        splash.m_SplashScreenBackgroundPortrait.instanceID = c.portrait;
        splash.m_SplashScreenAnimation = c.animation;
        splash.m_SplashScreenBackgroundAnimationZoom = 10.0f;
        SplashScreenReset();
        // No logos: the first update starts the fade-out, which draws the background alone.
        SplashScreenStart(0.0);
        SplashScreenIsDone(0.0);
        m_Device.vbo.vertices.clear();
        m_Device.vbo.chunkStride = 0;
        SplashScreenDrawFrame(0.1);
        const std::vector<Vector2f> uvs = DrawnUVs();
        if (c.uv.width == 0)
        {
            EXPECT_TRUE(uvs.empty());
            continue;
        }
        ASSERT_EQ(uvs.size(), 4u);
        EXPECT_NEAR(uvs[0].x, c.uv.x, 1e-5f);
        EXPECT_NEAR(uvs[0].y, c.uv.y, 1e-5f);
        EXPECT_NEAR(uvs[2].x, c.uv.x + c.uv.width, 1e-5f);
        EXPECT_NEAR(uvs[2].y, c.uv.y + c.uv.height, 1e-5f);
    }
}

TEST_F(RunningSplashTest, ADeviceThatCannotDrawIsAskedToRecoverAndTheFrameIsSkipped)
{
    SplashScreenSettings& splash = player->GetSplashScreen();
    splash.m_ShowOrvixSplashLogo = false;
    splash.m_SplashScreenBackgroundLandscape.instanceID = MakeTexture(256, 128)->GetInstanceID();
    SplashScreenStart(0.0);
    SplashScreenIsDone(0.0);
    m_Device.validState = false;
    SplashScreenDrawFrame(0.1);
    EXPECT_EQ(m_Device.recoveries, 1);
    EXPECT_TRUE(DrawnUVs().empty());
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

    // Zooming shrinks the box by the time left; bottom alignment puts the logo on the area's lower edge,
    // however little of the box's height a wide logo fills.
    a.zoom = true;
    a.alignBottom = true;
    a.zoomAmount = 10.0f;
    a.time = 2.0f; // 2 s left: factor 1 / (2 * 10 * 0.05 + 1) = 0.5
    ASSERT_TRUE(ComputeSplashLogoRect(area, 1.0f, a, rect, alpha));
    EXPECT_FLOAT_EQ(rect.width, 200.0f);
    EXPECT_FLOAT_EQ(rect.x, 100.0f);
    EXPECT_FLOAT_EQ(rect.y, 0.0f);
    ASSERT_TRUE(ComputeSplashLogoRect(area, 2.0f, a, rect, alpha));
    EXPECT_FLOAT_EQ(rect.height, 100.0f);
    EXPECT_FLOAT_EQ(rect.y, 0.0f);
}
} // namespace
