#include <gtest/gtest.h>

#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Testing/LogCapture.h"

using namespace shadertest;

namespace
{
class RoziroVerShaderTest : public ShaderTest
{
};

TEST_F(RoziroVerShaderTest, QueueNamesTakeAnOffsetButNoBareNumber)
{
    const struct
    {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {{"Geometry+1", true, 2001}, {"alphatest", true, 2450}, {"Transparent-100", true, 2900}, {"Overlay", true, 4000},
        {"2000", false, 7}, {"Geometryx", false, 7}, {"Later", false, 7}};
    for (const auto& c : cases)
    {
        int32_t value = 7;
        EXPECT_EQ(ParseQueueName(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST_F(RoziroVerShaderTest, UsePassTakesTheNamedPassesOrDropsItsSubShader)
{
    PassSpec base;
    base.name = "BASE";
    Shader* source = MakeShader(MakeForm("Test/Source", {{base}}));
    ASSERT_TRUE(source->IsLoaded());
    const std::string tooLong = std::string(256, 'S') + "/BASE";
    const struct
    {
        std::string useName;
        int32_t passes; // of the first sub-shader; 0 when it was dropped
    } cases[] = {{"Test/Source/BASE", 1}, {"Test/Source/Missing", 0}, {"NoSlash", 0}, {"/BASE", 0}, {tooLong, 0}};
    for (const auto& c : cases)
    {
        PassSpec use;
        use.useName = c.useName;
        PassSpec own;
        own.name = "OWN";
        // The second sub-shader is there to see whether the first was dropped.
        LogCapture log;
        Shader* user = MakeShader(MakeForm("Test/User", {{use}, {own}}));
        RoziroVerShader* form = user->GetRuntimeForm();
        ASSERT_NE(form, nullptr);
        const bool kept = form->GetSubShaderCount() == 2;
        EXPECT_EQ(kept ? form->GetSubShader(0).GetPassCount() : 0, c.passes) << c.useName.size();
        if (kept)
        {
            EXPECT_EQ(form->GetSubShader(0).GetPass(0), source->GetRuntimeForm()->GetSubShader(0).GetPass(0)); // shared, not copied
        }
        // The long name is refused rather than cut into another shader's name.
        if (c.useName.size() > 256)
        {
            EXPECT_EQ(log.Count(), 1u);
        }
    }
}

TEST_F(RoziroVerShaderTest, FallbackSubShadersFollowAndAShaderNamingItselfHasNone)
{
    PassSpec pass;
    Shader* fallback = MakeShader(MakeForm("Test/Fallback", {{pass}}));
    SerializedShader* form = MakeForm("Test/Main", {{pass}});
    form->m_FallbackName = "Test/Fallback";
    Shader* shader = MakeShader(form);
    EXPECT_EQ(shader->GetRuntimeForm()->GetSubShaderCount(), 2);
    EXPECT_EQ(shader->GetRuntimeForm()->GetSubShader(1).GetPass(0), fallback->GetRuntimeForm()->GetSubShader(0).GetPass(0));
    SerializedShader* self = MakeForm("Test/Self", {{pass}});
    self->m_FallbackName = "Test/Self";
    EXPECT_EQ(MakeShader(self)->GetRuntimeForm()->GetSubShaderCount(), 1);
    // A shader naming itself as a dependency is found while it builds, not built again from inside.
    SerializedShader* looped = MakeForm("Test/Loop", {{pass}});
    SerializedShaderDependency dep;
    dep.from = "Self";
    dep.to = "Test/Loop";
    looped->m_Dependencies.push_back(dep);
    EXPECT_TRUE(MakeShader(looped)->IsLoaded());
    SerializedShader* missing = MakeForm("Test/Lost", {{pass}});
    missing->m_FallbackName = "Test/Nowhere";
    MakeShader(missing);
    EXPECT_NE(ConsoleText().find("Shader 'Test/Lost': fallback shader 'Test/Nowhere' not found"), std::string::npos);
}

TEST_F(RoziroVerShaderTest, UnsupportedPassesGoWithTheirRenderPathOrTakeTheSubShader)
{
    MakeErrorShader();
    PassSpec base, add, always;
    base.lightMode = "ForwardBase";
    base.vertex = false;
    add.lightMode = "ForwardAdd";
    always.lightMode = "Always";
    Shader* shader = MakeShader(MakeForm("Test/Lit", {{base, add, always}}));
    ASSERT_TRUE(shader->IsLoaded());
    RoziroVerSubShader& sub = shader->GetRuntimeForm()->GetSubShader(0);
    ASSERT_EQ(sub.GetPassCount(), 1); // the forward-add pass serves the same path
    EXPECT_EQ(sub.GetPass(0)->passType, kLightModeAlways);
    EXPECT_EQ(sub.renderPathMask, 5); // only always passes
    EXPECT_NE(ConsoleText().find("Pass 'P' has no vertex shader"), std::string::npos);

    // Without a light mode the whole sub-shader goes, and the shader falls back to the error shader.
    PassSpec plain;
    plain.fragment = false;
    ConsoleText().clear();
    Shader* broken = MakeShader(MakeForm("Test/Broken", {{plain}}));
    EXPECT_FALSE(broken->IsLoaded());
    EXPECT_EQ(ConsoleText().find("All passes removed"), std::string::npos);
    EXPECT_NE(ConsoleText().find("Unsupported: 'Test/Broken' - Setting to default shader."), std::string::npos);
}

TEST_F(RoziroVerShaderTest, QueueTagsSetTheShadersQueueAndAnUndefinedOneIsReported)
{
    PassSpec pass;
    SerializedShader* form = MakeForm("Test/Queue", {{pass}});
    form->m_SubShaders[0].m_Tags.Set(ShaderTagNameToId("Queue"), ShaderTagNameToId("Transparent+5"));
    EXPECT_EQ(MakeShader(form)->GetRuntimeForm()->queue, 3005);
    SerializedShader* bad = MakeForm("Test/BadQueue", {{pass}});
    bad->m_SubShaders[0].m_Tags.Set(ShaderTagNameToId("Queue"), ShaderTagNameToId("Sometime"));
    LogCapture log;
    Shader* shader = MakeShader(bad);
    EXPECT_EQ(shader->GetRuntimeForm()->queue, 2000);
    EXPECT_TRUE(log.Has("Shader Test/BadQueue uses undefined Queue: 'Sometime'"));
}
} // namespace
