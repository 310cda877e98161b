// The built-in font on Mesa: it loads from the default resources as a dynamic font over Liberation Sans,
// renders glyphs into its Alpha8 texture through the device, and its material draws a glyph's coverage.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Modules/Text/Font.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/Texture2D.h"
#include "Testing/LogCapture.h"
#include "Tools/ContentBuilder/Build/Tests/BuiltDataTestSupport.h"

namespace
{
// Twelve packed floats, 48 bytes: position at 0, normal at 12, color at 24, uv at 40. DrawGlyph
// writes these offsets out by hand, so a change of order or size here must be made there too.
struct GlyphVertex
{
    float position[3];
    float normal[3];
    float color[4];
    float uv[2];
};
constexpr int32_t kTarget = 32;

class BuiltinFontMesaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string reason;
        StartMesaDevice(m_Context, m_Device, m_Target, reason);
        // Without a context the test is skipped; a context without a device is a failure.
        if (!m_Context)
            GTEST_SKIP() << "no OpenGL ES context here: " << reason;
        ASSERT_TRUE(m_Device) << "the device did not start";
        SetGfxDevice(m_Device.get());
        SetRenderThreadGfxDevice(m_Device.get());
        CreateFileSystem();
    }
    void TearDown() override
    {
        // gtest runs TearDown even after a skip or a failed assert in SetUp, and then the steps
        // below would have no device to work with.
        if (!m_Context || !m_Device)
            return;
        // Still null when the test ended before DrawGlyph.
        if (m_Vertices)
            m_Device->DeleteBuffer(m_Vertices);
        // The loaded objects go first, while the device is still installed and the file system
        // still exists.
        DestroyAllBuiltObjects();
        if (GetPathNamePersistentManager())
            DestroyPathNamePersistentManager();
        DestroyFileSystem();
        RemoveBuiltData(m_Root);
        SetGfxDevice(nullptr);
        SetRenderThreadGfxDevice(nullptr);
        // The target is destroyed through the device's API, so this comes before the reset, and
        // the context stays current until both are gone.
        m_Target.Destroy(m_Device->GetApi());
        m_Device.reset();
        host::EAGLContext::SetCurrentContext(nullptr);
    }

    // One quad over the whole target showing the glyph's texture rectangle upright.
    void DrawGlyph(Material& material, const CharacterInfo& glyph)
    {
        // Maps u along x and v along y, which fits only a glyph that is not flipped; the test
        // asserts that before it calls here.
        const float u0 = glyph.uv.x, u1 = glyph.uv.x + glyph.uv.width;
        const float top = glyph.uv.y + glyph.uv.height, bottom = glyph.uv.y;
        const GlyphVertex quad[6] = {
            {{-1, -1, 0}, {0, 0, -1}, {1, 1, 1, 1}, {u0, bottom}},
            {{-1, 1, 0}, {0, 0, -1}, {1, 1, 1, 1}, {u0, top}},
            {{1, 1, 0}, {0, 0, -1}, {1, 1, 1, 1}, {u1, top}},
            {{-1, -1, 0}, {0, 0, -1}, {1, 1, 1, 1}, {u0, bottom}},
            {{1, 1, 0}, {0, 0, -1}, {1, 1, 1, 1}, {u1, top}},
            {{1, -1, 0}, {0, 0, -1}, {1, 1, 1, 1}, {u1, bottom}},
        };
        // Kept in the fixture so that TearDown deletes the buffer even when the assert below
        // returns early.
        m_Vertices = m_Device->CreateBuffer(GfxBufferDesc{sizeof(quad), kGfxBufferVertex, 0, sizeof(GlyphVertex)}, quad, 0);
        VertexChannelsInfo layout = {};
        // In each entry the second number is the byte offset into GlyphVertex and the last the
        // count of floats: the uv starts after 3 + 3 + 4 floats, at byte 40.
        layout.channels[0] = {0, 0, 0, 3};
        layout.channels[1] = {0, 12, 0, 3};
        layout.channels[2] = {0, 24, 0, 4};
        layout.channels[3] = {0, 40, 0, 2};
        VertexDeclaration* declaration = m_Device->GetVertexDeclaration(layout);
        // With all three matrices identity, the corners at -1 and 1 are already clip coordinates
        // and the quad fills the viewport.
        m_Device->SetWorldMatrix(Matrix4x4f::identity);
        m_Device->SetProjectionMatrix(Matrix4x4f::identity);
        m_Device->SetViewMatrix(Matrix4x4f::identity);
        const int32_t mask = MaterialSetPass(material, 0, GetDefaultPassContext());
        // This leaves DrawGlyph only, not the test body. Past it, -1 would turn into a mask with
        // every bit set in the cast below.
        ASSERT_NE(mask, -1);
        const VertexStreamSource stream = {m_Vertices, sizeof(GlyphVertex), 0};
        DrawBuffersRange range = {};
        range.topology = kPrimitiveTriangles;
        range.vertexCount = 6;
        m_Device->DrawBuffers(nullptr, &stream, 1, &range, 1, declaration, static_cast<uint32_t>(mask));
    }

    std::shared_ptr<host::EAGLContext> m_Context;
    std::unique_ptr<GfxDeviceGLES> m_Device;
    GLTestTarget m_Target;
    GfxBuffer* m_Vertices = nullptr;
    std::string m_Root;
};

