/*
 * Runs the capability probe over a scripted fake driver, and once over Mesa, and checks the level
 * it settles on and the limits, formats and quirks it records. The results land in the process's
 * GraphicsCaps, so each new probe is preceded by ResetGraphicsCaps to keep one run's values out of
 * the next. With the fake driver the order is reset, script the version, extensions and integers,
 * call Probe, then read the caps; a script changed after Probe has no effect on them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/FakeGL.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"

namespace
{
std::vector<int32_t> AcceptedTypes(const GraphicsCaps& caps)
{
    return std::vector<int32_t>(caps.gles.acceptedProgramTypes, caps.gles.acceptedProgramTypes + caps.gles.acceptedProgramTypeCount);
}

class GraphicsCapsGLESTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetFakeGL();
        ResetGraphicsCaps();
    }
    // The API objects here belong to the fixture or to a test's scope, so the current pointer must
    // not be left on one of them.
    void TearDown() override { SetCurrentGLApi(nullptr); }
    // The probe over the fake driver for the requested level; the final level.
    uint32_t Probe(uint32_t requested)
    {
        GLTestCapture capture;
        FillFakeGLApi(m_Api, requested);
        // The level goes in as the request and comes back as what the context can give.
        uint32_t level = requested;
        DetectGLESCaps(m_Api, GetGraphicsCaps(), level);
        // The text is copied out while the capture is still alive.
        m_Console = capture.ConsoleText();
        return level;
    }
    GLApi m_Api;
    std::string m_Console;
};

// The probe on the machine's own driver, at the two levels the player asks for.
TEST_F(GraphicsCapsGLESTest, ProbesMesaAtOpenGLES3And2)
{
    std::string reason;
    std::shared_ptr<host::EAGLContext> context = MakeMesaContext(host::kEAGLRenderingAPIOpenGLES3, &reason);
    if (!context)
        GTEST_SKIP() << "no OpenGL ES context here: " << reason;
    struct Case
    {
        uint32_t level;
        std::vector<int32_t> types;
        bool shadowSamplers;
    };
    // Both rows probe the same OpenGL ES 3 context, so the second one shows what a lower request
    // alone changes.
    for (const Case& c : {Case{kGLES30, {4}, true}, Case{kGLES20, {5}, false}})
    {
        ResetGraphicsCaps();
        GLApi api;
        uint32_t level = c.level;
        std::string console;
        {
            GLTestCapture capture;
            ASSERT_TRUE(GLApiInit(api, level));
            console = capture.ConsoleText();
        }
        const GraphicsCaps& caps = GetGraphicsCaps();
        EXPECT_EQ(level, c.level);
        EXPECT_NE(console.find("Renderer: llvmpipe"), std::string::npos) << console.substr(0, 200);
        EXPECT_NE(console.find("Vendor:   Mesa"), std::string::npos);
        EXPECT_NE(console.find("Version:  OpenGL ES 3.2 Mesa"), std::string::npos);
        // This number is read from the version string, so it stays 3 even when the level asked for
        // is OpenGL ES 2.0.
        EXPECT_NE(console.find("GLES:     3\n"), std::string::npos);
        EXPECT_NE(console.find("GL_OES_texture_3D"), std::string::npos);
        EXPECT_EQ(AcceptedTypes(caps), c.types);
        EXPECT_EQ(caps.gles.maxVertexAttributes, 15);
        EXPECT_EQ(caps.maxTextureUnits, 32);
        // OpenGL ES 2.0 has multisampling only through extensions llvmpipe lacks.
        EXPECT_EQ(caps.gles.maxSamples, level == kGLES30 ? 4 : 1);
        EXPECT_EQ(caps.hasMSAA != 0, level == kGLES30);
        // Both flags are 1 even on a software renderer, so neither can be used to tell one
        // vendor's GPU from another's.
        EXPECT_EQ(caps.gles.isPowerVR, 1);
        EXPECT_EQ(caps.gles.isTileBasedGpu, 1);
        EXPECT_EQ(caps.hasTransformFeedbackSkinning, 0);
        EXPECT_EQ(caps.usesGLTextureOrigin, 1) << "render textures are never drawn turned over here";
        // Shadow samplers are core from OpenGL ES 3.0 on, whatever the extension list says.
        const bool shadowSamplers = c.shadowSamplers || HasGLExtension(api, "GL_EXT_shadow_samplers");
        EXPECT_EQ(caps.hasShadowSamplers != 0, shadowSamplers);
        EXPECT_EQ(caps.IsFormatRenderable(144), shadowSamplers);
        EXPECT_TRUE(caps.IsFormatSampleable(8) && caps.IsFormatRenderable(8));
        EXPECT_TRUE(caps.IsFormatSampleable(128)) << "ASTC";
        EXPECT_FALSE(caps.IsFormatSampleable(108)) << "PVRTC";
        EXPECT_EQ(caps.IsFormatSampleable(118), level != kGLES20) << "ETC2";
        EXPECT_EQ(caps.textureFormatSupport[kDeferredPrerequisiteFormat], 1) << "sampleable depth";
        // The probe must leave no program bound and the state cache in step with GL, since the
        // device goes on with this same API object.
        EXPECT_EQ(api.GetCurrentProgram(), 0u);
        EXPECT_TRUE(api.IsCacheValid());
    }
    host::EAGLContext::SetCurrentContext(nullptr);
}

TEST_F(GraphicsCapsGLESTest, LevelFollowsTheContextVersion)
{
    struct Case
    {
        const char* version;
        int major, minor;
        uint32_t requested, expected;
        std::vector<int32_t> types;
    };
    // The level is the lower of the request and the context's version: a 3.0 context asked for
    // kGLES31AEP gives kGLES30, and a 4.5 context asked for kGL43 stays at kGL43. The program
    // types are compared in order, so {4, 3} and {3, 4} are different answers.
    const Case cases[] = {
        {"OpenGL ES 3.0 X", 3, 0, kGLES31AEP, kGLES30, {4}},
        {"OpenGL ES 3.2 X", 3, 2, kGLES31AEP, kGLES31AEP, {4, 3, 2}},
        {"OpenGL ES 3.2 X", 3, 2, kGLES31, kGLES31, {4, 3}},
        {"OpenGL ES 2.0 X", 2, 0, kGLES30, kGLES20, {5}},
        {"4.1 Desktop", 4, 1, kGL45, kGL41, {6, 7}},
        {"3.2 Desktop", 3, 2, kGL45, kGL32, {6}},
        {"3.3 Desktop", 3, 3, kGL45, kGL33, {6}},
        {"4.5 Desktop", 4, 5, kGL43, kGL43, {6, 7, 8}},
    };
    for (const Case& c : cases)
    {
        // SetUp's reset serves only the first row; without this one a row would inherit the script
        // of the row before.
        FakeGLScript& script = ResetFakeGL();
        ResetGraphicsCaps();
        script.version = c.version;
        script.integers[GL_MAJOR_VERSION] = c.major;
        script.integers[GL_MINOR_VERSION] = c.minor;
        EXPECT_EQ(Probe(c.requested), c.expected) << c.version;
        EXPECT_EQ(AcceptedTypes(GetGraphicsCaps()), c.types) << c.version;
        EXPECT_EQ(GetGraphicsCaps().hasTransformFeedbackSkinning, 0);
    }
}

TEST_F(GraphicsCapsGLESTest, VersionTextGivesTheNumberAndDriver)
{
    GetFakeGL().version = "OpenGL ES 3.0 V@415.0 build";
    Probe(kGLES30);
    const GraphicsCaps& caps = GetGraphicsCaps();
    EXPECT_EQ(caps.gles.versionNumberFromString, 3);
    // The driver text is what follows the version number, here everything after "3.0 ".
    EXPECT_STREQ(caps.driverText.c_str(), "V@415.0 build");
    EXPECT_STREQ(caps.apiVersionText.c_str(), "OpenGL ES 3.0 V@415.0 build");
    EXPECT_NE(m_Console.find("GLES:     3\n"), std::string::npos);

    // Text without the "OpenGL ES" prefix is taken as desktop: the number stays 0, the driver text
    // becomes "n/a", and "OpenGL " is put in front of the version text.
    ResetGraphicsCaps();
    GetFakeGL().version = "4.1 Vendor";
    GetFakeGL().integers[GL_MAJOR_VERSION] = 4;
    GetFakeGL().integers[GL_MINOR_VERSION] = 1;
    Probe(kGL45);
    EXPECT_EQ(GetGraphicsCaps().gles.versionNumberFromString, 0);
    EXPECT_STREQ(GetGraphicsCaps().driverText.c_str(), "n/a");
    EXPECT_STREQ(GetGraphicsCaps().apiVersionText.c_str(), "OpenGL 4.1 Vendor");
}

TEST_F(GraphicsCapsGLESTest, VendorsAndTheirQuirks)
{
    struct Case
    {
        const char* renderer;
        uint32_t level;
        // The quirk depends on the level as well as the renderer: the same PowerVR SGX 543 has it
        // at OpenGL ES 2.0 and not at 3.0.
        bool legacy;
        bool disjointTimer;
    };
    const Case cases[] = {
        {"PowerVR SGX 543", kGLES20, true, true},
        {"PowerVR SGX 543", kGLES30, false, true},
        {"Adreno (TM) 330", kGLES30, false, false},
        {"NVIDIA Tegra", kGLES30, false, false},
        {"Mali-T760", kGLES30, false, true},
    };
    for (const Case& c : cases)
    {
        FakeGLScript& script = ResetFakeGL();
        ResetGraphicsCaps();
        script.renderer = c.renderer;
        // Every row announces the timer extension, so a row that expects no timer query shows the
        // renderer name overruling the extension list.
        script.extensions = {"GL_EXT_disjoint_timer_query"};
        if (c.level == kGLES20)
            script.version = "OpenGL ES 2.0 X";
        Probe(c.level);
        const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
        EXPECT_EQ(g.isLegacyES2Gpu != 0, c.legacy) << c.renderer;
        EXPECT_EQ(g.hasDisjointTimerQuery != 0, c.disjointTimer) << c.renderer;
        EXPECT_EQ(g.isPowerVR, 1) << "every GPU counts as tile-based here";
    }
    ResetFakeGL().renderer = "Mali-T760";
    ResetGraphicsCaps();
    Probe(kGLES30);
    EXPECT_EQ(GetGraphicsCaps().gles.freeBufferTargets, 1);
}

TEST_F(GraphicsCapsGLESTest, ClampedContextKeepsOnlyTheLevelsFormats)
{
    GetFakeGL().extensions = {"GL_EXT_texture_compression_s3tc", "GL_IMG_texture_compression_pvrtc", "GL_AMD_compressed_ATC_texture",
        "GL_OES_compressed_ETC1_RGB8_texture", "GL_KHR_texture_compression_astc_ldr"};
    {
        // The switch lasts for this block only; the second probe below sees the same extensions
        // without it.
        ScopedCommandLine line({"-force-clamped"});
        Probe(kGLES30);
        const GraphicsCaps& caps = GetGraphicsCaps();
        for (int32_t format : {94, 108, 115, 128})
            EXPECT_FALSE(caps.IsFormatSampleable(format)) << format;
        // These two come with OpenGL ES 3.0 itself, so ignoring the extensions does not take them
        // away.
        EXPECT_TRUE(caps.IsFormatSampleable(117));
        EXPECT_TRUE(caps.IsFormatSampleable(118));
    }
    ResetGraphicsCaps();
    Probe(kGLES30);
    for (int32_t format : {94, 108, 115, 117, 128})
        EXPECT_TRUE(GetGraphicsCaps().IsFormatSampleable(format)) << format;
}

TEST_F(GraphicsCapsGLESTest, LimitsAreClampedToTheBackEndsTables)
{
    struct Case
    {
        GLint colorAttachments;
        // The reported count held between 1 and 8: 16 is stored as 8 and 0 as 1.
        int32_t stored;
        bool four, eight;
    };
    // The level's own bits already carry four targets; a count below one adds nothing.
    for (const Case& c : {Case{4, 4, true, false}, Case{16, 8, true, true}, Case{0, 1, true, false}})
    {
        ResetFakeGL().integers[GL_MAX_COLOR_ATTACHMENTS] = c.colorAttachments;
        ResetGraphicsCaps();
        Probe(kGLES30);
        const GraphicsCaps& caps = GetGraphicsCaps();
        EXPECT_EQ(caps.maxColorAttachments, c.stored);
        EXPECT_EQ((caps.shaderFeatureBits & kShaderFeatureFourTargets) != 0, c.four);
        EXPECT_EQ((caps.shaderFeatureBits & kShaderFeatureEightTargets) != 0, c.eight);
    }
    const GraphicsCaps& caps = GetGraphicsCaps();
    EXPECT_EQ(caps.gles.maxUniformBufferBindings, 64);
    EXPECT_EQ(caps.gles.maxVertexAttributes, 15);
    EXPECT_EQ(caps.maxTextureUnits, 32);

    // A driver that reports no samples still gets a count of 1, which means no multisampling, so
    // the stored value is never zero here.
    ResetFakeGL().integers[GL_MAX_SAMPLES] = 0;
    ResetGraphicsCaps();
    Probe(kGLES30);
    EXPECT_FALSE(GetGraphicsCaps().hasMSAA);
    EXPECT_EQ(GetGraphicsCaps().gles.maxSamples, 1);
}

TEST_F(GraphicsCapsGLESTest, EmptyExtensionListIsReported)
{
    // The fake driver's extension list is empty unless a test fills it. The probe reports that and
    // carries on with what the level guarantees.
    Probe(kGLES30);
    EXPECT_NE(m_Console.find("glGetString(GL_EXTENSIONS) - failure\n"), std::string::npos);
    EXPECT_FALSE(GetGraphicsCaps().hasSRGB == 0) << "sRGB is core at OpenGL ES 3.0";
}
} // namespace
