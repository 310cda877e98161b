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
