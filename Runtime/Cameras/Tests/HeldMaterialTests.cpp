#include <gtest/gtest.h>
#include <cstring>
#include <functional>

#include "Runtime/Cameras/CubemapFilters.h"
#include "Runtime/Cameras/GUITexture.h"
#include "Runtime/Cameras/ImageFilters.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Shaders/BuiltinMaterials.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
class HeldMaterialTest : public shadertest::ShaderTest
{
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        GetGraphicsCaps().renderTextureFormatSupport[0] = 1;
    }

public:
    RenderTexture& Target(int32_t dimension)
    {
        RenderTexture* t = Track(ObjectProduce<RenderTexture>());
        t->Reset();
        RenderTextureDesc d;
        d.width = d.height = 4;
        d.dimension = dimension;
        d.depthFormat = kDepthFormatNone;
        t->SetDesc(d);
        t->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        return *t;
    }
    static Material* MaterialOf(const char* shaderName) { return shadertest::MaterialOfShader(shaderName); }
};
} // namespace

// The engine keeps these hidden materials from one draw to the next; destroying every object (as a
// teardown does) must not leave a draw using a freed one.
TEST_F(HeldMaterialTest, AHiddenMaterialDestroyedUnderItsCacheIsMadeAgainOnTheNextDraw)
{
    const struct
    {
        const char* shader;
        std::function<bool(HeldMaterialTest&)> draw;
    } cases[] = {
        {"Hidden/CubeBlend", [](HeldMaterialTest& t) { return CubemapBlend(nullptr, nullptr, t.Target(4), 0.5f); }},
        {"Hidden/BlitCopy",
            [](HeldMaterialTest& t) {
                GraphicsBlit(GetDefaultPassContext(), &t.Target(2), &t.Target(2), 0, Vector2f(1, 1), Vector2f(0, 0), false);
                return true;
            }},
        {"Hidden/Internal-GUITexture",
            [](HeldMaterialTest& t) {
                DrawGUITextureFullRect(Rectf(0, 0, 4, 4), &t.Target(2), ColorRGBA32(255, 255, 255, 255), nullptr, 0);
                return true;
            }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.shader);
        MakeShader(shadertest::MakeForm(c.shader, {{shadertest::PassSpec()}}));
        ASSERT_TRUE(c.draw(*this));
        Material* first = MaterialOf(c.shader);
        ASSERT_NE(first, nullptr);
        const int32_t firstID = first->GetInstanceID();
        DestroyObjectAndFree(first);

        m_Device.ClearLog();
        ASSERT_TRUE(c.draw(*this));
        EXPECT_NE(m_Device.GetLog().find("SetShaders"), std::string::npos) << m_Device.GetLog();
        Material* again = MaterialOf(c.shader);
        ASSERT_NE(again, nullptr);
        EXPECT_NE(again->GetInstanceID(), firstID);
        Track(again);
    }
}

// The materials engine code falls back on are handed out again after they are destroyed, as new ones.
TEST_F(HeldMaterialTest, ABuiltinMaterialDestroyedUnderItsAccessorIsMadeAgain)
{
    MakeShader(shadertest::MakeForm("Standard", {{shadertest::PassSpec()}}));
    GetEngineCallbacks().afterEngineInitGraphics.Invoke();
    for (Material* (*get)() : {&GetDefaultRendererMaterial, &GetStandardMaterial, &GetStencilWriteMaterial})
    {
        Material* first = get();
        ASSERT_NE(first, nullptr);
        const int32_t firstID = first->GetInstanceID();
        DestroyObjectAndFree(first);
        Material* again = get();
        ASSERT_NE(again, nullptr);
        EXPECT_NE(again->GetInstanceID(), firstID);
        EXPECT_EQ(PPtrGetObject(again->GetInstanceID()), again);
        EXPECT_EQ(get(), again);
        Track(again);
    }
    ForgetBuiltinMaterials();
}
