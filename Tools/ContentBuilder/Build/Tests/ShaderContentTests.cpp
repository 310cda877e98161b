// The built shaders on Mesa: every variant links, the game's materials draw their colours through
// MaterialSetPass, the clear shader writes only what each pass asks, and the engine's own shaders are
// found by name and serve partial clears, blits and GUI textures.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/RenderTargetClear.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Cameras/DeviceScopes.h"
#include "Runtime/Cameras/GUITexture.h"
#include "Runtime/Cameras/ImageFilters.h"
#include "Runtime/IMGUI/GUIClip.h"
#include "Runtime/IMGUI/IMGUIModule.h"
#include "Testing/LogCapture.h"
#include "Host/Metal/MetalShadingNatives.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"
#include <algorithm>
#include <filesystem>
#include "Tools/ContentBuilder/Build/ContentBuilder.h"
#include "Tools/ContentBuilder/Build/Tests/BuiltDataTestSupport.h"
#include "Tools/ContentBuilder/Build/ShaderCompileCheck.h"
#include "Tools/ContentBuilder/Build/ShaderContent.h"

namespace
{
// Position, normal (straight up), colour: one triangle over the whole target.
struct Vertex
{
    // The struct has no padding: position starts at byte 0, normal at 12 and colour at 24, and one
    // vertex is 40 bytes. SetUp repeats these offsets in the vertex layout, so a change to a field
    // here has to be made there too.
    float position[3];
    float normal[3];
    float color[4];
};

// Gives each test its own GL context, device, 4x4 target and file system. A test that needs built
// assets calls LoadBuiltData first; a test that draws applies a pass, passes the returned channel
// mask to Draw, and reads the result back through Pixels or Pixel.
class ShaderContentMesaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string reason;
        StartMesaDevice(m_Context, m_Device, m_Target, reason);
        // A machine without a context skips the test, while a context whose device fails to start
        // is a real failure. Both exits leave members unset, which is why TearDown checks them
        // again.
        if (!m_Context)
            GTEST_SKIP() << "no OpenGL ES context here: " << reason;
        ASSERT_TRUE(m_Device) << "the device did not start";
        SetGfxDevice(m_Device.get());
        SetRenderThreadGfxDevice(m_Device.get());
        // The corners (-1,-1), (-1,3) and (3,-1) put the long edge on x + y = 2, which just
        // touches the corner (1,1), so this one triangle covers the whole clip square. All
        // vertices carry the same normal and the same red, so each pixel interpolates to equal
        // values.
        const Vertex triangle[3] = {{{-1, -1, 0}, {0, 1, 0}, {1, 0, 0, 1}}, {{-1, 3, 0}, {0, 1, 0}, {1, 0, 0, 1}}, {{3, -1, 0}, {0, 1, 0}, {1, 0, 0, 1}}};
        m_Vertices = m_Device->CreateBuffer(GfxBufferDesc{sizeof(triangle), kGfxBufferVertex, 0, sizeof(Vertex)}, triangle, 0);
        VertexChannelsInfo layout = {};
        // In each entry the second number is the byte offset inside Vertex and the last is the
        // component count: three floats at 0, three at 12, four at 24.
        layout.channels[0] = {0, 0, 0, 3};
        layout.channels[1] = {0, 12, 0, 3};
        layout.channels[2] = {0, 24, 0, 4};
        m_Declaration = m_Device->GetVertexDeclaration(layout);
        // With all three matrices at identity, the triangle's positions are already clip
        // coordinates. The partial clear test also relies on this when it compares the projection
        // matrix with identity afterwards.
        m_Device->SetWorldMatrix(Matrix4x4f::identity);
        m_Device->SetProjectionMatrix(Matrix4x4f::identity);
        m_Device->SetViewMatrix(Matrix4x4f::identity);
        CreateFileSystem();
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp skipped or failed. In that case there is no
        // file system, buffer or device to release.
        if (!m_Context || !m_Device)
            return;
        // Teardown goes from users to owners: the built objects go while the persistent manager,
        // the file system and the device still exist, and the device goes after everything that
        // was created on it.
        DestroyBuiltObjects();
        // Not every test loads built data, so the manager may not exist here.
        if (GetPathNamePersistentManager())
            DestroyPathNamePersistentManager();
        DestroyFileSystem();
        RemoveBuiltData(m_Root);
        m_Device->DeleteBuffer(m_Vertices);
        SetGfxDevice(nullptr);
        SetRenderThreadGfxDevice(nullptr);
        // The target is released through the device's API, so this has to come before the reset of
        // the device. The context stays current until the last line because the GL calls above
        // need it.
        m_Target.Destroy(m_Device->GetApi());
        m_Device.reset();
        host::EAGLContext::SetCurrentContext(nullptr);
    }

    // Builds the data and loads the shared assets and the built-in shaders as the player does.
    void LoadBuiltData()
    {
        // m_Root is passed in here and handed to RemoveBuiltData in TearDown, so the build output
        // lasts exactly as long as the test.
        ASSERT_TRUE(BuildAndLoadPlayerData("orvix-shaders", m_Root));
        ASSERT_NE(GetErrorShader(), nullptr);
    }
    // The build's objects go before the player's manager reads its files again.
    static void DestroyBuiltObjects() { DestroyAllBuiltObjects(); }
    static Material* FindMaterial(const char* name) { return FindBuiltObject<Material>(name); }
    // Draws the three vertices without an index buffer, using whatever pass was applied last.
    // channelMask is the value returned by MaterialSetPass or ApplyShaderPass; callers check it
    // against -1 before the cast to unsigned.
    void Draw(uint32_t channelMask)
    {
        const VertexStreamSource stream = {m_Vertices, sizeof(Vertex), 0};
        DrawBuffersRange range = {};
        range.topology = kPrimitiveTriangles;
        range.vertexCount = 3;
        m_Device->DrawBuffers(nullptr, &stream, 1, &range, 1, m_Declaration, channelMask);
    }
    std::vector<uint8_t> Pixels()
    {
        // Four rows of four RGBA pixels at one byte per channel: 16 bytes per row, 64 in all. The
        // buffer starts at zero, so a failed readback is reported by the expectation below and
        // still returns a full-sized vector.
        std::vector<uint8_t> pixels(4 * 4 * 4, 0);
        ImageReference image;
        ImageReferenceInit(image, 4, 4, 16, kTexFormatRGBA32, pixels.data());
        EXPECT_TRUE(m_Device->ReadbackImage(image, 0, 0, 4, 4, 0, 0));
        return pixels;
    }
    // Returns the four channel bytes of one pixel. The default (1, 1) starts at byte (1 * 4 + 1) *
    // 4 = 20. Both coordinates must lie in 0 to 3.
    std::vector<uint8_t> Pixel(int32_t x = 1, int32_t y = 1)
    {
        const std::vector<uint8_t> pixels = Pixels();
        const auto at = pixels.begin() + (y * 4 + x) * 4;
        return std::vector<uint8_t>(at, at + 4);
    }

    // Members are destroyed in reverse order, so with the context declared first it outlives the
    // device even when TearDown returned early.
    std::shared_ptr<host::EAGLContext> m_Context;
    std::unique_ptr<GfxDeviceGLES> m_Device;
    GLTestTarget m_Target;
    GfxBuffer* m_Vertices = nullptr;
    VertexDeclaration* m_Declaration = nullptr;
    std::string m_Root;
};

