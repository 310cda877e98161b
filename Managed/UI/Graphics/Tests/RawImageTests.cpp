// The raw image: which texture it draws, what its setters mark, its native size and its quad.
#include <gtest/gtest.h>

#include <vector>

#include "Managed/UI/Graphics/RawImage.h"
#include "Managed/UI/Graphics/Tests/GraphicsScene.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"

namespace GraphicsTests
{
namespace
{
using OrvixEngine::Rect;
using OrvixEngine::Texture;
using OrvixEngine::Texture2D;
using OrvixEngine::UIVertex;

// The shared white texture of the graphics is a stand-in of the test's own, as the engine's is not made here.
class RawImageTest : public shadertest::ShaderTest
{
protected:
    void SetUp() override
    {
        shadertest::ShaderTest::SetUp();
        // The order matters here. If the white texture were put in place before the class
        // constructor had run, that constructor would later clear it, and the value saved for
        // TearDown would not be the settled one.
        Graphic::get_sharedDefaultMaterial(); // runs the class constructor, which clears the shared texture
        m_SavedWhite = Graphic::s_FallbackTexture;
        white = MakeTexture(4, 4);
        Graphic::s_FallbackTexture = white;
    }
    // Each call builds its own canvas, and the renderer is on the object before the image is
    // added.
    Ref<RawImage> MakeRaw(GraphicsScene& scene)
    {
        Ref<ManagedObject> go = scene.Make("raw", scene.MakeCanvas("canvas"), {"CanvasRenderer"});
        return go->AddComponentOf<RawImage>();
    }
    // Textures made here are remembered and destroyed in TearDown, so a test need not destroy them
    // itself.
    Ref<Texture2D> MakeTexture(int32_t width, int32_t height)
    {
        Ref<Texture2D> texture = mr::New<Texture2D>(width, height);
        m_Textures.push_back(texture);
        return texture;
    }
    // The saved texture goes back into the static before the list is destroyed, because `white` is
    // in that list and the static would otherwise still refer to a destroyed texture.
    void TearDown() override
    {
        Graphic::s_FallbackTexture = m_SavedWhite;
        for (Ref<Texture2D>& texture : m_Textures)
            OrvixEngine::Object::DestroyImmediate(texture);
        shadertest::ShaderTest::TearDown();
    }
    Ref<Texture2D> white;
    std::vector<Ref<Texture2D>> m_Textures;
    Ref<Texture2D> m_SavedWhite;
};

TEST_F(RawImageTest, DrawsItsTextureElseTheMaterialsElseTheWhiteOne)
{
    GraphicsScene scene;
    Ref<RawImage> raw = MakeRaw(scene);
    EXPECT_EQ(Ref<Texture>(raw->get_drawTexture()), Ref<Texture>(white));

    // The shader declares the property but the material is given no texture for it yet, so the
    // first check below covers a material that has the slot with nothing in it.
    std::vector<shadertest::PropertySpec> props{{"_MainTex", kSerializedPropTexture, {0, 0, 0, 0}}};
    shadertest::PassSpec pass;
    MakeShader(shadertest::MakeForm("Test/Textured", {{pass}}, props));
    Ref<OrvixEngine::Material> material = mr::New<OrvixEngine::Material>(OrvixEngine::Shader::Find(mr::Str("Test/Textured")));
    Track(NativeOf<::Material>(material));
    Ref<Texture2D> fromMaterial = MakeTexture(8, 8);
    raw->set_effectiveMaterial(material);
    EXPECT_EQ(Ref<Texture>(raw->get_drawTexture()), Ref<Texture>(white)) << "a material without a main texture";
    material->SetTexture(mr::Str("_MainTex"), fromMaterial);
    EXPECT_EQ(Ref<Texture>(raw->get_drawTexture()), Ref<Texture>(fromMaterial));

    // The material still holds its 8 x 8 texture at this point, so this shows that the image's own
    // texture wins over it.
    Ref<Texture2D> own = MakeTexture(4, 4);
    raw->set_texture(own);
    EXPECT_EQ(Ref<Texture>(raw->get_drawTexture()), Ref<Texture>(own));
    raw->set_effectiveMaterial(nullptr);
}

TEST_F(RawImageTest, SettersMarkOnlyRealChanges)
{
    GraphicsScene scene;
    Ref<RawImage> raw = MakeRaw(scene);
    Ref<Texture2D> a = MakeTexture(4, 4), b = MakeTexture(4, 4);
    // The cases run in order on one image and build on each other: the first needs `a` already
    // stored, and the third needs the rectangle still at its initial 0, 0, 1, 1.
    raw->set_texture(a);
    struct Case
    {
        const char* what;
        void (*set)(RawImage&, Ref<Texture2D> a, Ref<Texture2D> b);
        bool geometry, material;
    } cases[] = {
        {"the same texture", [](RawImage& r, Ref<Texture2D> a, Ref<Texture2D>) { r.set_texture(a); }, false, false},
        {"another texture", [](RawImage& r, Ref<Texture2D>, Ref<Texture2D> b) { r.set_texture(b); }, true, true},
        {"the same rectangle", [](RawImage& r, Ref<Texture2D>, Ref<Texture2D>) { r.set_uvRect(Rect{0, 0, 1, 1}); }, false, false},
        {"another rectangle", [](RawImage& r, Ref<Texture2D>, Ref<Texture2D>) { r.set_uvRect(Rect{0, 0, 1, 0.5f}); }, true, false},
    };
    for (const Case& c : cases)
    {
        // The frame clears the marks of the previous case. The assertions stop the test if one is
        // left, since it would be mistaken for the work of the next setter.
        Frame();
        ASSERT_FALSE(raw->get_geometryStale());
        ASSERT_FALSE(raw->get_materialStale());
        c.set(*raw, a, b);
        EXPECT_EQ(raw->get_geometryStale(), c.geometry) << c.what;
        EXPECT_EQ(raw->get_materialStale(), c.material) << c.what;
    }
}

TEST_F(RawImageTest, NativeSizeCollapsesTheAnchorsAndTheQuadIsTinted)
{
    GraphicsScene scene;
    Ref<RawImage> raw = MakeRaw(scene);
    Ref<OrvixEngine::RectTransform> rect = mr::Cast<OrvixEngine::RectTransform>(raw->get_transform());
    rect->set_anchorMin(Vector2{0.25f, 0});
    rect->set_anchorMax(Vector2{1, 1});
    raw->set_texture(MakeTexture(100, 50));
    raw->set_uvRect(Rect{0, 0, 0.5f, 1});
    // The size is the texture's times the rectangle's: 100 * 0.5 = 50 wide and 50 * 1 = 50 high.
    // With both anchors at (0.25, 0) the size delta is the whole size.
    raw->SetNativeSize();
    EXPECT_EQ(rect->get_anchorMax(), (Vector2{0.25f, 0}));
    EXPECT_EQ(rect->get_sizeDelta(), (Vector2{50, 50}));

    // Without a texture of its own the white one is drawn in the graphic's colour.
    raw->set_texture(nullptr);
    raw->set_tintColor(Color{1, 0.5f, 0, 1});
    Ref<VertexHelper> vh = mr::New<VertexHelper>();
    raw->OnPopulateMesh(vh);
    ASSERT_EQ(vh->get_currentVertCount(), 4);
    EXPECT_EQ(vh->get_currentIndexCount(), 6);
    UIVertex v{};
    // Vertex 1 is the top left corner. The rectangle is still 50 x 50 around its pivot, as
    // changing the texture does not resize it, which gives (-25, 25).
    vh->PopulateUIVertex(v, 1);
    EXPECT_FLOAT_EQ(v.position.x, -25.0f);
    EXPECT_FLOAT_EQ(v.position.y, 25.0f);
    EXPECT_EQ(v.color.r, 255);
    // 0.5 * 255 is 127.5, and the fraction is dropped.
    EXPECT_EQ(v.color.g, 127);
    EXPECT_EQ(v.color.b, 0);
    EXPECT_FLOAT_EQ(v.uv0.x, 0.0f);
    EXPECT_FLOAT_EQ(v.uv0.y, 1.0f);
    vh->Dispose();
}
} // namespace
} // namespace GraphicsTests
