#include <gtest/gtest.h>

#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/Engine/Sprites/Sprites.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Sprites/SpriteRenderer.h"

using mr::Ref;

namespace
{
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new BridgeTestEnvironment(true));

template<class T>
Ref<T> Managed(Object* native)
{
    return Ref<T>(static_cast<T*>(ScriptingObjectForNative(native)));
}

TEST(SpriteBindingsTest, ScriptsReadSpriteDataAndTintRenderers)
{
    Sprite* sprite = ObjectProduce<Sprite>();
    sprite->SetRect(Rectf(1, 2, 30, 40));
    sprite->SetBorder(Vector4f(3, 4, 5, 6));
    sprite->SetPixelsToUnits(32);
    sprite->GetRenderData().textureRect = Rectf(7, 8, 9, 10);
    Ref<OrvixEngine::Sprite> managed = Managed<OrvixEngine::Sprite>(sprite);
    ASSERT_TRUE(managed);
    EXPECT_EQ(managed->get_rect().m_Width, 30.0f);
    EXPECT_EQ(managed->get_border().w, 6.0f);
    EXPECT_EQ(managed->get_pixelsPerUnit(), 32.0f);
    EXPECT_EQ(managed->get_textureRect().m_XMin, 7.0f);
    EXPECT_FALSE(managed->get_packed());
    EXPECT_FALSE(managed->get_texture());
    // Without a texture the coordinates are the whole picture.
    EXPECT_EQ(OrvixEngine::Sprites::DataUtility::GetOuterUV(managed).z, 1.0f);
    EXPECT_EQ(OrvixEngine::Sprites::DataUtility::GetMinSize(managed).y, 10.0f);

    sprite->GetRenderData().settingsRaw = kSpritePacked;
    EXPECT_EQ(RaisedBy([&] { managed->get_textureRect(); }).Text(), "OrvixEngine.OrvixException: Sprite is not rectangle-packed. TextureRect is invalid.");
    sprite->GetRenderData().settingsRaw = kSpritePacked | kSpritePackingRectangle;
    EXPECT_TRUE(managed->get_packed());
    EXPECT_EQ(managed->get_textureRect().m_YMin, 8.0f);

    const char* const classes[] = {"Transform", "SpriteRenderer", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Tinted", classes);
    SpriteRenderer* renderer = go->QueryComponent<SpriteRenderer>();
    Managed<OrvixEngine::SpriteRenderer>(renderer)->set_color(OrvixEngine::Color{0.5f, 0.25f, 1, 1});
    EXPECT_EQ(renderer->GetColor().g, 0.25f);
    DestroyGameObjectHierarchy(*go);

    DestroyObjectAndFree(sprite);
    EXPECT_EQ(RaisedBy([&] { managed->get_rect(); }).type, "System.NullReferenceException");
}
} // namespace
