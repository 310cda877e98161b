// Graphics: dirty marking and the render-preparation hand-over, the base quad, culling, the owning canvas,
// the hit test's filters, colour fades and the mesh modifiers of the object.
#include <gtest/gtest.h>

#include <cmath>

#include "Managed/UI/Effects/MeshEffects.h"
#include "Managed/UI/Graphics/Tests/GraphicsScene.h"
#include "Testing/LogCapture.h"

namespace GraphicsTests
{
// A hit filter that refuses every point.
class Veto : public UIComponent, public OrvixEngine::ICanvasHitFilter
{
    MR_CLASS(Veto, UIComponent)
    bool AcceptsScreenPoint(Vector2, Ref<OrvixEngine::Camera>) override { return false; }
};
MR_DESCRIBE(Veto, "TestScripts.dll", "GraphicsTests")
{
    // Veto names the interface here as well as in its C++ base list; the description is what the
    // managed side reads about the class.
    b.Implements<OrvixEngine::ICanvasHitFilter>();
    MR_CTOR();
}

namespace
{
::CanvasRenderer* RendererOf(const Ref<Graphic>& g) { return NativeOf<::CanvasRenderer>(g->get_ownCanvasRenderer()); }

TEST(Graphic, MarksQueueAPassThatHandsGeometryThenMaterialToTheRenderer)
{
    GraphicsScene scene;
    Ref<ManagedObject> canvas = scene.MakeCanvas("canvas");
    Ref<Box> box = scene.MakeBox("box", canvas);
    // Enabling marked everything: the next pass builds the quad and hands over material and texture.
    EXPECT_TRUE(box->get_geometryStale());
    EXPECT_TRUE(box->get_materialStale());
    // One frame serves both marks, so both flags must be down after it.
    Frame();
    EXPECT_FALSE(box->get_geometryStale());
    EXPECT_FALSE(box->get_materialStale());
    // The count comes from the scratch mesh all graphics share, which holds whatever was built
    // last. It speaks for this box because the scene has no other graphic.
    EXPECT_EQ(BuiltVertices(), 4);
    EXPECT_EQ(RendererOf(box)->GetMaterialCount(), 1);

    // Only real changes mark: the same colour and the raycast flag mark nothing, an alpha change does.
    box->set_tintColor(Color::get_white());
    box->set_acceptsRaycasts(false);
    // The box has no material of its own yet, so null is no change. The getter still returns the
    // shared default below, since it falls back to that rather than returning null.
    box->set_effectiveMaterial(nullptr);
    EXPECT_FALSE(box->get_geometryStale());
    EXPECT_FALSE(box->get_materialStale());
    EXPECT_EQ(box->get_effectiveMaterial(), Graphic::get_sharedDefaultMaterial());
    // The tint, alpha included, is written into the vertex colours, so a change needs a new mesh
    // but no new material.
    box->set_tintColor(Color{1, 1, 1, 0.5f});
    EXPECT_TRUE(box->get_geometryStale());
    EXPECT_FALSE(box->get_materialStale());

    // A culled renderer skips every pass and the stale flags wait for it.
    RendererOf(box)->SetCull(true);
    // Geometry is already stale from the alpha change. This adds the material flag, so the two
    // frames below must leave both standing.
    box->MarkMaterialDirty();
    Frame();
    Frame();
    EXPECT_TRUE(box->get_geometryStale());
    EXPECT_TRUE(box->get_materialStale());
    RendererOf(box)->SetCull(false);
    // The geometry is marked again once the cull is off. The single pass that follows also clears
    // the material flag, which was set while the renderer was culled and not marked again.
    box->MarkGeometryDirty();
    Frame();
    EXPECT_FALSE(box->get_geometryStale());
    EXPECT_FALSE(box->get_materialStale());

    // A disabled graphic leaves its canvas's set and its renderer is cleared.
    const Ref<OrvixEngine::Canvas> owner = box->get_owningCanvas();
    // The canvas was fetched while the box was enabled, so the same set can be asked before and
    // after the switch.
    EXPECT_EQ(CanvasGraphicRegistry::GraphicsOf(owner)->get_Count(), 1);
    box->set_enabled(false);
    EXPECT_EQ(CanvasGraphicRegistry::GraphicsOf(owner)->get_Count(), 0);
    EXPECT_EQ(RendererOf(box)->GetMaterialCount(), 0) << "cleared";
}

TEST(Graphic, TheBaseQuadSpansThePixelAlignedRectInTheTintColour)
{
    GraphicsScene scene;
    Ref<Box> box = scene.MakeBox("box", scene.MakeCanvas("canvas"));
    Ref<OrvixEngine::RectTransform> rect = box->get_ownRect();
    // The rect is centred on its pivot, so 20 x 10 runs from -10 to 10 across and from -5 to 5 up.
    rect->set_sizeDelta(Vector2{20, 10});
    // Two channels lie outside 0 to 1 on purpose: 2 is clamped to 255 and -1 to 0. The blue 0.5
    // gives 127.5, which is cut to 127, not rounded up.
    box->set_tintColor(Color{2, -1, 0.5f, 1});
    Ref<VertexHelper> vh = mr::New<VertexHelper>();
    // Called directly, so the corners can be read from the helper without a frame or a mesh.
    box->OnPopulateMesh(vh);
    struct Corner
    {
        float x, y, u, v;
    };
    // Corners run lower left, upper left, upper right, lower right, each with its uv. The order
    // matters because vertices are compared by index.
    const Corner corners[] = {{-10, -5, 0, 0}, {-10, 5, 0, 1}, {10, 5, 1, 1}, {10, -5, 1, 0}};
    ASSERT_EQ(vh->get_currentVertCount(), 4);
    for (int32_t i = 0; i < 4; ++i)
    {
        OrvixEngine::UIVertex v{};
        vh->PopulateUIVertex(v, i);
        SCOPED_TRACE(i);
        EXPECT_EQ(v.position.x, corners[i].x);
        EXPECT_EQ(v.position.y, corners[i].y);
        EXPECT_EQ(v.uv0.x, corners[i].u);
        EXPECT_EQ(v.uv0.y, corners[i].v);
        EXPECT_EQ(v.color.r, 255);
        EXPECT_EQ(v.color.g, 0);
        EXPECT_EQ(v.color.b, 127);
    }
    // Two triangles of three indices share the four vertices.
    EXPECT_EQ(vh->get_currentIndexCount(), 6);

    // A negative size draws nothing; zero still draws the quad.
    rect->set_sizeDelta(Vector2{0, 0});
    // This is the test's first frame, so the marks made on enabling are still pending and the quad
    // is built without another mark.
    Frame();
    EXPECT_EQ(BuiltVertices(), 4);
    rect->set_sizeDelta(Vector2{-4, 10});
    // The frame above used up the marks, so the test sets one itself instead of relying on the
    // resize to do it.
    box->MarkGeometryDirty();
    Frame();
    EXPECT_EQ(BuiltVertices(), 0);
    vh->Dispose();
}

TEST(Graphic, TheOwningCanvasIsTheNearestEnabledOneAndIsKeptWhenNoneIs)
{
    GraphicsScene scene;
    Ref<ManagedObject> outer = scene.MakeCanvas("outer");
    Ref<ManagedObject> inner = scene.MakeCanvas("inner", outer);
    Ref<Box> box = scene.MakeBox("box", inner);
    Ref<OrvixEngine::Canvas> innerCanvas = inner->GetComponentOf<OrvixEngine::Canvas>();
    EXPECT_EQ(box->get_owningCanvas(), innerCanvas);
    innerCanvas->set_enabled(false);
    // The hierarchy message is sent by hand; it makes the box drop its stored canvas and search
    // upwards again.
    box->OnCanvasHierarchyChanged();
    EXPECT_EQ(box->get_owningCanvas(), outer->GetComponentOf<OrvixEngine::Canvas>());
    EXPECT_EQ(CanvasGraphicRegistry::GraphicsOf(innerCanvas)->get_Count(), 0) << "the registration moved";
    EXPECT_EQ(CanvasGraphicRegistry::GraphicsOf(box->get_owningCanvas())->get_Item(0), Ref<Graphic>(box));
    outer->GetComponentOf<OrvixEngine::Canvas>()->set_enabled(false);
    box->OnCanvasHierarchyChanged();
    // Both canvases are disabled by now, so the search runs past them and the getter returns null.
    EXPECT_EQ(box->get_owningCanvas(), nullptr) << "the field was cleared and nothing enabled was found";
}

TEST(Graphic, TheHitTestAsksFiltersUpToACanvasThatSortsOnItsOwn)
{
    GraphicsScene scene;
    Ref<ManagedObject> root = scene.MakeCanvas("root");
    Ref<ManagedObject> sorting = scene.MakeCanvas("sorting", root);
    Ref<Box> box = scene.MakeBox("box", sorting);
    EXPECT_TRUE(box->HitTest(Vector2{0, 0}, nullptr));
    // The filter sits two levels above the box, on the far side of the nested canvas.
    root->AddComponentOf<Veto>();
    EXPECT_FALSE(box->HitTest(Vector2{0, 0}, nullptr)) << "a filter above vetoes";
    // Set on the native canvas. The root's Veto is still enabled, so the hit below succeeds only
    // because the climb no longer reaches it.
    NativeOf<::Canvas>(sorting->GetComponentOf<OrvixEngine::Canvas>())->SetOverrideSorting(true);
    EXPECT_TRUE(box->HitTest(Vector2{0, 0}, nullptr)) << "the climb stops at the canvas that sorts on its own";
    Ref<Veto> onCanvas = sorting->AddComponentOf<Veto>();
    EXPECT_FALSE(box->HitTest(Vector2{0, 0}, nullptr)) << "that canvas's own filters are still asked";
    // With this filter off as well, the last check is about the graphic's own enabled state.
    onCanvas->set_enabled(false);
    box->set_enabled(false);
    EXPECT_FALSE(box->HitTest(Vector2{0, 0}, nullptr)) << "a disabled graphic is never hit";
}

TEST(Graphic, FadesMoveTheRendererColourOnlyAndStopWhenAlreadyThere)
{
    GraphicsScene scene;
    Ref<Box> box = scene.MakeBox("box", scene.MakeCanvas("canvas"));
    // Clears the marks left by enabling; without this frame the geometry check at the end could
    // not tell what the fades did.
    Frame();
    ::CanvasRenderer* renderer = RendererOf(box);
    // A zero duration ends inside the call.
    box->FadeColorTo(Color{0.2f, 0.4f, 0.6f, 0.8f}, 0, true, false);
    EXPECT_FLOAT_EQ(renderer->GetColor().x, 0.2f);
    EXPECT_FLOAT_EQ(renderer->GetColor().w, 1.0f) << "alpha kept without use-alpha";
    // Only w moves, from 1 to 0.5; the red of 0.2 from the colour fade has to survive.
    box->FadeAlphaTo(0.5f, 0, true);
    EXPECT_FLOAT_EQ(renderer->GetColor().x, 0.2f) << "an alpha fade moves only the alpha";
    EXPECT_FLOAT_EQ(renderer->GetColor().w, 0.5f);
    // The last two arguments switch off alpha and colour, so the white target is ignored and red
    // stays at 0.2.
    box->FadeColorTo(Color{1, 1, 1, 1}, 0, true, false, false);
    EXPECT_FLOAT_EQ(renderer->GetColor().x, 0.2f) << "neither channel set: nothing";
    // The renderer's green was faded to 0.4 above, yet the graphic's own tint is still 1: the two
    // colours are kept apart.
    EXPECT_EQ(box->get_tintColor().g, 1.0f);
    EXPECT_FALSE(box->get_geometryStale()) << "fades never rebuild the mesh";
}

TEST(Graphic, MeshModifiersRunInComponentOrderOnTheBuiltMesh)
{
    GraphicsScene scene;
    Ref<Box> box = scene.MakeBox("box", scene.MakeCanvas("canvas"));
    box->get_gameObject()->AddComponentOf<Shadow>();
    Ref<Outline> outline = box->get_gameObject()->AddComponentOf<Outline>();
    Frame();
    // The quad's six stream vertices, shadowed to 12, then outlined to 5 x 12.
    EXPECT_EQ(BuiltVertices(), 60);
    outline->set_enabled(false);
    EXPECT_TRUE(box->get_geometryStale()) << "switching an effect rebuilds its graphic";
    Frame();
    EXPECT_EQ(BuiltVertices(), 12);
}

TEST(Graphic, AnEffectWithoutAGraphicIgnoresSwitchesAndAnimation)
{
    GraphicsScene scene;
    // Only a rect transform is made here, with no graphic for the effect to find.
    Ref<ManagedObject> bare = scene.Make("bare", scene.MakeCanvas("canvas"), {});
    Ref<Shadow> shadow = bare->AddComponentOf<Shadow>();
    shadow->set_enabled(false);
    shadow->set_enabled(true);
    // These three calls have no result to compare; getting past them without a failure is part of
    // the test.
    shadow->OnDidApplyAnimationProperties();
    EXPECT_FALSE(Exists(shadow->get_hostGraphic()));
}

TEST(CanvasGraphicRegistry, KeepsEachGraphicOnceAndDropsEmptyCanvases)
{
    GraphicsScene scene;
    Ref<OrvixEngine::Canvas> canvas = scene.MakeCanvas("canvas")->GetComponentOf<OrvixEngine::Canvas>();
    // The boxes hang under a root without a canvas, so the set below is filled by the explicit
    // calls alone.
    Ref<ManagedObject> free = scene.Make("free", nullptr, {});
    Ref<Box> a = scene.MakeBox("a", free), b = scene.MakeBox("b", free), c = scene.MakeBox("c", free);
    // Taken while the canvas has no graphics, to be compared by identity at the end.
    Ref<CanvasGraphicRegistry::GraphicSet> none = CanvasGraphicRegistry::GraphicsOf(canvas);
    for (const Ref<Box>& g : {a, b, a, c})
        CanvasGraphicRegistry::AddGraphic(canvas, g);
    Ref<CanvasGraphicRegistry::GraphicSet> set = CanvasGraphicRegistry::GraphicsOf(canvas);
    ASSERT_EQ(set->get_Count(), 3);
    // Removal fills the gap with the last entry instead of shifting: a, b, c becomes c, b. Callers
    // cannot rely on the order of registration.
    CanvasGraphicRegistry::RemoveGraphic(canvas, a);
    EXPECT_EQ(set->get_Item(0), Ref<Graphic>(c));
    EXPECT_EQ(set->get_Item(1), Ref<Graphic>(b));
    // A null canvas is accepted by both calls and changes nothing; b is still in the real canvas's
    // set until the next line.
    CanvasGraphicRegistry::AddGraphic(nullptr, a);
    CanvasGraphicRegistry::RemoveGraphic(nullptr, b);
    CanvasGraphicRegistry::RemoveGraphic(canvas, b);
    CanvasGraphicRegistry::RemoveGraphic(canvas, c);
    // Once its last graphic goes, the canvas loses its own set, and the lookup returns the same
    // object as before the first add.
    EXPECT_EQ(CanvasGraphicRegistry::GraphicsOf(canvas), none) << "the shared empty set";
    EXPECT_EQ(CanvasGraphicRegistry::GraphicsOf(nullptr), none) << "no canvas has the shared empty set too";
}
// The drawables' shared colour setter compares each channel exactly: a tiny difference in any one of
// them, alpha included, is a change; the other sign of zero is not.
TEST(SetColorIfChanged, StoresAndReportsOnlyAnExactChannelDifference)
{
    const Color start{0.25f, 0.5f, 0.75f, 1.0f};
    // Large enough to survive rounding: floats just above 0.5 and just below 1 are about 6e-8
    // apart, so each sum differs from its start value.
    const float tiny = 1e-7f;
    struct Case
    {
        Color value;
        bool changed;
    } cases[] = {
        {start, false},
        {Color{start.r + tiny, start.g, start.b, start.a}, true},
        {Color{start.r, start.g + tiny, start.b, start.a}, true},
        {Color{start.r, start.g, start.b + tiny, start.a}, true},
        {Color{start.r, start.g, start.b, start.a - tiny}, true},
    };
    for (const Case& c : cases)
    {
        // A fresh copy for each case, so a stored value cannot leak into the next.
        Color stored = start;
        EXPECT_EQ(SetColorIfChanged(stored, c.value), c.changed);
        const Color expected = c.changed ? c.value : start;
        EXPECT_TRUE(stored.r == expected.r && stored.g == expected.g && stored.b == expected.b && stored.a == expected.a);
    }
    // Zero and minus zero compare equal, so the setter must report no change. Only the sign bit
    // can show whether it stored the value anyway.
    Color zero{0.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_FALSE(SetColorIfChanged(zero, Color{-0.0f, -0.0f, -0.0f, -0.0f}));
    EXPECT_FALSE(std::signbit(zero.r)) << "an equal colour is not stored";
}
} // namespace
} // namespace GraphicsTests
