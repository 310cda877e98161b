// The Metal programs the build writes beside the GLSL ones: the variant's stage text and the layout the
// device binds, which the Metal stand-in's natives read back from the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Host/Metal/MetalShadingNatives.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Testing/LogCapture.h"
#include "Tools/ContentBuilder/Build/MetalProgramContent.h"

namespace
{
TEST(MetalProgramContentTest, StagesKeepTheLinesTheirKeywordsSelect)
{
    const std::string glsl = "a\n#ifdef VERTEX\nv\n#ifndef FOG\nnofog\n#else\nfog\n#endif\n#endif\n"
                             "#if defined(FOG) || defined(SHADOWS)\neither\n#elif defined(FRAGMENT) && !defined(FOG)\nfragment-only\n#endif\nz\n";
    struct Case
    {
        std::vector<std::string> keywords;
        const char* stage;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "VERTEX", "a\nv\nnofog\nz\n"},
        {{"FOG"}, "VERTEX", "a\nv\nfog\neither\nz\n"},
        {{}, "FRAGMENT", "a\nfragment-only\nz\n"},
        {{"SHADOWS"}, "FRAGMENT", "a\neither\nz\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectGlslStage(glsl, c.keywords, c.stage), c.expected) << c.stage;
}

TEST(MetalProgramContentTest, TheLayoutPutsUniformsBlocksTexturesAndInputsWhereTheTextSays)
{
    const std::string glsl = "#version 300 es\nuniform highp mat4 orvix_ObjectToWorld;\nuniform mediump vec4 _Color;\nuniform highp float _Scale;\n"
                             "#ifdef SHADOWS\nuniform highp sampler2DShadow _ShadowMap;\n#endif\nuniform lowp sampler2D _MainTex;\n"
                             "#ifdef VERTEX\nlayout(std140) uniform Instances\n{\n    highp mat4 matrices[4];\n    highp vec4 colours[4];\n};\n"
                             "in highp vec4 _glesVertex;\nin highp vec2 _glesMultiTexCoord0;\nvoid main()\n{\n    gl_Position = _glesVertex;\n}\n#endif\n";
    MetalProgramLayout layout;
    ASSERT_TRUE(MakeMetalProgramLayout("Fixture.glsl", glsl, {"SHADOWS"}, "Fixture", layout));
    ASSERT_EQ(layout.buffers.size(), 2u);
    EXPECT_EQ(layout.buffers[0].size, 96);
    EXPECT_EQ(layout.buffers[1].name, "Instances");
    EXPECT_EQ(layout.buffers[1].size, 320);
    EXPECT_EQ(layout.channelMask, (1u << 0) | (1u << 3));
    ASSERT_EQ(layout.textures.size(), 2u);
    EXPECT_TRUE(layout.textures[0].shadow);
    // The natives read the same places out of the text the device keeps.
    const host::MTLShadingLayout parsed = host::MTLParseShadingLayout(layout.text);
    EXPECT_TRUE(parsed.Defined("SHADOWS"));
    EXPECT_EQ(parsed.textures.at("_ShadowMap"), 0u);
    EXPECT_EQ(parsed.textures.at("_MainTex"), 1u);
    const struct
    {
        const char* name;
        uint32_t buffer, offset;
    } members[] = {{"orvix_ObjectToWorld", 0, 0}, {"_Color", 0, 64}, {"_Scale", 0, 80}, {"matrices", 1, 0}, {"colours", 1, 256}};
    for (const auto& m : members)
    {
        ASSERT_TRUE(parsed.members.count(m.name)) << m.name;
        EXPECT_EQ(parsed.members.at(m.name).buffer, m.buffer) << m.name;
        EXPECT_EQ(parsed.members.at(m.name).offset, m.offset) << m.name;
    }

    LogCapture log;
    EXPECT_FALSE(MakeMetalProgramLayout("Bad.glsl", "#version 300 es\n#ifdef VERTEX\nin highp vec4 position;\n#endif\n", {}, "Bad", layout));
    EXPECT_FALSE(MakeMetalProgramLayout("Bad.glsl", "#version 300 es\nuniform highp mat3 _Rotation;\n", {}, "Bad", layout));
    auto logged = [&](const std::string& text) {
        return std::any_of(log.Messages().begin(), log.Messages().end(), [&](const CapturedLogMessage& m) { return m.message.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(logged("'Bad.glsl': the vertex input 'position' is no channel the device binds."));
    EXPECT_TRUE(logged("'Bad.glsl': the uniform '_Rotation' has a type the Metal layout does not hold."));
}

} // namespace
