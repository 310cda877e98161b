// The image component: its defaults and property rules, the repair of fill settings after loading, the
// plain rectangle without a sprite, the sizes a sprite gives and the alpha hit test's thresholds.
#include <gtest/gtest.h>

#include <cmath>

#include "Managed/UI/Graphics/Image.h"
#include "Managed/UI/Graphics/RawImage.h"
#include "Managed/UI/Layout/Tests/LayoutScene.h"
#include "Testing/LogCapture.h"

namespace ImageTests
{
using OrvixEngine::Canvas;
using OrvixEngine::GameObject;
using OrvixEngine::Object;
using OrvixEngine::Font;
using namespace OrvixEngine;
using namespace OrvixEngine::UI;
using LayoutTests::LayoutScene;

namespace
{
// Finds a static field of Image by its managed name and returns the array it holds. A name that is
// not found, a field that is not static and an array not yet created all come back as null, so
// callers assert on the result before indexing it.
template<class T>
Ref<System::Array<T>> StaticArray(const char* name)
{
    const mr::Field* field = mr::ManagedClassOf<Image>()->FindField(name);
    if (field == nullptr || !field->IsStatic())
        return nullptr;
    // The address is cast without a check, so T has to be the element type the field was declared
    // with: Vector2 for the slice arrays, Vector3 for the fill arrays.
    return *static_cast<Ref<System::Array<T>>*>(field->staticAddress);
}
} // namespace

TEST(Image, DefaultsAndPropertyRules)
{
    LayoutScene scene;
    Ref<GameObject> canvas = scene.MakeCanvas("Canvas", RenderMode::ScreenSpaceOverlay);
    Ref<Image> image = LayoutScene::Add<Image>(scene.MakeElement("Image", canvas));
    EXPECT_EQ(image->get_drawMode(), ImageDrawMode::Whole);
    EXPECT_FALSE(image->get_keepAspect());
    EXPECT_TRUE(image->get_drawCenter());
    EXPECT_EQ(image->get_fillKind(), ImageFillKind::Arc360);
    EXPECT_FLOAT_EQ(image->get_fillFraction(), 1.0f);
    EXPECT_TRUE(image->get_arcClockwise());
    EXPECT_EQ(image->get_fillStart(), 0);
    EXPECT_FLOAT_EQ(image->get_alphaHitTestMinimumThreshold(), 0.0f);
    EXPECT_FALSE(image->get_legacyMeshBuild());

    // Setting the kind it has keeps the start; another kind resets it even when valid for that kind.
    image->set_fillStart(3);
    // The start is 3 at this point, so a setter that reset it on every call, rather than on a
    // change of kind, would fail here.
    image->set_fillKind(ImageFillKind::Arc360);
    EXPECT_EQ(image->get_fillStart(), 3);
    image->set_fillKind(ImageFillKind::Arc90);
    EXPECT_EQ(image->get_fillStart(), 0);

    // The setter clamps to 0..1, so 1.5 is stored as 1 and -0.25 as 0.
    image->set_fillFraction(1.5f);
    EXPECT_FLOAT_EQ(image->get_fillFraction(), 1.0f);
    image->set_fillFraction(-0.25f);
    EXPECT_FLOAT_EQ(image->get_fillFraction(), 0.0f);
    // The event threshold is the same setting seen from the other end: it stores one minus its
    // argument, so 0.25 reads back as 0.75.
    image->set_eventAlphaThreshold(0.25f);
    EXPECT_FLOAT_EQ(image->get_alphaHitTestMinimumThreshold(), 0.75f);

    // Without a sprite: no preferred size, every point accepted whatever the threshold up to 1.
    EXPECT_FLOAT_EQ(image->get_preferredWidth(), 0.0f);
    EXPECT_FLOAT_EQ(image->get_flexibleHeight(), -1.0f);
    // The hit test threshold is still the 0.75 left by the event threshold above, and the point is
    // accepted because there is no sprite whose alpha could be read.
    EXPECT_TRUE(image->AcceptsScreenPoint(Vector2{0, 0}, nullptr));
    image->set_alphaHitTestMinimumThreshold(0.0f);
    EXPECT_TRUE(image->AcceptsScreenPoint(Vector2{0, 0}, nullptr));
    // Unlike the fill fraction, this value is not limited to 1. A threshold above 1 refuses the
    // point even though there is no sprite.
    image->set_alphaHitTestMinimumThreshold(1.5f);
    EXPECT_FALSE(image->AcceptsScreenPoint(Vector2{0, 0}, nullptr));
}

TEST(Image, LoadingRepairsFillSettings)
{
    // No LayoutScene is built in this test, so the thread is attached by hand before the first
    // managed object is created.
    mr::EnsureThreadAttached();
    struct Case
    {
        // Kind and start are plain integers here so that a row can hold values the enumeration
        // does not have, such as kind 9 or start -1.
        int32_t kind, start, expectedStart;
        float fraction, expectedFraction;
    } cases[] = {
        {1, 1, 1, 0.5f, 0.5f},    // vertical from the top stays
        {0, 2, 0, 0.5f, 0.5f},    // horizontal has no start 2
        {2, 3, 3, 2.0f, 1.0f},    // a quarter arc from corner 3 stays; the fraction is clamped
        {4, 4, 0, -1.0f, 0.0f},   // a full arc has no start 4
        {3, -1, 0, 0.5f, 0.5f},   // below 0
        {9, 2, 2, 0.5f, 0.5f},    // an unknown kind keeps a start up to 3
    };
    for (const Case& c : cases)
    {
        Ref<Image> image = mr::New<Image>();
        // The fields are written directly, as loading would leave them. The setters would hide the
        // cases, since set_fillKind resets the start and set_fillFraction clamps.
        image->m_FillKind = static_cast<ImageFillKind>(c.kind);
        image->m_FillStart = c.start;
        image->m_FillFraction = c.fraction;
        // The repair looks at kind and start together: start 2 is reset to 0 for kind 0 but kept
        // for the unknown kind 9. The fraction is clamped independently of both, so 2 becomes 1
        // and -1 becomes 0.
        image->OnAfterDeserialize();
        EXPECT_EQ(image->get_fillStart(), c.expectedStart) << "kind " << c.kind << " start " << c.start;
        EXPECT_FLOAT_EQ(image->get_fillFraction(), c.expectedFraction) << "kind " << c.kind;
        EXPECT_EQ(static_cast<int32_t>(image->get_fillKind()), c.kind) << "the kind itself is not repaired";
    }
    // Neither is the draw mode nor a fraction that is no number: the mesh dispatch draws nothing of them.
    Ref<Image> image = mr::New<Image>();
    image->m_DrawMode = static_cast<ImageDrawMode>(7);
    image->m_FillFraction = std::nanf("");
    image->OnAfterDeserialize();
    EXPECT_EQ(static_cast<int32_t>(image->get_drawMode()), 7);
    // A NaN compares unequal even to itself, so isnan is the check that works here; an equality
    // expectation would fail on the right value.
    EXPECT_TRUE(std::isnan(image->get_fillFraction()));
}

TEST(Image, WithoutASpriteDrawsTheTintedRectangle)
{
    LayoutScene scene;
    Ref<GameObject> canvas = scene.MakeCanvas("Canvas", RenderMode::ScreenSpaceOverlay);
    Ref<GameObject> go = scene.MakeElement("Image", canvas, Vector2{40, 20});
    Ref<Image> image = LayoutScene::Add<Image>(go);
    image->set_tintColor(Color{1, 0, 0, 1});
    Ref<VertexHelper> helper = mr::New<VertexHelper>();
    // The mesh is built by a direct call, so no canvas pass has to run and the helper holds just
    // this image's vertices.
    image->OnPopulateMesh(helper);
    ASSERT_EQ(helper->get_currentVertCount(), 4);
    UIVertex first{}, third{};
    helper->PopulateUIVertex(first, 0);
    // Vertex 2 is the corner diagonally opposite vertex 0. With the 40 x 20 element centred on its
    // origin they lie at (-20, -10) and (20, 10), so the two of them show the whole rectangle.
    helper->PopulateUIVertex(third, 2);
    EXPECT_FLOAT_EQ(first.position.x, -20.0f);
    EXPECT_FLOAT_EQ(first.position.y, -10.0f);
    EXPECT_FLOAT_EQ(third.position.x, 20.0f);
    // Vertex colours are bytes: the tint's 1.0 in red arrives as 255.
    EXPECT_EQ(first.color.r, 255);
    EXPECT_EQ(first.color.g, 0);

    // The raw image maps its uv rectangle unclamped over the same rectangle.
    Ref<GameObject> rawObject = scene.MakeElement("Raw", canvas, Vector2{40, 20});
    Ref<RawImage> raw = LayoutScene::Add<RawImage>(rawObject);
    Ref<OrvixEngine::Texture2D> texture = mr::New<OrvixEngine::Texture2D>(4, 2);
    raw->set_texture(texture);
    raw->set_uvRect(Rect{0, 0, 2, 2});
    // The native size is the texture size times the uv size: 4 x 2 texels times 2 x 2 repeats
    // gives 8 x 4.
    raw->SetNativeSize();
    EXPECT_EQ(mr::Cast<OrvixEngine::RectTransform>(rawObject->get_transform())->get_sizeDelta(), (Vector2{8, 4}));
    raw->OnPopulateMesh(helper);
    // The helper still held the image's four vertices. A count of 4 instead of 8 shows that a
    // build replaces the earlier content and does not append to it.
    ASSERT_EQ(helper->get_currentVertCount(), 4);
    helper->PopulateUIVertex(third, 2);
    // The far corner carries uv (2, 2), the end of the uv rectangle, where clamping would have
    // given 1.
    EXPECT_FLOAT_EQ(third.uv0.x, 2.0f);
    EXPECT_FLOAT_EQ(third.uv0.y, 2.0f);
    Object::DestroyImmediate(texture);
}

TEST(Image, NativeAndLayoutSizesFollowTheSpritesPixelsPerUnit)
{
    LayoutScene scene;
    Ref<GameObject> canvasObject = scene.MakeCanvas("Canvas", RenderMode::ScreenSpaceOverlay);
    Ref<Canvas> canvas = canvasObject->GetComponentOf<Canvas>();
    // The border is given as left, bottom, right, top in sprite pixels, and the number before it
    // is the sprite's pixels per unit.
    LayoutTests::TestSprite bordered(64, 32, 200, Vector4{4, 2, 6, 8});
    LayoutTests::TestSprite plain(64, 32, 100, Vector4{0, 0, 0, 0});
    struct Case
    {
        // All sizes are divided by the ratio of the sprite's pixels per unit to the canvas
        // reference. For the bordered sprite, 200 / 100 = 2 turns 64 x 32 into 32 x 16, and 200 /
        // 50 = 4 turns it into 16 x 8. Sliced and repeated images prefer only the sum of their
        // borders: (4 + 6) / 2 = 5 wide and (2 + 8) / 2 = 5 high. Without a border that sum is 0.
        LayoutTests::TestSprite* sprite;
        float reference;
        ImageDrawMode mode;
        Vector2 native, preferred;
        bool sliceBorder;
    } cases[] = {
        {&bordered, 100, ImageDrawMode::Whole, {32, 16}, {32, 16}, true},
        {&bordered, 100, ImageDrawMode::NineSliced, {32, 16}, {5, 5}, true},
        {&bordered, 50, ImageDrawMode::Repeated, {16, 8}, {2.5f, 2.5f}, true},
        {&plain, 100, ImageDrawMode::NineSliced, {64, 32}, {0, 0}, false},
    };
    for (const Case& c : cases)
    {
        // The canvas is shared by all rows, so each one sets its own reference before anything is
        // measured.
        canvas->set_referencePixelsPerUnit(c.reference);
        // The 10 x 10 start size matches no expected native size, so a FitToNativeSize that did
        // nothing would be noticed.
        Ref<GameObject> go = scene.MakeElement("Image", canvasObject, Vector2{10, 10});
        Ref<Image> image = LayoutScene::Add<Image>(go);
        image->set_sourceSprite(c.sprite->sprite);
        image->set_drawMode(c.mode);
        EXPECT_EQ(image->get_hasSliceBorder(), c.sliceBorder);
        EXPECT_FLOAT_EQ(image->get_preferredWidth(), c.preferred.x);
        EXPECT_FLOAT_EQ(image->get_preferredHeight(), c.preferred.y);
        image->FitToNativeSize();
        EXPECT_EQ(mr::Cast<OrvixEngine::RectTransform>(go->get_transform())->get_sizeDelta(), c.native) << static_cast<int>(c.mode);
    }

    // A substitute sprite is the one measured while it is set.
    Ref<GameObject> go = scene.MakeElement("Substituted", canvasObject);
    Ref<Image> image = LayoutScene::Add<Image>(go);
    image->set_sourceSprite(plain.sprite);
    // The two sprites differ in having a border, so the flag tells which of them is measured.
    // Setting the substitute back to null returns to the source sprite, which was kept.
    image->set_substituteSprite(bordered.sprite);
    EXPECT_TRUE(image->get_hasSliceBorder());
    image->set_substituteSprite(nullptr);
    EXPECT_FALSE(image->get_hasSliceBorder());
}
// An image whose tint darkens with every read of it, as an overriding getter may.
class FadingImage : public Image
{
    MR_CLASS(FadingImage, Image)
    int32_t reads;
    Color get_tintColor() override
    {
        ++reads;
        // The first read after a reset gives full red and each further one a tenth less, so the
        // ninth gives 0.2. A vertex's red therefore tells which read coloured it.
        return Color{1.0f - 0.1f * static_cast<float>(reads - 1), 0, 0, 1};
    }
};
MR_DESCRIBE(FadingImage, "TestScripts.dll", "ImageTests")
{
    MR_FIELD(reads, mr::kFieldPrivate);
    MR_CTOR();
    MR_VIRTUAL(get_tintColor);
}

TEST(Image, TheTintIsReadForEveryQuadrangle)
{
    LayoutScene scene;
    Ref<GameObject> canvas = scene.MakeCanvas("Canvas", RenderMode::ScreenSpaceOverlay);
    // At ratio 2 the borders take 2 + 3 of the 40 units across and 1 + 4 of the 40 up. The 35 x 35
    // centre is not empty, so slicing yields all nine quadrangles.
    Ref<FadingImage> image = LayoutScene::Add<FadingImage>(scene.MakeElement("Fading", canvas, Vector2{40, 40}));
    LayoutTests::TestSprite bordered(64, 32, 200, Vector4{4, 2, 6, 8});
    image->set_sourceSprite(bordered.sprite);
    Ref<VertexHelper> helper = mr::New<VertexHelper>();
    struct Case
    {
        ImageDrawMode mode;
        // A part-filled image gives a single quadrangle here because the fill fraction keeps its
        // default of 1.
        int32_t quads;
    } cases[] = {{ImageDrawMode::Whole, 1}, {ImageDrawMode::NineSliced, 9}, {ImageDrawMode::PartFilled, 1}};
    for (const Case& c : cases)
    {
        image->set_drawMode(c.mode);
        // Reset for each mode, so that only the build's own reads count and the first quadrangle
        // gets the undimmed red.
        image->reads = 0;
        image->OnPopulateMesh(helper);
        ASSERT_EQ(helper->get_currentVertCount(), c.quads * 4);
        EXPECT_EQ(image->reads, c.quads) << static_cast<int32_t>(c.mode);
        UIVertex first{}, last{};
        helper->PopulateUIVertex(first, 0);
        // Four vertices belong to each quadrangle, so this is the last corner of the last one:
        // index 35 for nine.
        helper->PopulateUIVertex(last, c.quads * 4 - 1);
        EXPECT_EQ(first.color.r, 255);
        if (c.quads > 1)
        {
            EXPECT_LT(last.color.r, first.color.r) << "the last quadrangle has the last read's colour";
        }
    }
}

TEST(Image, MeshBuildsWorkInTheSharedScratchArrays)
{
    LayoutScene scene;
    Ref<GameObject> canvas = scene.MakeCanvas("Canvas", RenderMode::ScreenSpaceOverlay);
    Ref<Image> image = LayoutScene::Add<Image>(scene.MakeElement("Sliced", canvas, Vector2{40, 40}));
    LayoutTests::TestSprite bordered(64, 32, 200, Vector4{4, 2, 6, 8});
    image->set_sourceSprite(bordered.sprite);
    image->set_drawMode(ImageDrawMode::NineSliced);
    Ref<VertexHelper> helper = mr::New<VertexHelper>();
    image->OnPopulateMesh(helper);
    ASSERT_EQ(helper->get_currentVertCount(), 36);

    Ref<System::Array<Vector2>> sliceCorners = StaticArray<Vector2>("s_SliceCorners");
    ASSERT_TRUE(sliceCorners && StaticArray<Vector2>("s_SliceUVs"));
    // Four entries are enough for the 3 x 3 grid: outer edge, inner edge, inner edge, outer edge,
    // with x and y of one entry serving as the column and row line.
    ASSERT_EQ(sliceCorners->get_Length(), 4);
    // Sprite pixels at ratio 2: borders (2, 1, 3, 4) inside the rectangle (-20, -20)-(20, 20).
    EXPECT_EQ((*sliceCorners)[1], (Vector2{-18, -19}));
    // The right and top borders are taken off the far corner: 20 - 3 = 17 and 20 - 4 = 16.
    EXPECT_EQ((*sliceCorners)[2], (Vector2{17, 16}));

    image->set_drawMode(ImageDrawMode::PartFilled);
    image->set_fillKind(ImageFillKind::Arc90);
    image->set_fillFraction(0.25f);
    image->OnPopulateMesh(helper);
    ASSERT_EQ(helper->get_currentVertCount(), 4);
    Ref<System::Array<Vector3>> fillCorners = StaticArray<Vector3>("s_FillCorners");
    ASSERT_TRUE(fillCorners && StaticArray<Vector3>("s_FillUVs"));
    ASSERT_EQ(fillCorners->get_Length(), 4);
    UIVertex cut{};
    helper->PopulateUIVertex(cut, 2);
    // The emitted vertex equals the entry of the static array, which shows that the fill cut its
    // corners in place there.
    EXPECT_EQ((*fillCorners)[2], cut.position);
    // A quarter of a 90 degree arc is 22.5 degrees, whose tangent is 0.41421. The cut therefore
    // meets the 40 unit edge about 16.57 from its left end, at x = -3.43.
    EXPECT_NEAR(cut.position.x, -20.0f + 40.0f * 0.41421f, 1e-3f);
}

TEST(Image, ARepeatedImageOverTheVertexLimitLogsItsNameOnce)
{
    LayoutScene scene;
    Ref<GameObject> canvas = scene.MakeCanvas("Canvas", RenderMode::ScreenSpaceOverlay);
    // Inside the one-unit borders 3000 units remain, and each tile's middle is 12 - 1 - 1 = 10
    // units wide. That asks for 300 x 300 middle tiles, whose vertices alone are 360000.
    Ref<Image> image = LayoutScene::Add<Image>(scene.MakeElement("Wall", canvas, Vector2{3002, 3002}));
    LayoutTests::TestSprite tile(12, 12, 100, Vector4{1, 1, 1, 1});
    image->set_sourceSprite(tile.sprite);
    image->set_drawMode(ImageDrawMode::Repeated);
    Ref<VertexHelper> helper = mr::New<VertexHelper>();
    // Capturing starts right before the build, so messages from the scene set-up cannot enter the
    // count.
    LogCapture log;
    image->OnPopulateMesh(helper);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_NE(log.Entries()[0].message.find("Wall"), std::string::npos) << log.Entries()[0].message;
    // 125 x 125 tiles, an edge quad per row and column on both sides, four corners.
    EXPECT_EQ(helper->get_currentVertCount(), (125 * 125 + 4 * 125 + 4) * 4);
}
} // namespace ImageTests