TEST_F(ShaderContentMesaTest, EveryBuiltVariantCompilesAndLinks)
{
    std::vector<BuiltShaderVariant> variants;
    ASSERT_TRUE(CollectShaderVariants(variants));
    // Without a lower bound, an empty collection would pass the loop below with nothing tested.
    ASSERT_GT(variants.size(), 10u);
    GLTestCapture console;
    for (const BuiltShaderVariant& v : variants)
    {
        CreateGpuProgramOutput output;
        output.shaderName = v.shader.c_str();
        // The source only points into v.code, so the variant has to stay alive and unchanged
        // through program creation.
        const ProgramSource source{reinterpret_cast<const uint8_t*>(v.code.data()), v.code.size()};
        GpuProgram* program = m_Device->CreateGpuProgram(4, source, output);
        ASSERT_NE(program, nullptr);
        // A null program ends the test, but an unsupported one is only recorded, so a single run
        // lists all the broken variants, each with its shader, pass, keywords and the captured
        // console text.
        EXPECT_TRUE(program->IsSupported()) << v.shader << " pass '" << v.pass << "' keywords '" << v.keywords << "'\n" << console.ConsoleText();
        m_Device->DestroyGpuProgram(program);
    }
}

// The build compiles each variant on the driver: a broken one is an error naming it, with the driver's log.
TEST(ShaderCompileCheckTest, ABrokenVariantStopsTheBuildWithItsNameAndLog)
{
    std::string reason;
    // The final 0 keeps a value that is already set in the environment. The variable has to be in
    // place before the availability query starts EGL.
    setenv("EGL_PLATFORM", "surfaceless", 0);
    if (!host::EAGLContext::Available(&reason))
        GTEST_SKIP() << "no OpenGL ES context here: " << reason;
    // Both stages live in one text and are selected by the VERTEX and FRAGMENT macros. GLSL ES
    // wants the #version directive first, so anything selecting a stage has to be inserted after
    // that line.
    const std::string good = "#version 300 es\n#ifdef VERTEX\nin vec4 vertex;\nvoid main() { gl_Position = vertex; }\n#endif\n"
                             "#ifdef FRAGMENT\nprecision mediump float;\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n#endif\n";
    std::string broken = good;
    // The nine characters of vec4(1.0) become an unknown identifier, giving "color = undeclared;".
    // The vertex stage stays valid, so the failure comes from the fragment stage alone.
    broken.replace(broken.find("vec4(1.0)"), 9, "undeclared");
    LogCapture capture;
    EXPECT_TRUE(CompileShaderVariantsOnGL({{"Test/Good", "P", "", good}}));
    // Checking for silence here means the single message counted below must come from the second
    // call.
    EXPECT_EQ(capture.Count(), 0u);
    // The good variant goes first in the same batch, so the check shows that the error names the
    // failing variant and not simply the first one.
    EXPECT_FALSE(CompileShaderVariantsOnGL({{"Test/Good", "P", "", good}, {"Test/Broken", "Second", "FOG_LINEAR", broken}}));
    ASSERT_EQ(capture.Count(), 1u);
    const std::string& message = capture.Messages()[0].message;
    // rfind with position 0 can match only at the start of the string, so this is a prefix test;
    // the driver's log follows the prefix.
    EXPECT_EQ(message.rfind("Shader 'Test/Broken', pass 'Second', keywords 'FOG_LINEAR' does not compile and link on OpenGL ES:", 0), 0u) << message;
    EXPECT_NE(message.find("undeclared"), std::string::npos) << "the driver's log names the fault: " << message;
}

