// A text label on an overlay canvas drawn on llvmpipe: the built-in font's glyphs, laid out by the text
// generator and drawn from the font's alpha-only texture through the default UI material, cover the pixels
// of their strokes in the renderer's colour and leave the clear colour around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Modules/Text/Font.h"
#include "Modules/Text/TextMeshGenerator.h"
#include "Modules/Text/TextMeshGeneratorFont.h"
#include "Modules/UI/Canvas.h"
#include "Modules/UI/CanvasManager.h"
#include "Modules/UI/CanvasRenderer.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Objects/Transform/RectTransform.h"
#include "Runtime/Shaders/Material.h"
#include "Testing/LogCapture.h"
#include "Tools/ContentBuilder/Build/ContentBuilder.h"
#include "Tools/ContentBuilder/Build/Tests/BuiltDataTestSupport.h"
#include "Tools/ContentBuilder/Build/Tests/BuiltSceneDrawTest.h"

namespace
{
// Side of the square render target in pixels. It also sets the text extents, the canvas half-size
// of 32 used by QuadOf and the row length used to find a pixel in the readback.
constexpr int32_t kScreen = 64;

class CanvasTextDrawTest : public BuiltSceneDrawTest
{
protected:
    CanvasTextDrawTest() : BuiltSceneDrawTest(kScreen) {}

