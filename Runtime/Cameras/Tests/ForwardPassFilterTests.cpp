// Which of a material's passes the forward loop may draw, as the materials' half of the seam answers it.
#include <gtest/gtest.h>

#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"

void InstallMaterialPasses();

namespace
{
class ForwardPassFilterTest : public shadertest::ShaderTest
{
protected:
    void SetUp() override
    {
        shadertest::ShaderTest::SetUp();
        MakeErrorShader();
        m_Saved = GetRenderMaterialOps();
        InstallMaterialPasses();
    }
    void TearDown() override
    {
        SetRenderMaterialOps(m_Saved);
        shadertest::ShaderTest::TearDown();
    }
    const RenderMaterialOps* m_Saved = nullptr;
};

// A pass that asks for soft vegetation draws only while the quality level has it on; a light mode the
// material turns off, named in any case, never draws; the other passes always do.
TEST_F(ForwardPassFilterTest, SoftVegetationAndDisabledLightModesDropPasses)
{
    shadertest::PassSpec base, add, vegetation;
    base.lightMode = "ForwardBase";
    add.lightMode = "ForwardAdd";
    vegetation.lightMode = "ForwardBase";
    SerializedShader* form = shadertest::MakeForm("Test/Vegetation", {{base, add, vegetation}});
    form->m_SubShaders[0].m_Passes[2].m_State.m_Tags.Set(ShaderTagNameToId("RequireOptions"), ShaderTagNameToId("SoftVegetation"));
    Shader* shader = MakeShader(form);
    Material* material = Track(MaterialCreate(shader));
    ASSERT_NE(material->m_SharedData, nullptr);
    const RenderMaterialOps& ops = *GetRenderMaterialOps();
    ASSERT_NE(ops.forwardPassUsable, nullptr);

    struct Case
    {
        const char* disabled;
        bool softVegetation;
        bool usable[3];
    };
    const Case cases[] = {
        {"", true, {true, true, true}},
        {"", false, {true, true, false}},
        {"forwardadd", true, {true, false, true}},
        {"FORWARDBASE", false, {false, true, false}},
        {"ShadowCaster", true, {true, true, true}},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(material->EnsureUnique());
        dynamic_array<int32_t>& disabled = material->GetWritableData().disabledPasses;
        disabled.clear();
        if (*c.disabled)
            disabled.push_back(ShaderTagNameToId(c.disabled));
        for (int32_t pass = 0; pass < 3; ++pass)
            EXPECT_EQ(ops.forwardPassUsable(material->GetInstanceID(), nullptr, -1, pass, c.softVegetation), c.usable[pass])
                << "pass " << pass << " with '" << c.disabled << "' disabled, soft vegetation " << c.softVegetation;
    }
    // A pass the sub-shader does not have, or a material that is gone, draws nothing.
    EXPECT_FALSE(ops.forwardPassUsable(material->GetInstanceID(), nullptr, -1, 3, true));
    EXPECT_FALSE(ops.forwardPassUsable(0, nullptr, -1, 0, true));
}
} // namespace