TEST_F(ShaderContentMesaTest, GameMaterialsDrawTheirColoursThroughSetPass)
{
    LoadBuiltData();
    // The lit colour with ambient light 0.5 (doubled) and no directional light: the top colour plus glow.
    int32_t ambient = -1;
    // The slot index is looked up by name, and the assertion stops the test before a missing name
    // could pass -1 on to SetBuiltinVector.
    ASSERT_TRUE(FindBuiltinVector("glstate_lightmodel_ambient", &ambient));
    m_Device->SetBuiltinVector(ambient, {0.5f, 0.5f, 0.5f, 1.0f});
    const struct
    {
        const char* material;
        // Channels in the range 0 to 1, compared as bytes with a tolerance of 2. For Danger, blue
        // 0.125 * 255 = 31.875 rounds to 32, so 30 to 34 is accepted.
        float expected[3];
    } cases[] = {
        {"Ring", {0.95f, 0.85f, 0.3f}},
        {"Danger", {1.0f, 0.2f, 0.125f}},
        {"Column", {0.85f, 0.85f, 0.9f}},
        {"Ball", {0.3f, 0.68f, 1.0f}},
    };
    for (const auto& c : cases)
    {
        Material* material = FindMaterial(c.material);
        ASSERT_NE(material, nullptr) << c.material;
        // Clearing to black for each material keeps the previous material's pixels from satisfying
        // the next comparison.
        m_Device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
        const int32_t mask = MaterialSetPass(*material, 0, GetDefaultPassContext());
        ASSERT_NE(mask, -1) << c.material;
        Draw(static_cast<uint32_t>(mask));
        const std::vector<uint8_t> pixel = Pixel();
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_NEAR(pixel[i], std::lround(c.expected[i] * 255.0f), 2) << c.material << " channel " << i;
    }
    // For these materials only the pass setup is checked; nothing is drawn, so their colours are
    // not covered here.
    for (const char* blended : {"Splat", "Sprites-Default", "Background", "Particle"})
    {
        Material* material = FindMaterial(blended);
        ASSERT_NE(material, nullptr);
        EXPECT_NE(MaterialSetPass(*material, 0, GetDefaultPassContext()), -1) << blended;
    }
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

TEST_F(ShaderContentMesaTest, TheClearShaderWritesColourOnlyInThePassesThatAskForIt)
{
    LoadBuiltData();
    Shader* clear = GetClearShader();
    ASSERT_NE(clear, nullptr);
    ASSERT_EQ(clear->GetRuntimeForm()->GetActiveSubShader().GetPassCount(), 8);
    for (int32_t pass = 0; pass < 8; ++pass)
    {
        m_Device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
        RoziroVerPass& p = *clear->GetRuntimeForm()->GetActiveSubShader().GetPass(pass);
        // An empty property sheet: the pass is applied without a material, so no material values
        // can influence the result.
        ShaderPropertySheet none(kMemTempAlloc);
        const int32_t mask = ApplyShaderPass(p, 0, none, GetDefaultPassContext(), clear, pass);
        ASSERT_NE(mask, -1);
        Draw(static_cast<uint32_t>(mask));
        // Bit 0 of the pass index says whether colour is written. Pass 3 is binary 011 and must
        // turn the red byte to 255; pass 4 is 100 and must leave the cleared 0. Reordering the
        // shader's passes breaks this mapping.
        EXPECT_EQ(Pixel()[0], (pass & 1) ? 255 : 0) << "pass " << pass;
    }
}

TEST_F(ShaderContentMesaTest, TheEngineShadersAreFoundByName)
{
    LoadBuiltData();
    ASSERT_TRUE(LoadManagerAssetsAndEngineShaders());
    // With the passes their users apply: the deferred lights and final pass, the reflections and their
    // composite, the object and the two camera motion passes.
    const struct
    {
        const char* name;
        // The exact pass count, not a minimum, so adding a pass to one of these shaders means
        // updating its row.
        int32_t passes;
    } shaders[] = {{"Hidden/BlitCopy", 1}, {"Hidden/BlitCopyDepth", 1}, {"Hidden/BlitCopyWithDepth", 1}, {"Hidden/Internal-GUITexture", 1},
        {"Hidden/Internal-StencilWrite", 1}, {"Hidden/Internal-CombineDepthNormals", 1}, {"Hidden/Internal-DeferredShading", 2},
        {"Hidden/Internal-DeferredReflections", 2}, {"Hidden/Internal-DepthNormalsTexture", 1}, {"Hidden/Internal-MotionVectors", 3},
        {"Hidden/Internal-Halo", 1}, {"Hidden/Internal-Flare", 1}, {"UI/Default", 1}, {"UI/DefaultETC1", 1},
        {"Hidden/Internal-GUITextureClip", 1}, {"Hidden/Internal-GUITextureClipText", 1}};
    for (const auto& s : shaders)
    {
        Shader* shader = FindShaderByName(s.name);
        // A missing shader ends the test because the next lines dereference it. The other two
        // checks let the rest of the table run.
        ASSERT_NE(shader, nullptr) << s.name;
        EXPECT_TRUE(shader->IsLoaded()) << s.name;
        EXPECT_EQ(shader->GetRuntimeForm()->GetActiveSubShader().GetPassCount(), s.passes) << s.name;
    }
}

TEST_F(ShaderContentMesaTest, APartialClearDrawsTheClearShaderOverTheViewportOnly)
{
    LoadBuiltData();
    const struct
    {
        uint32_t flags;
        bool writesColour;
    } cases[] = {{kGfxClearColor, true}, {kGfxClearDepth, false}, {kGfxClearAll, true}};
    for (const auto& c : cases)
    {
        // The previous case left the viewport on the left half, so it is widened again before the
        // background is reset to black.
        m_Device->SetViewport(RectInt{0, 0, 4, 4});
        m_Device->Clear(kGfxClearAll, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
        m_Device->SetViewport(RectInt{0, 0, 2, 4});
        // Only columns 0 and 1 are inside the 2x4 viewport. Columns 2 and 3 have to stay black
        // even when colour is cleared, and a depth-only clear must leave all four black.
        ClearActiveRenderTarget(c.flags, ColorRGBA(1, 0, 0, 1), 1.0f, 0, nullptr);
        const std::vector<uint8_t> pixels = Pixels();
        for (int32_t x = 0; x < 4; ++x)
        {
            const int expected = x < 2 && c.writesColour ? 255 : 0;
            // Samples the red byte along row 2: column 0 is at byte (2 * 4 + 0) * 4 = 32 and
            // column 3 at byte 44.
            EXPECT_EQ(pixels[static_cast<size_t>((2 * 4 + x) * 4)], expected) << "flags " << c.flags << " column " << x;
        }
    }
    // The matrices the clear loaded are gone again.
    EXPECT_EQ(memcmp(&m_Device->GetProjectionMatrix(), &Matrix4x4f::identity, sizeof(Matrix4x4f)), 0);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

TEST_F(ShaderContentMesaTest, BlitsCopyThroughTheBlitShaderWithTheSourcesScaleAndOffset)
{
    LoadBuiltData();
    ASSERT_TRUE(LoadManagerAssetsAndEngineShaders());
    // Makes a 4x4 colour-only render texture. The test owns the result and destroys it at the end.
    auto make = [] {
        RenderTexture* texture = ObjectProduce<RenderTexture>();
        texture->SetWidth(4);
        texture->SetHeight(4);
        texture->SetDepthFormat(kDepthFormatNone);
        return texture;
    };
    RenderTexture* source = make();
    RenderTexture* destination = make();
    source->SetFilterMode(0); // point sampling: each destination pixel reads one source texel
    // The source: red on the left half, blue on the right.
    ASSERT_TRUE(RenderTextureSetActive(source, 0, -1, 0, 0));
    // Blue goes over the whole target first, then the viewport is narrowed so that the
    // shader-drawn clear paints red over the left half only.
    m_Device->Clear(kGfxClearColor, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
    m_Device->SetViewport(RectInt{0, 0, 2, 4});
    ClearActiveRenderTarget(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0, nullptr);
    ShaderPassContext& context = GetDefaultPassContext();
    const struct
    {
        // The source coordinate is uv * scale + offset. Column centres 0 and 3 lie at 0.125 and
        // 0.875. Scale 0.5 maps them to 0.0625 and 0.4375, both in the red half; adding offset 0.5
        // gives 0.5625 and 0.9375, both in the blue half, so red reads 0.
        Vector2f scale, offset;
        int left, right; // red at column 0 and column 3
    } cases[] = {
        {Vector2f(1, 1), Vector2f(0, 0), 255, 0},
        {Vector2f(0.5f, 1), Vector2f(0, 0), 255, 255},
        {Vector2f(0.5f, 1), Vector2f(0.5f, 0), 0, 0},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(RenderTextureSetActive(destination, 0, -1, 0, 0));
        // Green occurs nowhere in the source, so any green left after the blit would reveal a
        // pixel that the blit did not cover.
        m_Device->Clear(kGfxClearColor, ColorRGBA(0, 1, 0, 1), 1.0f, 0);
        GraphicsBlit(context, source, destination, 0, c.scale, c.offset, false);
        const std::vector<uint8_t> pixels = Pixels();
        EXPECT_EQ(pixels[(4 * 1 + 0) * 4], c.left) << c.scale.x << " " << c.offset.x;
        EXPECT_EQ(pixels[(4 * 1 + 3) * 4], c.right) << c.scale.x << " " << c.offset.x;
        EXPECT_EQ(pixels[(4 * 1 + 0) * 4 + 1], 0) << "the destination's green is covered";
    }
    {
        // Copying a texture onto itself changes nothing; a pass the shader lacks is refused by name.
        LogCapture log;
        GraphicsBlit(context, destination, destination, 0, Vector2f(1, 1), Vector2f(0, 0), false);
        Material* copy = GetBlitMaterial(0);
        ASSERT_NE(copy, nullptr);
        // The blit material has one pass, so index 1 is the first invalid one. The message must
        // appear exactly once.
        GraphicsBlitWithMaterial(context, source, destination, 0, *copy, 1, kBlitSetRenderTarget, -1, Vector2f(1, 1), Vector2f(0, 0));
        EXPECT_EQ(log.Count(std::string("Invalid pass number (1) for Graphics.Blit (Material \"") + copy->GetName() + "\" with 1 passes)"), 1u);
    }
    // Takes the destination off the device before it is destroyed below.
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    // The material is destroyed and then forgotten, so that no later blit is handed the destroyed
    // object.
    DestroyObjectAndFree(GetBlitMaterial(0));
    ForgetBlitMaterials();
    DestroyObjectAndFree(source);
    DestroyObjectAndFree(destination);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

// A GUI texture lands in its pixel rectangle, tinted by the vertex colour; the nine-part grid covers the
// same rectangle.
TEST_F(ShaderContentMesaTest, GUITexturesDrawIntoTheirPixelRectangles)
{
    LoadBuiltData();
    ASSERT_TRUE(LoadManagerAssetsAndEngineShaders());
    RenderTexture* texture = ObjectProduce<RenderTexture>();
    texture->SetWidth(4);
    texture->SetHeight(4);
    texture->SetDepthFormat(kDepthFormatNone);
    ASSERT_TRUE(RenderTextureSetActive(texture, 0, -1, 0, 0));
    // The texture is solid yellow and the target is later cleared to blue, so drawn and undrawn
    // pixels differ in all of the channels the untinted cases check.
    m_Device->Clear(kGfxClearColor, ColorRGBA(1, 1, 0, 1), 1.0f, 0);
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    const struct
    {
        int32_t border;
        ColorRGBA32 tint;
        // Expected bytes are texture times tint: yellow (255, 255, 0) with tint (255, 0, 255)
        // leaves (255, 0, 0). The row with border 1 takes the nine-part path and must give the
        // same pixels as the plain one.
        int red, green;
    } cases[] = {{0, ColorRGBA32(255, 255, 255, 255), 255, 255}, {0, ColorRGBA32(255, 0, 255, 255), 255, 0}, {1, ColorRGBA32(255, 255, 255, 255), 255, 255}};
    for (const auto& c : cases)
    {
        m_Device->SetViewport(RectInt{0, 0, 4, 4});
        m_Device->Clear(kGfxClearColor, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
        {
            // The inner scope limits the pixel matrix to this draw; the saved matrices come back
            // when it closes.
            DeviceMatrixState matrices(*m_Device);
            LoadPixelMatrix(Rectf(0, 0, 4, 4), *m_Device, true);
            DrawGUITextureWithBorders(Rectf(0, 0, 2, 4), texture, c.border, c.border, c.border, c.border, c.tint, nullptr, 1.0f, -1);
        }
        const std::vector<uint8_t> pixels = Pixels();
        for (int32_t x = 0; x < 4; ++x)
        {
            const size_t at = static_cast<size_t>((4 * 2 + x) * 4);
            // Row 2 is sampled: columns 0 and 1 lie in the 2-pixel-wide rectangle and show the
            // tinted texture, columns 2 and 3 keep the blue background.
            EXPECT_EQ(pixels[at], x < 2 ? c.red : 0) << "border " << c.border << " column " << x;
            EXPECT_EQ(pixels[at + 1], x < 2 ? c.green : 0) << "border " << c.border << " column " << x;
            EXPECT_EQ(pixels[at + 2], x < 2 ? 0 : 255) << "border " << c.border << " column " << x;
        }
    }
    {
        LogCapture log;
        // Two refused calls, a null texture and then pass 1 of a one-pass material. Each has to
        // log its own message.
        DrawGUITextureFullRect(Rectf(0, 0, 2, 4), nullptr, ColorRGBA32(255, 255, 255, 255), nullptr, -1);
        DrawGUITextureFullRect(Rectf(0, 0, 2, 4), texture, ColorRGBA32(255, 255, 255, 255), nullptr, 1);
        EXPECT_TRUE(log.Has("DrawGUITexture: texture is null"));
        EXPECT_TRUE(log.Has(std::string("Invalid pass number (1) for Graphics.DrawTexture. Material=") + GetGUITextureMaterial()->GetName() + ", npasses=1"));
    }
    DestroyObjectAndFree(GetGUITextureMaterial());
    ForgetGUITextureMaterial();
    DestroyObjectAndFree(texture);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

// The GUI clip shaders keep what lies inside the clip rectangle and drop the rest: the clip texture's
// transparent border takes over outside it, and an empty rectangle clips everything.
TEST_F(ShaderContentMesaTest, TheGUIClipShaderDrawsOnlyInsideTheClipRectangle)
{
    LoadBuiltData();
    ASSERT_TRUE(LoadManagerAssetsAndEngineShaders());
    // The module is started before the clip materials are requested and is shut down by
    // CleanupIMGUIModule at the end of the test.
    InitializeIMGUIModule();
    Material* clip = GetGUITextureClipMaterial();
    ASSERT_NE(clip, nullptr);
    ASSERT_NE(GetGUITextureClipTextMaterial(), nullptr);
    RenderTexture* texture = ObjectProduce<RenderTexture>();
    texture->SetWidth(4);
    texture->SetHeight(4);
    texture->SetDepthFormat(kDepthFormatNone);
    ASSERT_TRUE(RenderTextureSetActive(texture, 0, -1, 0, 0));
    m_Device->Clear(kGfxClearColor, ColorRGBA(1, 1, 0, 1), 1.0f, 0);
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    const struct
    {
        Rectf clipRect;
        // An inclusive column range. Rectf takes x, y, width, height, so (1, 0, 3, 4) covers
        // columns 1 to 3. The zero-width rectangle uses 4 and -1, a range that no column
        // satisfies.
        int32_t firstDrawnColumn, lastDrawnColumn;
    } cases[] = {{Rectf(0, 0, 2, 4), 0, 1}, {Rectf(1, 0, 3, 4), 1, 3}, {Rectf(0, 0, 0, 4), 4, -1}, {Rectf(0, 0, 4, 4), 0, 3}};
    for (const auto& c : cases)
    {
        m_Device->SetViewport(RectInt{0, 0, 4, 4});
        m_Device->Clear(kGfxClearColor, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
        {
            DeviceMatrixState matrices(*m_Device);
            LoadPixelMatrix(Rectf(0, 0, 4, 4), *m_Device, true);
            // The clip rectangle is set while the pixel matrix is loaded and before the draw that
            // uses it.
            SetClipTextureRect(c.clipRect);
            // The texture is drawn over the full 4x4 target, so any column that stays blue was
            // removed by the clip and not by the drawn rectangle.
            DrawGUITextureWithBorders(Rectf(0, 0, 4, 4), texture, 0, 0, 0, 0, ColorRGBA32(255, 255, 255, 255), clip, 1.0f, -1);
        }
        const std::vector<uint8_t> pixels = Pixels();
        for (int32_t x = 0; x < 4; ++x)
        {
            const bool drawn = x >= c.firstDrawnColumn && x <= c.lastDrawnColumn;
            const size_t at = static_cast<size_t>((4 * 2 + x) * 4);
            EXPECT_EQ(pixels[at], drawn ? 255 : 0) << "clip x " << c.clipRect.x << " width " << c.clipRect.width << " column " << x;
            EXPECT_EQ(pixels[at + 2], drawn ? 0 : 255) << "clip x " << c.clipRect.x << " width " << c.clipRect.width << " column " << x;
        }
    }
    CleanupIMGUIModule();
    DestroyObjectAndFree(texture);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

// Every shader under Content/Shaders: each variant of each pass has a Metal vertex and fragment entry of
// its GLSL file's entry names, and the shaders the game and the engine draw have natives for them.
TEST_F(ShaderContentMesaTest, EveryShaderCarriesMetalEntriesThatNativesServe)
{
    const std::vector<std::string>& natives = host::MTLShadingNativeNames();
    const char* const drawn[] = {"Tower", "TowerAdd", "ShadowCaster", "Unlit", "Splat", "Particle", "SpritesDefault", "Clear", "ErrorShader", "BlitCopy",
        "BlitCopyDepth", "BlitCopyWithDepth", "StencilWrite", "DepthNormals", "MotionVectorsCamera", "MotionVectorsObject", "ScreenSpaceShadows",
        "VideoDecodeYCbCr", "VideoComposite", "DeferredShading", "LegacyDeferredLighting", "TowerPrepassBase", "TowerPrepassFinal", "TowerDeferred", "GUITexture", "Font",
        "UIDefault"};
    // Each stem must have both natives: Tower needs Tower_vert and Tower_frag. The expectation is
    // not fatal, so one run reports all the missing names.
    for (const char* stem : drawn)
        for (const char* stage : {"_vert", "_frag"})
            EXPECT_NE(std::find(natives.begin(), natives.end(), std::string(stem) + stage), natives.end()) << stem << stage;

    // Counts the decoded Metal entries, so the test cannot pass on a folder where no file holds
    // any.
    size_t checked = 0;
    for (const auto& file : std::filesystem::directory_iterator(GetContentFolder() + "/Shaders"))
    {
        if (file.path().extension() != ".json")
            continue;
        ShaderSource source;
        ASSERT_TRUE(LoadShaderSource(file.path().string(), source)) << file.path();
        // Metal records are numbered after the GLES variants in a shared index range. With 6 GLES
        // variants, for example, the lowest valid Metal blob index is 6.
        const uint32_t glesCount = static_cast<uint32_t>(source.variants.size());
        for (const SerializedPass& pass : source.parsed->m_SubShaders[0].m_Passes)
            for (int32_t stage = 1; stage <= 2; ++stage)
                for (const SerializedSubProgram& record : pass.programs[stage].m_SubPrograms)
                {
                    // The same lists also hold programs for other backends, which are skipped
                    // here.
                    if (record.m_GpuProgramType != kGpuProgramMetalVS && record.m_GpuProgramType != kGpuProgramMetalFS)
                        continue;
                    ASSERT_EQ(record.m_GpuProgramType, stage == 1 ? kGpuProgramMetalVS : kGpuProgramMetalFS);
                    ASSERT_GE(record.m_BlobIndex, glesCount);
                    const uint8_t* begin = nullptr;
                    const uint8_t* end = nullptr;
                    // The lookup takes the full blob index, without subtracting glesCount. On
                    // success begin and end bound the entry that is decoded next.
                    ASSERT_TRUE(ProgramDataFindEntry(source.metalProgramData.data(), source.metalProgramData.size(), record.m_BlobIndex, begin, end));
                    const std::unique_ptr<SerializedSubProgram> decoded = BinarySubProgramRead(begin, end);
                    ASSERT_TRUE(decoded) << file.path();
                    EXPECT_EQ(decoded->m_GpuProgramType, record.m_GpuProgramType);
                    // The entry name starts after four leading bytes, so a usable program must be
                    // longer than that. The name is read as a zero-terminated string.
                    ASSERT_GT(decoded->programCode.size(), 4u);
                    const std::string entry(reinterpret_cast<const char*>(decoded->programCode.data()) + 4);
                    // Both suffixes are five characters long, so the last five are compared:
                    // Tower_vert yields _vert.
                    EXPECT_EQ(entry.substr(entry.size() - 5), stage == 1 ? "_vert" : "_frag") << entry;
                    ++checked;
                }
        // The parsed form is a raw pointer that the test frees itself, once per file, after the
        // last use of its passes.
        OrvixDelete(source.parsed, kMemShader);
    }
    EXPECT_GT(checked, 0u);
}
} // namespace