    // The generator's quads (four vertices each, in order around the glyph) as a mesh.
    Mesh* MakeTextMesh(const NativeTextGenerator& text)
    {
        Mesh* mesh = ObjectProduce<Mesh>();
        m_Objects.push_back(mesh);
        const uint32_t count = static_cast<uint32_t>(text.vertexCount);
        // Only the three channels the label needs are allocated: position, colour and the first
        // texture coordinate.
        mesh->ResizeVerticesDefault(count, (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0));
        const StrideIterator pos = mesh->GetVertexData().GetChannelIterator(kShaderChannelVertex);
        const StrideIterator col = mesh->GetVertexData().GetChannelIterator(kShaderChannelColor);
        const StrideIterator uv = mesh->GetVertexData().GetChannelIterator(kShaderChannelTexCoord0);
        // The bounds start from the first vertex, so the generator must have produced at least
        // one; the test asserts eight before it calls this.
        Vector3f low = text.vertices[0].position, high = low;
        for (uint32_t v = 0; v < count; ++v)
        {
            const UIVertex& src = text.vertices[v];
            // Each channel is written through its own pointer and stride, which holds for any
            // vertex layout. The sizes are three floats of position, the first two floats of uv0
            // and four colour bytes.
            memcpy(pos.pointer + v * pos.stride, &src.position, 12);
            memcpy(uv.pointer + v * uv.stride, &src.uv0, 8);
            memcpy(col.pointer + v * col.stride, &src.color, 4);
            low = Vector3f(std::min(low.x, src.position.x), std::min(low.y, src.position.y), 0);
            high = Vector3f(std::max(high.x, src.position.x), std::max(high.y, src.position.y), 0);
        }
        SharedMeshData& data = mesh->GetSharedData();
        std::vector<uint16_t> indices;
        // Two triangles per quad: the quad at q = 4 gives 4, 5, 6 and 6, 7, 4. A trailing group of
        // fewer than four vertices gets no indices. The indices are 16 bits wide, so the text must
        // stay within 65536 vertices.
        for (uint32_t q = 0; q + 4 <= count; q += 4)
            for (uint16_t k : {0, 1, 2, 2, 3, 0})
                indices.push_back(static_cast<uint16_t>(q + k));
        // The index buffer is raw bytes, so its size is the index count times two: two glyphs give
        // 12 indices and 24 bytes.
        data.indexBuffer.resize_uninitialized(indices.size() * sizeof(uint16_t));
        memcpy(data.indexBuffer.data(), indices.data(), indices.size() * sizeof(uint16_t));
        SubMesh sub;
        sub.indexCount = static_cast<uint32_t>(indices.size());
        sub.vertexCount = count;
        data.subMeshes.clear();
        data.subMeshes.push_back(sub);
        // AABB takes a centre and a half-size: corners at -20 and 10 give centre -5 and extent 15.
        mesh->SetLocalAABB(AABB((low + high) * 0.5f, (high - low) * 0.5f));
        return mesh;
    }
};

// The pixel rectangle a glyph's quad covers, the canvas's origin being the screen's centre.
struct QuadPixels
{
    // All four bounds are inclusive, which is why QuadOf takes one off the right and the top.
    int32_t left, right, bottom, top;
};
QuadPixels QuadOf(const NativeTextGenerator& text, int32_t character)
{
    // The seeds lie far outside any screen position, so the first vertex replaces all four of
    // them.
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
    for (int32_t v = 4 * character; v < 4 * character + 4; ++v)
    {
        x0 = std::min(x0, text.vertices[v].position.x);
        x1 = std::max(x1, text.vertices[v].position.x);
        y0 = std::min(y0, text.vertices[v].position.y);
        y1 = std::max(y1, text.vertices[v].position.y);
    }
    const float half = kScreen / 2.0f;
    // Canvas x from -17 to -5 becomes left 15 and right 26, since the edge at 27 belongs to the
    // next pixel. The cast drops the fraction towards zero, which rounds down as long as the quad
    // lies on the screen.
    return {static_cast<int32_t>(x0 + half), static_cast<int32_t>(x1 + half) - 1, static_cast<int32_t>(y0 + half),
        static_cast<int32_t>(y1 + half) - 1};
}

TEST_F(CanvasTextDrawTest, AnOverlayCanvasDrawsATextLabelFromTheBuiltinFont)
{
    ASSERT_TRUE(BuildAndLoadPlayerData("orvix-canvas-text", m_Root));
    ASSERT_TRUE(LoadManagerAssetsAndEngineShaders());
    InitializeJobSystem();
    // Capturing starts after the data and shaders are loaded, so the check at the end judges the
    // text and canvas work alone.
    LogCapture log;
    Material* material = GetDefaultCanvasMaterial();
    ASSERT_NE(material, nullptr);
    Font* font = GetBuiltinResource<Font>("Arial.ttf");
    ASSERT_NE(font, nullptr);

    // "IL" at 40 pixels, centred on the element's origin with y up.
    const char16_t label[] = u"IL";
    FontGlyphSource source(*font);
    TextGeneratorPopulateSettings settings;
    settings.text = label;
    settings.length = 2;
    settings.font = &source;
    settings.fontSize = 40;
    settings.anchor = 4;
    settings.extents = Vector2f(kScreen, kScreen);
    settings.pivot = Vector2f(0.5f, 0.5f);
    NativeTextGenerator text;
    uint32_t errorBits = 0;
    ASSERT_TRUE(TextGeneratorPopulate(text, settings, errorBits));
    EXPECT_EQ(errorBits, 0u);
    // Two glyphs of four vertices. QuadOf reads vertices 0 to 7 without a bounds check of its own.
    ASSERT_GE(text.vertexCount, 8);
    Texture2D* texture = dynamic_object_cast<Texture2D>(font->FontGetTexture());
    ASSERT_NE(texture, nullptr);
    // An alpha-only texture carries coverage and no colour, so the red found in the pixels has to
    // come from the renderer.
    ASSERT_EQ(texture->GetTextureFormat(), kTexFormatAlpha8);

    const char* const canvasClasses[] = {"RectTransform", "Canvas", nullptr};
    GameObject* canvasObject = Make("Canvas", canvasClasses);
    Canvas& canvas = *canvasObject->QueryComponent<Canvas>();
    canvas.SetRenderMode(kCanvasRenderModeOverlay);
    const char* const elementClasses[] = {"RectTransform", "CanvasRenderer", nullptr};
    GameObject* element = CreateGameObjectWithComponents("Label", elementClasses);
    TransformSetParent(*element->QueryComponent<Transform>(), canvasObject->QueryComponent<Transform>(), kLocalPositionStays);
    CanvasRenderer& renderer = *element->QueryComponent<CanvasRenderer>();
    renderer.SetMesh(MakeTextMesh(text));
    renderer.SetMaterialCount(1);
    renderer.SetMaterial(material, 0);
    renderer.SetTexture(texture);
    renderer.SetColor(Vector4f(1, 0, 0, 1));

    CanvasManager& manager = *GetCanvasManagerPtr();
    // The canvas is laid out and placed before its batches are made, and the jobs must finish
    // before the batch data is read or drawn.
    manager.UpdateRootLayouts();
    manager.PlaceCameraCanvases();
    manager.WillRenderCanvases();
    canvas.WaitForJobs();
    // One mesh with one material makes one batch; none would mean that the label never reached the
    // canvas.
    ASSERT_EQ(canvas.GetBatchData().batches.size(), 1u);
    m_Device->Clear(kGfxClearColor | kGfxClearDepth | kGfxClearStencil, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
    manager.RenderOverlays(0);

    const std::vector<uint8_t> pixels = Pixels();
    // Four bytes per pixel, rows from the bottom up: y is used as the row without flipping, to
    // match the canvas's upward y. Pixel (3, 2) starts at byte (2 * 64 + 3) * 4 = 524.
    auto at = [&](int32_t x, int32_t y) { return &pixels[(static_cast<size_t>(y) * kScreen + x) * 4]; };
    // Covered: red of the renderer's colour at full coverage; clear: the clear colour untouched.
    auto covered = [&](int32_t x, int32_t y) { return at(x, y)[0] > 200 && at(x, y)[1] < 40 && at(x, y)[2] < 55; };
    // Red blended over blue with coverage c leaves 255c of red and 255(1 - c) of blue, so the
    // limits 200 and 55 above ask for the same coverage of about four fifths.
    auto clear = [&](int32_t x, int32_t y) { return at(x, y)[0] < 16 && at(x, y)[1] < 16 && at(x, y)[2] > 240; };

    const QuadPixels i = QuadOf(text, 0), l = QuadOf(text, 1);
    // The quads must stay off the screen's border, so that there is background on each side for
    // the last loop to test.
    ASSERT_GT(i.left, 0);
    ASSERT_LT(l.right, kScreen - 1);
    ASSERT_GT(i.bottom, 0);
    ASSERT_LT(std::max(i.top, l.top), kScreen - 1);
    ASSERT_GT(i.top - i.bottom, 20) << "the glyphs are 40 pixels tall";
    // Equality is allowed: quads that share a column, or touch, leave the loop between the letters
    // with nothing to test.
    ASSERT_LE(i.right, l.left) << "the L follows the I";

    // The I's stem covers its column from near the foot to near the top.
    const int32_t stem = (i.left + i.right) / 2;
    // Three pixels are left out at each end, where the stroke's edge may be only partly covered.
    for (int32_t y = i.bottom + 3; y <= i.top - 3; ++y)
        EXPECT_TRUE(covered(stem, y)) << "the I's stem at " << stem << "," << y;
    // The letters stand apart.
    for (int32_t x = i.right + 1; x < l.left; ++x)
        EXPECT_TRUE(clear(x, (i.bottom + i.top) / 2)) << "between the letters at " << x;
    // The L's bar runs along its foot, and its upper right stays empty.
    const int32_t foot = l.bottom + 2;
    EXPECT_TRUE(covered((l.left + l.right) / 2, foot)) << "the L's bar";
    EXPECT_TRUE(covered(l.right - 3, foot)) << "the L's bar, right";
    EXPECT_TRUE(clear(l.right - 2, l.top - 3)) << "above the L's bar";
    // Three pixels right of the middle at half height is past the L's stem and well above its bar.
    EXPECT_TRUE(clear((l.left + l.right) / 2 + 3, (l.bottom + l.top) / 2)) << "the L's open side";

    // Left and right of the label, above and below it: the clear colour.
    const int32_t bottom = std::min(i.bottom, l.bottom), top = std::max(i.top, l.top);
    // Strays are counted rather than reported one by one, and only the first position is kept, so
    // a misplaced label gives one readable failure.
    int32_t outside = 0, stray = 0, firstX = -1, firstY = -1;
    for (int32_t y = 0; y < kScreen; ++y)
        for (int32_t x = 0; x < kScreen; ++x)
        {
            // The skipped box spans both letters and the gap between them, bounds included.
            if (x >= i.left && x <= l.right && y >= bottom && y <= top)
                continue;
            ++outside;
            // The increment runs only for a pixel that is not clear, so the position is stored at
            // the first stray and never overwritten.
            if (!clear(x, y) && stray++ == 0)
                firstX = x, firstY = y;
        }
    EXPECT_GT(outside, 0);
    EXPECT_EQ(stray, 0) << "first at " << firstX << "," << firstY;
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
    // Any captured message fails the test, whatever its level.
    for (const CapturedLogMessage& m : log.Messages())
        ADD_FAILURE() << m.message;
}
} // namespace