TEST_F(BuiltinFontMesaTest, TheBuiltinFontRendersGlyphsThatItsMaterialDraws)
{
    ASSERT_TRUE(BuildAndLoadPlayerData("orvix-font", m_Root));
    // Starts after the build and load, so only messages from the font, its rendering and the draw
    // count against the test.
    LogCapture log;
    Font* font = GetBuiltinResource<Font>("Arial.ttf");
    ASSERT_NE(font, nullptr);
    FontImpl& impl = font->GetImpl();
    EXPECT_TRUE(impl.IsDynamic());
    // An assert, because the next lines index both names.
    ASSERT_EQ(impl.GetFontNames().size(), 2u);
    EXPECT_STREQ(impl.GetFontNames()[0].c_str(), "Liberation Sans") << "the embedded face's family goes first";
    EXPECT_STREQ(impl.GetFontNames()[1].c_str(), "Arial");
    EXPECT_GT(impl.GetAscent(), 10.0f);
    EXPECT_GT(font->GetLineSpacing(), impl.GetAscent());
    Material* material = dynamic_object_cast<Material>(PPtrGetObject(font->GetDefaultMaterial().GetInstanceID()));
    ASSERT_NE(material, nullptr);
    Shader* shader = MaterialGetShader(*material);
    ASSERT_NE(shader, nullptr);
    EXPECT_STREQ(shader->GetName(), "GUI/Font");
    Texture2D* texture = dynamic_object_cast<Texture2D>(font->FontGetTexture());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetTextureFormat(), kTexFormatAlpha8);

    // A T at 48 pixels: its bar runs across the top, its stem down the middle.
    const char16_t text[] = u"T";
    // One character, without the terminator. The lookup below must repeat the same size, style and
    // scale to find this glyph; its last two arguments come in the other order.
    ASSERT_TRUE(impl.RequestCharactersInTexture(text, 1, 48, 0, nullptr, 1.0f));
    const CharacterInfo* glyph = impl.FindCharacter('T', 48, 0, 1.0f, nullptr);
    ASSERT_NE(glyph, nullptr);
    ASSERT_FALSE(glyph->flipped);

    RenderTexture* target = ObjectProduce<RenderTexture>();
    target->SetWidth(kTarget);
    target->SetHeight(kTarget);
    target->SetDepthFormat(kDepthFormatNone);
    ASSERT_TRUE(RenderTextureSetActive(target, 0, -1, 0, 0));
    m_Device->SetViewport(RectInt{0, 0, kTarget, kTarget});
    // On black, a white quad leaves red near 0 where the glyph has no coverage and high where it
    // has.
    m_Device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    DrawGlyph(*material, *glyph);
    std::vector<uint8_t> pixels(kTarget * kTarget * 4, 0);
    ImageReference image;
    // The image describes the memory of pixels, 128 bytes a row, so the vector must outlive the
    // readback.
    ImageReferenceInit(image, kTarget, kTarget, kTarget * 4, kTexFormatRGBA32, pixels.data());
    ASSERT_TRUE(m_Device->ReadbackImage(image, 0, 0, kTarget, kTarget, 0, 0));
    // The target is made inactive before it is destroyed.
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    DestroyObjectAndFree(target);

    // Rows count up from the bottom of the target.
    auto red = [&](int32_t x, int32_t y) { return pixels[(static_cast<size_t>(y) * kTarget + x) * 4]; };
    // The glyph's rectangle is stretched over the whole target, so these places are fractions of
    // the T and not font pixels. Row 29 is the third from the top; red(5, 29) reads byte (29 * 32
    // + 5) * 4 = 3732.
    EXPECT_GT(red(5, kTarget - 3), 200) << "the bar, left";
    EXPECT_GT(red(kTarget - 6, kTarget - 3), 200) << "the bar, right";
    EXPECT_GT(red(kTarget / 2, 4), 200) << "the stem";
    // Left of the stem, in the same row 4 as the stem's sample: it shows that the glyph is upright
    // and not a filled block.
    EXPECT_LT(red(5, 4), 16) << "beside the stem";
    EXPECT_LT(red(kTarget - 6, 4), 16) << "beside the stem";
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
    // Any message captured since the load fails the test, with its text as the reason.
    for (const CapturedLogMessage& m : log.Messages())
        ADD_FAILURE() << m.message;
}
} // namespace
