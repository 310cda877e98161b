// The layout rebuild's passes over a tree of layout components, and the root a marked rect's request lands on.
#include <gtest/gtest.h>

#include <string>

#include "Managed/UI/Graphics/Tests/GraphicsScene.h"
#include "Managed/UI/Layout/LayoutRebuilder.h"

namespace GraphicsTests
{
namespace
{
// One log for all probes in the file. It outlives a single test, so LayoutTree clears it after its
// set-up and the loops clear it between cases.
std::string s_Passes;
// Entries are a pass letter and an id, parted by one space with none in front, so a rebuild can be
// compared with a literal such as "h2 H2".
void Log(char pass, int32_t id) { s_Passes += std::string(s_Passes.empty() ? "" : " ") + pass + std::to_string(id); }
} // namespace

// The bodies of an element and controller that logs its passes: h/v for the size inputs, H/V for the placement.
#define LOGGING_LAYOUT_ELEMENT                                                   \
    int32_t id;                                                                  \
    void CalculateLayoutInputHorizontal() override { Log('h', id); }             \
    void CalculateLayoutInputVertical() override { Log('v', id); }               \
    float get_minWidth() override { return 0; }                                  \
    float get_preferredWidth() override { return 0; }                            \
    float get_flexibleWidth() override { return -1; }                            \
    float get_minHeight() override { return 0; }                                 \
    float get_preferredHeight() override { return 0; }                           \
    float get_flexibleHeight() override { return -1; }                           \
    int32_t get_layoutPriority() override { return 1; }                          \
    void SetLayoutHorizontal() override { Log('H', id); }                        \
    void SetLayoutVertical() override { Log('V', id); }

// An element and a controller but no group: it can be the root of its own rebuild, yet it does not
// draw the requests of its children up to itself.
class LayoutProbe : public UIComponent, public ILayoutElement, public ILayoutController
{
    MR_CLASS(LayoutProbe, UIComponent)
    LOGGING_LAYOUT_ELEMENT
};
MR_DESCRIBE(LayoutProbe, "TestScripts.dll", "LayoutRebuildTests")
{
    b.Implements<ILayoutElement>();
    b.Implements<ILayoutController>();
    MR_CTOR();
}

// The same logging bodies under the group interface, which is what makes a child's request climb
// to this object.
class GroupProbe : public UIComponent, public ILayoutElement, public ILayoutGroup
{
    MR_CLASS(GroupProbe, UIComponent)
    LOGGING_LAYOUT_ELEMENT
};
MR_DESCRIBE(GroupProbe, "TestScripts.dll", "LayoutRebuildTests")
{
    b.Implements<ILayoutElement>();
    b.Implements<ILayoutGroup>();
    MR_CTOR();
}
#undef LOGGING_LAYOUT_ELEMENT

// It only places and has no size inputs, so its fixed id 9 can show up under H and V but not under
// h or v.
class SelfSizer : public UIComponent, public ILayoutSelfController
{
    MR_CLASS(SelfSizer, UIComponent)
    void SetLayoutHorizontal() override { Log('H', 9); }
    void SetLayoutVertical() override { Log('V', 9); }
};
MR_DESCRIBE(SelfSizer, "TestScripts.dll", "LayoutRebuildTests")
{
    b.Implements<ILayoutSelfController>();
    MR_CTOR();
}

namespace
{
// The object's transform has to be a RectTransform, as it is for the objects the scene makes here.
Ref<OrvixEngine::RectTransform> RectOf(const Ref<ManagedObject>& go) { return mr::Cast<OrvixEngine::RectTransform>(go->get_transform()); }

// root (group 0, self sizer 9) > a (1) > a1 (2); root > b (nothing) > b1 (3); root > c (4, disabled).
struct LayoutTree
{
    // Declared first, so the scene exists before the constructor body uses it and is destroyed
    // after the references below it.
    GraphicsScene scene;
    Ref<ManagedObject> root, a, a1, b, b1, c;
    LayoutTree()
    {
        root = scene.Make("root", nullptr, {});
        a = scene.Make("a", root, {});
        a1 = scene.Make("a1", a, {});
        b = scene.Make("b", root, {});
        b1 = scene.Make("b1", b, {});
        c = scene.Make("c", root, {});
        root->AddComponentOf<GroupProbe>()->id = 0;
        // Added after the group on purpose of order: H9 still precedes H0 in the expected passes,
        // so self sizers go first by their kind and not by the order of the components.
        root->AddComponentOf<SelfSizer>();
        a->AddComponentOf<LayoutProbe>()->id = 1;
        a1->AddComponentOf<LayoutProbe>()->id = 2;
        b1->AddComponentOf<LayoutProbe>()->id = 3;
        Ref<LayoutProbe> disabled = c->AddComponentOf<LayoutProbe>();
        disabled->id = 4;
        disabled->set_enabled(false);
        // One frame works off whatever the set-up queued, and the clear then drops its entries, so
        // a test sees only the passes it causes itself.
        Frame();
        s_Passes.clear();
    }
};

// Sizes run children first (h2 h1 h0) and placement runs parents first (H9 H0 H1 H2). The
// horizontal axis is finished before the vertical starts, so that heights can depend on final
// widths. Ids 3 and 4 do not occur.
const char* const kWholeTree = "h2 h1 h0 H9 H0 H1 H2 v2 v1 v0 V9 V0 V1 V2";
} // namespace

TEST(LayoutRebuilder, SizesBottomUpThenPlacesTopDownSelfSizersFirstSkippingDisabledAndBareRects)
{
    LayoutTree tree;
    // This runs at once and does not go through the queue, so no Frame is needed before the check.
    LayoutRebuilder::ForceRebuildLayoutImmediate(RectOf(tree.root));
    EXPECT_EQ(s_Passes, kWholeTree) << "b carries no layout component, so b1 is not reached; c's probe is disabled";
}

TEST(LayoutRebuilder, AMarkedRectClimbsThroughParentsWithAnActiveGroupToTheRootItQueues)
{
    LayoutTree tree;
    const struct
    {
        // The rect that is marked need not be the one rebuilt; the passes show which root the
        // request reached.
        Ref<ManagedObject> marked;
        const char* passes;
    } cases[] = {
        {tree.a1, "h2 H2 v2 V2"}, // a has no group: a1 is its own root
        {tree.a, kWholeTree},     // the root's group takes it to the root
        {tree.b1, "h3 H3 v3 V3"},
        {tree.b, kWholeTree},     // no controller of its own, but the parent's group
        {tree.c, kWholeTree},
    };
    for (const auto& c : cases)
    {
        LayoutRebuilder::MarkLayoutForRebuild(RectOf(c.marked));
        // The second mark finds the same root already queued. A duplicate entry would write every
        // pass twice.
        LayoutRebuilder::MarkLayoutForRebuild(RectOf(c.marked));
        Frame();
        EXPECT_EQ(s_Passes, c.passes) << c.marked->get_name()->ToUtf8() << ": one rebuild for two marks";
        s_Passes.clear();
    }
    // Without an active group above and without a controller of its own, nothing is queued.
    tree.root->GetComponentOf<GroupProbe>()->set_enabled(false);
    LayoutRebuilder::MarkLayoutForRebuild(RectOf(tree.b));
    Frame();
    // The root's self sizer is still enabled, but it is no group, so it does not take over b's
    // request.
    EXPECT_EQ(s_Passes, "");
}

TEST(LayoutRebuilder, ADestroyedRootIsNoRoot)
{
    LayoutTree tree;
    // Fetched before the destruction, because the transform is reached through the game object.
    // The managed reference stays usable afterwards while the object behind it is gone.
    Ref<OrvixEngine::RectTransform> gone = RectOf(tree.a1);
    OrvixEngine::Object::DestroyImmediate(tree.a1);
    Ref<CanvasRebuildRegistry> registry = CanvasRebuildRegistry::get_instance();
    // The count is compared with its value before the request and not with zero, so anything
    // already queued does not matter.
    const int32_t queued = registry->layoutQueue->get_Count();
    LayoutRebuilder::MarkLayoutRootForRebuild(gone);
    EXPECT_EQ(registry->layoutQueue->get_Count(), queued) << "nothing queued for it";
    // The immediate path has to accept a destroyed rect too and do nothing with it.
    EXPECT_NO_THROW(LayoutRebuilder::ForceRebuildLayoutImmediate(gone));
    Frame();
    EXPECT_EQ(s_Passes, "");
}

TEST(LayoutRebuilder, AnyFirstRequestSubscribesTheClassToDrivenValueReapplies)
{
    GraphicsScene scene;
    Ref<ManagedObject> bare = scene.Make("bare", nullptr, {});
    // The bare rect has no layout component, so nothing is queued; the call makes sure the class
    // initialiser has run once before its state is tampered with below.
    LayoutRebuilder::MarkLayoutForRebuild(RectOf(bare));
    // Run the class's initialiser again from a request that queues nothing, then put everything back.
    mr::Class* klass = LayoutRebuilder::StaticClass();
    Ref<OrvixEngine::RectTransform::ReapplyDrivenProperties> listeners = OrvixEngine::RectTransform::reapplyRequested;
    // With the list emptied, whatever is found in it after the next request can only come from the
    // initialiser run again.
    OrvixEngine::RectTransform::reapplyRequested = nullptr;
    klass->cctorState.store(0);
    LayoutRebuilder::MarkLayoutForRebuild(RectOf(bare));
    // An expectation and not an assertion: on failure the test goes on, so the two lines below
    // still restore the process-wide state.
    EXPECT_TRUE(OrvixEngine::RectTransform::reapplyRequested) << "subscribed before the request was looked at";
    // The saved list replaces the new one, which brings back every earlier listener and leaves no
    // second subscription.
    OrvixEngine::RectTransform::reapplyRequested = listeners;
    klass->cctorState.store(2);
}
} // namespace GraphicsTests
