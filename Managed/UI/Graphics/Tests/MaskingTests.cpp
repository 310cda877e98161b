// Masking: the stencil copies a mask and the graphics under it draw with, the rect clipping of nested rect
// masks, and the rectangle arithmetic.
#include <gtest/gtest.h>

#include "Managed/UI/Graphics/Tests/GraphicsScene.h"
#include "Managed/UI/Masking/Mask.h"
#include "Managed/UI/Masking/MaskUtilities.h"
#include "Managed/UI/Masking/StencilMaterial.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Testing/LogCapture.h"

namespace GraphicsTests
{
// A box that counts the clip rectangles handed to it.
class ClipProbe : public Box
{
    MR_CLASS(ClipProbe, Box)
    int32_t m_ClipCalls;
    bool m_LastValid;
    // Passes the rectangle on to the base class, so the probe is clipped like any other box while
    // the calls are counted.
    void SetClipRect(OrvixEngine::Rect clipRect, bool validRect) override
    {
        ++m_ClipCalls;
        m_LastValid = validRect;
        Super::SetClipRect(clipRect, validRect);
    }
};
MR_DESCRIBE(ClipProbe, "TestScripts.dll", "GraphicsTests")
{
    MR_FIELD(m_ClipCalls);
    MR_FIELD(m_LastValid);
    MR_CTOR();
}

namespace
{
using OrvixEngine::Rect;

// The stencil settings a copy was made with.
struct Stencil
{
    // The order matters, since the expectations list the values without names. {1, 2, 8, 15, 255,
    // 255} reads as id 1, replace, compare always, all colour channels, and full read and write
    // masks. Keep is 0 and compare equal is 3.
    int32_t id, op, comp, color, read, write;
    bool operator==(const Stencil&) const = default;
};
// Lets a failed comparison print the six values by name.
std::ostream& operator<<(std::ostream& out, const Stencil& s)
{
    return out << "{id " << s.id << " op " << s.op << " comp " << s.comp << " color " << s.color << " read " << s.read << " write " << s.write << "}";
}
// Reads the settings back from the native material, where they are stored as floats. The material
// must still have its native object, since the pointer is used without a check.
Stencil StencilOf(const Ref<OrvixEngine::Material>& m)
{
    ::Material& native = *NativeOf<::Material>(m);
    auto get = [&](const char* name) { return int32_t(MaterialGetFloat(native, shadertest::Name(name))); };
    return Stencil{get("_Stencil"), get("_StencilOp"), get("_StencilComp"), get("_ColorMask"), get("_StencilReadMask"), get("_StencilWriteMask")};
}

class MaskingTest : public shadertest::ShaderTest
{
protected:
    Ref<OrvixEngine::Material> StencilBase()
    {
        std::vector<shadertest::PropertySpec> props;
        // The shader has to declare these properties: a material lacking stencil support is handed
        // back uncopied by StencilMaterial::Add, and each test built on this base would then
        // compare the wrong material.
        for (const char* name : {"_Stencil", "_StencilOp", "_StencilComp", "_StencilReadMask", "_StencilWriteMask", "_ColorMask"})
            props.push_back({name, kSerializedPropFloat, {0, 0, 0, 0}});
        shadertest::PassSpec pass;
        MakeShader(shadertest::MakeForm("Test/Stencil", {{pass}}, props));
        // The shader is looked up by its name, so it has to be made first.
        Ref<OrvixEngine::Material> base = mr::New<OrvixEngine::Material>(OrvixEngine::Shader::Find(mr::Str("Test/Stencil")));
        Track(NativeOf<::Material>(base));
        return base;
    }
    // A chain of n masks, each with a box, and a plain box inside the innermost.
    Ref<Box> UnderMasks(GraphicsScene& scene, int32_t n, std::vector<Ref<Mask>>& masks)
    {
        // Masks are appended from the outside in, so front() is the outermost and back() the
        // innermost. With n = 2 the result is canvas > mask > mask > content.
        Ref<ManagedObject> parent = scene.MakeCanvas("canvas");
        for (int32_t i = 0; i < n; ++i)
        {
            Ref<Box> graphic = scene.MakeBox("mask", parent);
            masks.push_back(graphic->get_gameObject()->AddComponentOf<Mask>());
            // Each new box goes under the previous one, which makes a chain and not siblings.
            parent = graphic->get_gameObject();
        }
        return scene.MakeBox("content", parent);
    }
};

TEST_F(MaskingTest, StencilCopiesAreSharedCountedAndDestroyedWithTheirLastUser)
{
    Ref<OrvixEngine::Material> base = StencilBase();
    // Id 0 with keep, always and all channels changes nothing, so the base itself comes back and
    // no entry is made.
    EXPECT_EQ(StencilMaterial::Add(base, 0, StencilOp::Keep, CompareFunction::Always, ColorWriteMask::All), base) << "nothing to change";
    Ref<OrvixEngine::Material> copy = StencilMaterial::Add(base, 1, StencilOp::Replace, CompareFunction::Always, ColorWriteMask::All);
    ASSERT_NE(copy, base);
    EXPECT_EQ(StencilOf(copy), (Stencil{1, 2, 8, 15, 255, 255}));
    EXPECT_NE(NativeOf<::Material>(copy)->m_ShaderKeywords.find("ORVIX_UI_ALPHACLIP"), CoreString::npos) << "replace with a write mask clips alpha";
    // The same base and settings give the same copy and add a second use, which is why two
    // removals are needed below.
    EXPECT_EQ(StencilMaterial::Add(base, 1, StencilOp::Replace, CompareFunction::Always, ColorWriteMask::All), copy);
    // Another operation or comparison is another entry, even for the same base and id.
    Ref<OrvixEngine::Material> keep = StencilMaterial::Add(base, 1, StencilOp::Keep, CompareFunction::Equal, ColorWriteMask::All, 1, 255);
    EXPECT_EQ(NativeOf<::Material>(keep)->m_ShaderKeywords.find("ORVIX_UI_ALPHACLIP"), CoreString::npos);

    // The base is not one of the copies, so giving it back leaves the uses of its copies as they
    // were.
    StencilMaterial::Remove(base);
    StencilMaterial::Remove(copy);
    EXPECT_TRUE(Exists(copy)) << "one user left";
    StencilMaterial::Remove(copy);
    Ref<OrvixEngine::Material> again = StencilMaterial::Add(base, 1, StencilOp::Replace, CompareFunction::Always, ColorWriteMask::All);
    EXPECT_NE(again, copy) << "the last user gave the copy back: its entry went with it";
    StencilMaterial::Remove(again);
    StencilMaterial::Remove(keep);
    // Every Add that made or shared a copy has been matched by a Remove, so the cache ends empty.
    EXPECT_EQ(StencilMaterial::s_Entries->get_Count(), 0);

    // A copy destroyed behind the cache's back still takes its uses back, so its entry goes and no later
    // request is handed the destroyed material.
    Ref<OrvixEngine::Material> lost = StencilMaterial::Add(base, 2, StencilOp::Replace, CompareFunction::Always, ColorWriteMask::All);
    // The second use is taken while the material is alive, so two removals are due although it is
    // destroyed in between.
    EXPECT_EQ(StencilMaterial::Add(base, 2, StencilOp::Replace, CompareFunction::Always, ColorWriteMask::All), lost);
    OrvixEngine::Object::DestroyImmediate(lost);
    StencilMaterial::Remove(lost);
    // The first removal counts one use off; the entry stays for the other, even though its
    // material no longer exists.
    EXPECT_EQ(StencilMaterial::s_Entries->get_Count(), 1);
    StencilMaterial::Remove(lost);
    EXPECT_EQ(StencilMaterial::s_Entries->get_Count(), 0);
    // The same request as the destroyed copy's. With the entry gone it has to build a new
    // material.
    Ref<OrvixEngine::Material> fresh = StencilMaterial::Add(base, 2, StencilOp::Replace, CompareFunction::Always, ColorWriteMask::All);
    EXPECT_TRUE(Exists(fresh));
    StencilMaterial::Remove(fresh);

    // A material without stencil support comes back unchanged, with a warning.
    shadertest::PassSpec pass;
    MakeShader(shadertest::MakeForm("Test/Plain", {{pass}}));
    Ref<OrvixEngine::Material> plain = mr::New<OrvixEngine::Material>(OrvixEngine::Shader::Find(mr::Str("Test/Plain")));
    Track(NativeOf<::Material>(plain));
    // Started after the shader and material are made, so the single message counted is the one
    // from Add.
    LogCapture log;
    EXPECT_EQ(StencilMaterial::Add(plain, 1, StencilOp::Replace, CompareFunction::Always, ColorWriteMask::All), plain);
    EXPECT_EQ(log.Count(), 1u);
}

// Scripts still find the two-argument form under its name: it answers none and its mark names the replacement.
TEST_F(MaskingTest, TheObsoleteStencilRequestIsMarkedAndAnswersNone)
{
    const mr::Method* obsolete = nullptr;
    // The overload is told apart by its parameter count, because scripts know it as Add while its
    // C++ name is AddObsolete.
    for (const mr::Method& m : mr::ManagedClassOf<StencilMaterial>()->methods)
        if (m.name == "Add" && m.parameters.size() == 2)
            obsolete = &m;
    ASSERT_NE(obsolete, nullptr);
    std::string text;
    // Attributes are matched by their class, and one without a class getter is passed over before
    // the getter is called.
    for (const mr::CustomAttribute& a : obsolete->attributes)
        if (a.classGetter && a.classGetter() == mr::ManagedClassOf<System::ObsoleteAttribute>())
            text = static_cast<System::ObsoleteAttribute*>(a.GetInstance())->get_Message()->ToUtf8();
    EXPECT_EQ(text, "Use Material.Add instead.");
    EXPECT_EQ(StencilMaterial::AddObsolete(StencilBase(), 1), nullptr);
    // Answering none also means leaving no entry behind, since the caller gets no material it
    // could give back.
    EXPECT_EQ(StencilMaterial::s_Entries->get_Count(), 0);
}

TEST_F(MaskingTest, NestedMasksWriteTheirBitWhereTheBitsAboveAreSet)
{
    Ref<OrvixEngine::Material> base = StencilBase();
    struct Case
    {
        // The number of masks above the one examined, which is why the chain is built with depth +
        // 1 masks.
        int32_t depth;
        bool show;
        Stencil mask, unmask;
    };
    // A mask at depth d owns the bit 1 << d and requires the lower bits to be set. At depth 1 the
    // bit is 2: id 2 | 1 = 3, read mask 1, write mask 3, compare equal. Its unmask material writes
    // id 1 under the same masks, which leaves only the outer bit. At depth 0 there is nothing to
    // require, so the mask compares always and the unmask operation is 1, zero. Hiding the mask
    // graphic clears only the colour mask, so the stencil is still written.
    const Case cases[] = {
        {0, true, {1, 2, 8, 15, 255, 255}, {1, 1, 8, 0, 255, 255}},
        {0, false, {1, 2, 8, 0, 255, 255}, {1, 1, 8, 0, 255, 255}},
        {1, true, {3, 2, 3, 15, 1, 3}, {1, 2, 3, 0, 1, 3}},
        {7, true, {255, 2, 3, 15, 127, 255}, {127, 2, 3, 0, 127, 255}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.depth);
        // A new scene for each row, so masks of an earlier depth cannot add to the count.
        GraphicsScene scene;
        std::vector<Ref<Mask>> masks;
        UnderMasks(scene, c.depth + 1, masks);
        Ref<Mask> innermost = masks.back();
        innermost->set_showMaskGraphic(c.show);
        Ref<OrvixEngine::Material> drawn = innermost->FilterMaterial(base);
        EXPECT_EQ(StencilOf(drawn), c.mask);
        EXPECT_EQ(StencilOf(innermost->m_UnmaskMaterial), c.unmask);
        ::CanvasRenderer* renderer = NativeOf<::CanvasRenderer>(innermost->get_graphic()->get_ownCanvasRenderer());
        // The unmask material is handed to the renderer as a pop step, so the mask's bit is taken
        // back after its children are drawn.
        EXPECT_TRUE(renderer->HasPopInstruction());
        EXPECT_EQ(renderer->GetPopMaterialCount(), 1);
        innermost->set_enabled(false);
        EXPECT_FALSE(renderer->HasPopInstruction());
        EXPECT_EQ(renderer->GetPopMaterialCount(), 0);
        EXPECT_EQ(StencilMaterial::s_Entries->get_Count(), 0) << "both copies released on disable";
    }

    // Nine masks in a chain: the innermost logs and keeps the base material.
    GraphicsScene scene;
    std::vector<Ref<Mask>> masks;
    // The innermost of nine is at depth 8 and would need the bit 1 << 8 = 256, which an eight-bit
    // stencil buffer does not have.
    UnderMasks(scene, 9, masks);
    LogCapture log;
    EXPECT_EQ(masks.back()->FilterMaterial(base), base);
    EXPECT_EQ(log.Count(), 1u);
}

TEST_F(MaskingTest, AGraphicUnderMasksTestsTheBitsOfAllOfThem)
{
    Ref<OrvixEngine::Material> base = StencilBase();
    GraphicsScene scene;
    std::vector<Ref<Mask>> masks;
    Ref<Box> content = UnderMasks(scene, 2, masks);
    EXPECT_EQ(MaskUtilities::GetStencilDepth(content->get_transform(), MaskUtilities::FindRootSortOverrideCanvas(content->get_transform())), 2);
    Ref<OrvixEngine::Material> drawn = content->FilterMaterial(base);
    // Two masks set bits 1 and 2, so the content draws where both are set: id and read mask 3,
    // compare equal. Operation keep and write mask 0 leave the stencil as it is for what is drawn
    // next.
    EXPECT_EQ(StencilOf(drawn), (Stencil{3, 0, 3, 15, 3, 0}));

    // A graphic that is itself a mask gets the base back from this filter.
    EXPECT_EQ(mr::As<MaskableGraphic>(masks.back()->get_graphic())->FilterMaterial(base), base);

    // Not maskable: depth 0, the base, and the copy goes back when the graphic is disabled.
    content->set_maskable(false);
    EXPECT_EQ(content->FilterMaterial(base), base);
    // Filtering as not maskable returned the base but did not give up the copy from the first
    // filter. The graphic still holds it here, and disabling it is what lowers the count.
    const int32_t held = StencilMaterial::s_Entries->get_Count();
    content->set_enabled(false);
    EXPECT_EQ(StencilMaterial::s_Entries->get_Count(), held - 1) << "the graphic's copy went back on disable";

    // An inactive mask graphic does not count.
    masks.front()->get_graphic()->set_enabled(false);
    // With no stop given the walk goes up to the top. Only the inner mask counts, because the
    // outer one's graphic is disabled.
    EXPECT_EQ(MaskUtilities::GetStencilDepth(content->get_transform(), nullptr), 1);
}

TEST(ClipRectUtility, IntersectionsAndTheCombinedRectangle)
{
    struct Case
    {
        Rect a, b, expected;
    };
    // The result spans the larger minimum to the smaller maximum on each axis. For the second pair
    // x would run from 20 to 10, so everything becomes 0. For the third it runs from 10 to 10,
    // which still counts as touching and keeps the position and the height of 10.
    const Case cases[] = {
        {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
        {{0, 0, 10, 10}, {20, 0, 10, 10}, {0, 0, 0, 0}},
        {{0, 0, 10, 10}, {10, 0, 10, 10}, {10, 0, 0, 10}},
    };
    for (const Case& c : cases)
    {
        const Rect r = ClipRectUtility::IntersectRects(c.a, c.b);
        EXPECT_EQ(r.m_XMin, c.expected.m_XMin);
        EXPECT_EQ(r.m_YMin, c.expected.m_YMin);
        EXPECT_EQ(r.m_Width, c.expected.m_Width);
        EXPECT_EQ(r.m_Height, c.expected.m_Height);
    }
    // Starts as true, so the false expected below must have been written by the call. An empty
    // list means there is no clip rectangle at all.
    bool valid = true;
    const Rect none = ClipRectUtility::FindCombinedClipRect(mr::New<ClipRectUtility::RectMaskList>(), valid);
    EXPECT_FALSE(valid);
    EXPECT_EQ(none.m_Width, 0.0f);
}

TEST(RectMask2D, TargetsAreClippedToTheChainAndCulledOutsideIt)
{
    GraphicsScene scene;
    Ref<ManagedObject> canvas = scene.MakeCanvas("canvas");
    Ref<ManagedObject> outerObject = scene.Make("outer", canvas, {});
    Ref<RectMask2D> outer = outerObject->AddComponentOf<RectMask2D>();
    Ref<ManagedObject> innerObject = scene.Make("inner", outerObject, {});
    Ref<RectMask2D> inner = innerObject->AddComponentOf<RectMask2D>();
    Ref<Box> box = scene.MakeBox("box", innerObject);
    EXPECT_EQ(box->get_clipParent(), inner) << "the nearest rect mask above";

    // Both 100 x 100 about the centre: the chain clips to (-50, -50, 100, 100).
    Frame();
    bool valid = false;
    const Rect r = ClipRectUtility::FindCombinedClipRect(inner->m_Clippers, valid);
    EXPECT_TRUE(valid);
    // The chain holds the mask itself as well as the one above it.
    EXPECT_EQ(inner->m_Clippers->get_Count(), 2);
    EXPECT_EQ(r.m_XMin, -50.0f);
    EXPECT_EQ(r.m_Width, 100.0f);
    EXPECT_FALSE(NativeOf<::CanvasRenderer>(box->get_ownCanvasRenderer())->GetCull());

    // Disjoint rectangles: invalid, every target culls itself.
    innerObject->get_transform()->set_localPosition(Vector3{500, 0, 0});
    Frame();
    EXPECT_FALSE(inner->m_LastClipRectValid);
    EXPECT_TRUE(NativeOf<::CanvasRenderer>(box->get_ownCanvasRenderer())->GetCull());

    // Leaving the clipper un-culls the element at once.
    inner->set_enabled(false);
    // No Frame comes between the disable and these checks: both the un-culling and the move to the
    // outer mask happen within the call.
    EXPECT_FALSE(NativeOf<::CanvasRenderer>(box->get_ownCanvasRenderer())->GetCull());
    EXPECT_EQ(box->get_clipParent(), outer);
}

// A canvas that sorts on its own ends the stencil count (its own mask still counts) and cuts the rect
// masks above it off from everything below it.
TEST(MaskUtilities, ASortingCanvasBoundsTheMasksAndClippersThatReachBelowIt)
{
    GraphicsScene scene;
    Ref<ManagedObject> root = scene.MakeCanvas("root");
    // Makes an object with the named native components, then adds the graphic before the mask that
    // draws through it.
    auto maskedBox = [&](const char* name, Ref<ManagedObject> parent, std::initializer_list<const char*> natives) {
        Ref<ManagedObject> go = scene.Make(name, parent, natives);
        go->AddComponentOf<Box>();
        go->AddComponentOf<Mask>();
        return go;
    };
    Ref<ManagedObject> outer = maskedBox("outer", root, {"CanvasRenderer"});
    Ref<ManagedObject> sorter = maskedBox("sorter", outer, {"Canvas", "CanvasRenderer"});
    Ref<OrvixEngine::Canvas> sorterCanvas = sorter->GetComponentOf<OrvixEngine::Canvas>();
    sorterCanvas->set_overrideSorting(true);
    // Checked with an assertion because the counts that follow rest on this canvas being a
    // boundary.
    ASSERT_TRUE(sorterCanvas->get_overrideSorting());
    Ref<ManagedObject> inner = maskedBox("inner", sorter, {"CanvasRenderer"});
    Ref<OrvixEngine::Transform> content = scene.MakeBox("content", inner)->get_transform();

    EXPECT_EQ(MaskUtilities::FindRootSortOverrideCanvas(content), sorter->get_transform());
    // The stop is included in the count and ends the walk, so the mask on outer is not reached.
    EXPECT_EQ(MaskUtilities::GetStencilDepth(content, sorter->get_transform()), 2) << "inner and the stop's own mask";
    // When start and stop are the same transform there is nothing to walk, and the depth is 0.
    EXPECT_EQ(MaskUtilities::GetStencilDepth(content, content), 0);
    sorterCanvas->set_overrideSorting(false);
    EXPECT_EQ(MaskUtilities::FindRootSortOverrideCanvas(content), root->get_transform()) << "no boundary: the outermost canvas";
    // Without the boundary all three masks count: inner, sorter and outer.
    EXPECT_EQ(MaskUtilities::GetStencilDepth(content, root->get_transform()), 3);
    sorterCanvas->set_overrideSorting(true);

    // root > far (rect mask) > near (rect mask) > boundary (sorting canvas) > { cutOff, clip (rect mask) > clipped }
    Ref<ManagedObject> farObject = scene.Make("far", root, {});
    Ref<RectMask2D> far = farObject->AddComponentOf<RectMask2D>();
    Ref<ManagedObject> nearObject = scene.Make("near", farObject, {});
    Ref<RectMask2D> near = nearObject->AddComponentOf<RectMask2D>();
    Ref<ManagedObject> boundary = scene.Make("boundary", nearObject, {"Canvas"});
    boundary->GetComponentOf<OrvixEngine::Canvas>()->set_overrideSorting(true);
    Ref<Box> cutOff = scene.MakeBox("cutOff", boundary);
    Ref<ManagedObject> clipObject = scene.Make("clip", boundary, {});
    Ref<RectMask2D> clip = clipObject->AddComponentOf<RectMask2D>();
    Ref<Box> clipped = scene.MakeBox("clipped", clipObject);
    Ref<Box> selfClipped = scene.MakeBox("selfClipped", nearObject);
    // The object now carries both a clippable box and a rect mask of its own, so the lookup has to
    // pass over its own mask to find the next one up.
    selfClipped->get_gameObject()->AddComponentOf<RectMask2D>();

    EXPECT_FALSE(cutOff->get_clipParent()) << "the nearest rect mask lies beyond the boundary; the farther one is not looked at";
    EXPECT_EQ(clipped->get_clipParent(), clip);
    EXPECT_EQ(MaskUtilities::GetRectMaskForClippable(selfClipped), near) << "a rect mask never clips its own object";

    // Returns the clip chain as raw pointers, so it can be compared with a literal list. The
    // clipper is put into the list before the call, yet the expected results name it once, at the
    // end.
    auto chainOf = [](Ref<RectMask2D> clipper) {
        Ref<MaskUtilities::RectMaskList> chain = mr::New<MaskUtilities::RectMaskList>();
        chain->Add(clipper);
        MaskUtilities::GetRectMasksForClip(clipper, chain);
        std::vector<RectMask2D*> out;
        for (int32_t i = 0; i < chain->get_Count(); ++i)
            out.push_back(chain->get_Item(i).Get());
        return out;
    };
    EXPECT_EQ(chainOf(clip), (std::vector<RectMask2D*>{clip.Get()})) << "the masks above the boundary are left out";
    EXPECT_EQ(chainOf(near), (std::vector<RectMask2D*>{far.Get(), near.Get()})) << "outermost first";
}

TEST(RectMask2D, PassesHandTheRectangleOnceForcedAndReCullOnlyMovedGraphics)
{
    GraphicsScene scene;
    Ref<ManagedObject> canvas = scene.MakeCanvas("canvas");
    Ref<RectMask2D> clip = scene.Make("clip", canvas, {})->AddComponentOf<RectMask2D>();
    Ref<ManagedObject> probeObject = scene.Make("probe", clip->get_gameObject(), {"CanvasRenderer"});
    Ref<ClipProbe> probe = probeObject->AddComponentOf<ClipProbe>();
    ASSERT_EQ(probe->get_clipParent(), clip);
    int32_t cullEvents = 0;
    int32_t* events = &cullEvents;
    // The counter is reached through a pointer, so the listener writes to the local variable and
    // not to a copy of it.
    probe->get_onCullStateChanged()->AddListener(MaskableGraphic::CullStateChangedEvent::Action::Create([events](bool) { ++*events; }));
    ::CanvasRenderer* renderer = NativeOf<::CanvasRenderer>(probe->get_ownCanvasRenderer());

    Frame();
    Frame();
    EXPECT_EQ(probe->m_ClipCalls, 2) << "after an add every pass hands the unchanged rectangle over";
    EXPECT_TRUE(probe->m_LastValid);
    EXPECT_FALSE(renderer->GetCull());

    // The same outcome twice: one event.
    probe->Cull(Rect{0, 0, 0, 0}, false);
    probe->Cull(Rect{0, 0, 0, 0}, false);
    EXPECT_TRUE(renderer->GetCull());
    EXPECT_EQ(cullEvents, 1);

    // Unmoved under an unchanged rectangle: not culled again, so the stale state holds.
    Frame();
    EXPECT_TRUE(renderer->GetCull());
    EXPECT_EQ(cullEvents, 1);
    // Moving by one unit is enough to have the next pass test the graphic again, and it still lies
    // inside the clip. The second event is the change back to visible.
    probeObject->get_transform()->set_localPosition(Vector3{1, 0, 0});
    Frame();
    EXPECT_FALSE(renderer->GetCull()) << "moved: culled against the rectangle again";
    EXPECT_EQ(cullEvents, 2);

    // Removal switches the target's clipping off at once.
    const int32_t calls = probe->m_ClipCalls;
    // Counted without a Frame in between: the removal itself makes one more SetClipRect call, with
    // validRect false.
    clip->RemoveClippable(probe);
    EXPECT_EQ(probe->m_ClipCalls, calls + 1);
    EXPECT_FALSE(probe->m_LastValid);
}

TEST(Mask, AnUnchangedGraphicSwitchKeepsTheMaterialAndDisabledFiltersAcceptEveryPoint)
{
    LogCapture log; // the default material has no stencil properties to copy
    GraphicsScene scene;
    Ref<ManagedObject> canvas = scene.MakeCanvas("canvas");
    Ref<Box> box = scene.MakeBox("mask", canvas);
    Ref<Mask> mask = box->get_gameObject()->AddComponentOf<Mask>();
    Ref<RectMask2D> clip = scene.Make("clip", canvas, {})->AddComponentOf<RectMask2D>();
    // The frame brings the material up to date first, otherwise the mark checked below could be
    // left over from the set-up.
    Frame();
    mask->set_showMaskGraphic(true);
    EXPECT_FALSE(box->get_materialStale()) << "unchanged";
    mask->set_showMaskGraphic(false);
    EXPECT_TRUE(box->get_materialStale());

    // Far outside both rectangles, so an enabled filter has to refuse it.
    const Vector2 far{-100000, -100000};
    EXPECT_FALSE(mask->AcceptsScreenPoint(far, nullptr));
    EXPECT_FALSE(clip->AcceptsScreenPoint(far, nullptr));
    // A disabled component must not go on blocking hits on the graphics under it, so both answer
    // true for the same point.
    mask->set_enabled(false);
    clip->set_enabled(false);
    EXPECT_TRUE(mask->AcceptsScreenPoint(far, nullptr));
    EXPECT_TRUE(clip->AcceptsScreenPoint(far, nullptr));
}
// While playing, a game object leaves its parent at once and goes later; otherwise it goes at once.
TEST(UIObjectUtil, DestroyingAGameObjectWhilePlayingDetachesItFirst)
{
    GraphicsScene scene;
    Ref<ManagedObject> parent = scene.Make("parent", nullptr, {});
    // The playing flag belongs to the whole process, so its value is saved here and put back
    // before the expectations of each round.
    const bool wasPlaying = GetWorldPlayingFlag();
    for (const bool playing : {true, false})
    {
        SCOPED_TRACE(playing);
        Ref<ManagedObject> child = scene.Make("child", parent, {});
        SetWorldPlayingFlag(playing);
        UIObjectUtil::DestroyObject(child);
        // A null object is accepted and ignored, whether playing or not.
        UIObjectUtil::DestroyObject(nullptr);
        SetWorldPlayingFlag(wasPlaying);
        EXPECT_EQ(Exists(child), playing) << "the deferred destruction has not run yet";
        if (!Exists(child))
            continue;
        // The object still exists, but it has left its parent already, so code that walks the
        // children in the same frame no longer meets it.
        EXPECT_FALSE(child->get_transform()->get_parent());
        EXPECT_EQ(parent->get_transform()->get_childCount(), 0);
        // Destroyed here at once, so no live child is carried on into the next round.
        OrvixEngine::Object::DestroyImmediate(child);
    }
}
} // namespace
} // namespace GraphicsTests
