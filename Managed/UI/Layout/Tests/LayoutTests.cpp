// The layout size query's priority rules, and the rebuilds that layout elements and groups ask for: one
// per real change, none while inactive, a group's own size change only at the root, and a disabled group
// still handing its children back to the layout.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "Managed/UI/Layout/LinearLayoutGroup.h"
#include "Managed/UI/Layout/LayoutElement.h"
#include "Managed/UI/Layout/LayoutGroup.h"
#include "Managed/UI/Layout/LayoutQuery.h"
#include "Managed/UI/Layout/Tests/LayoutScene.h"

namespace LayoutTests
{
using namespace OrvixEngine::UI;
using OrvixEngine::Vector2;

// A layout element with set sizes that also counts the layout passes that reach it as a controller.
class SizeProbe : public UIComponent, public ILayoutElement, public ILayoutController
{
    MR_CLASS(SizeProbe, UIComponent)
    float minWidth, preferredWidth;
    int32_t priority;
    int32_t horizontalPasses;

    void CalculateLayoutInputHorizontal() override {}
    void CalculateLayoutInputVertical() override {}
    float get_minWidth() override { return minWidth; }
    float get_preferredWidth() override { return preferredWidth; }
    float get_flexibleWidth() override { return -1.0f; }
    float get_minHeight() override { return 0.0f; }
    float get_preferredHeight() override { return 0.0f; }
    float get_flexibleHeight() override { return -1.0f; }
    int32_t get_layoutPriority() override { return priority; }
    void SetLayoutHorizontal() override { ++horizontalPasses; }
    void SetLayoutVertical() override {}
};
MR_DESCRIBE(SizeProbe, "TestScripts.dll", "LayoutTests")
{
    b.Implements<ILayoutElement>();
    b.Implements<ILayoutController>();
    MR_CTOR();
}

// The smallest concrete group: it places nothing and counts its passes.
class CountingGroup : public LayoutGroup
{
    MR_CLASS(CountingGroup, LayoutGroup)
    int32_t horizontalPasses;
    void CalculateLayoutInputVertical() override {}
    void SetLayoutHorizontal() override { ++horizontalPasses; }
    void SetLayoutVertical() override {}
};
MR_DESCRIBE(CountingGroup, "TestScripts.dll", "LayoutTests") { MR_CTOR(); }

// A group that, once armed, changes its own alignment from inside its layout pass.
class SelfChangingGroup : public CountingGroup
{
    MR_CLASS(SelfChangingGroup, CountingGroup)
    bool armed;
    void SetLayoutHorizontal() override
    {
        Super::SetLayoutHorizontal();
        if (armed)
        {
            armed = false;
            set_childAlignment(OrvixEngine::TextAnchor::LowerRight);
        }
    }
};
MR_DESCRIBE(SelfChangingGroup, "TestScripts.dll", "LayoutTests") { MR_CTOR(); }

// An ignorer that, the first time it is asked, takes another child out of the same parent.
class DetachingIgnorer : public UIComponent, public ILayoutIgnorer
{
    MR_CLASS(DetachingIgnorer, UIComponent)
    Ref<OrvixEngine::Transform> victim;
    bool ignore;
    bool get_ignoreLayout() override
    {
        if (Ref<OrvixEngine::Transform> t = victim)
        {
            victim = nullptr;
            t->SetParent(nullptr);
        }
        return ignore;
    }
};
MR_DESCRIBE(DetachingIgnorer, "TestScripts.dll", "LayoutTests")
{
    b.Implements<ILayoutIgnorer>();
    MR_CTOR();
}

namespace
{
void Frame() { OrvixEngine::Canvas::SendWillRenderCanvases(); }
Ref<OrvixEngine::RectTransform> RectOf(Ref<GameObject> go) { return mr::Cast<OrvixEngine::RectTransform>(go->get_transform()); }
} // namespace

TEST(LayoutQuery, HigherPriorityWinsThenTheLargerValue)
{
    LayoutScene scene;
    struct Case
    {
        int32_t priorityA;
        float valueA;
        int32_t priorityB;
        float valueB;
        bool disableB;
        float expected;
    } cases[] = {
        {1, 80, 2, 30, false, 30},  // the higher priority even when smaller
        {1, 80, 1, 30, false, 80},  // equal priority: the larger
        {1, 80, 2, -1, false, 80},  // a negative value expresses nothing
        {1, 80, 2, 30, true, 80},   // a disabled element is not asked
        {1, -1, 1, -1, false, 7},   // nothing qualifies: the default
    };
    for (const Case& c : cases)
    {
        Ref<GameObject> go = scene.MakeRect("Sized");
        Ref<SizeProbe> a = LayoutScene::Add<SizeProbe>(go);
        Ref<SizeProbe> b = LayoutScene::Add<SizeProbe>(go);
        a->priority = c.priorityA;
        a->preferredWidth = c.valueA;
        b->priority = c.priorityB;
        b->preferredWidth = c.valueB;
        b->set_enabled(!c.disableB);
        EXPECT_FLOAT_EQ(LayoutQuery::GetLayoutProperty(RectOf(go), [](Ref<ILayoutElement> e) { return e->get_preferredWidth(); }, 7.0f), c.expected)
            << c.priorityA << "/" << c.valueA << " against " << c.priorityB << "/" << c.valueB;
        // The one-walk query the groups use answers as the three single queries do.
        a->minWidth = c.valueB;
        b->minWidth = c.valueA;
        float min = -5, preferred = -5, flexible = -5;
        LayoutQuery::GetSizes(RectOf(go), 0, min, preferred, flexible);
        EXPECT_FLOAT_EQ(min, LayoutQuery::GetMinWidth(RectOf(go)));
        EXPECT_FLOAT_EQ(preferred, LayoutQuery::GetPreferredWidth(RectOf(go)));
        EXPECT_FLOAT_EQ(flexible, LayoutQuery::GetFlexibleWidth(RectOf(go)));
    }
    // The preferred size never falls below the minimum; a missing rect gives 0, not the default.
    Ref<GameObject> go = scene.MakeRect("Sized");
    Ref<SizeProbe> probe = LayoutScene::Add<SizeProbe>(go);
    probe->minWidth = 40;
    probe->preferredWidth = 10;
    EXPECT_FLOAT_EQ(LayoutQuery::GetPreferredWidth(RectOf(go)), 40.0f);
    EXPECT_FLOAT_EQ(LayoutQuery::GetLayoutProperty(nullptr, [](Ref<ILayoutElement> e) { return e->get_minWidth(); }, 7.0f), 0.0f);
}

TEST(LayoutElement, AsksForOneRebuildPerRealChangeWhileActive)
{
    LayoutScene scene;
    Ref<GameObject> go = scene.MakeRect("Element");
    Ref<SizeProbe> probe = LayoutScene::Add<SizeProbe>(go);
    Ref<LayoutElement> element = LayoutScene::Add<LayoutElement>(go);
    EXPECT_FLOAT_EQ(element->get_preferredWidth(), -1.0f);
    EXPECT_EQ(element->get_layoutPriority(), 1);
    Frame();
    probe->horizontalPasses = 0;

    element->set_preferredWidth(-1.0f);
    Frame();
    EXPECT_EQ(probe->horizontalPasses, 0) << "the value it had";
    element->set_preferredWidth(50.0f);
    element->set_minWidth(10.0f);
    Frame();
    EXPECT_EQ(probe->horizontalPasses, 1) << "one rebuild of the root for both changes";
    // Sizes left at -1 defer to the other elements; set ones win by priority.
    probe->preferredWidth = 90.0f;
    EXPECT_FLOAT_EQ(LayoutQuery::GetPreferredWidth(RectOf(go)), 50.0f);
    EXPECT_FLOAT_EQ(LayoutQuery::GetLayoutProperty(RectOf(go), [](Ref<ILayoutElement> e) { return e->get_flexibleWidth(); }, 0.0f), 0.0f);

    element->set_enabled(false);
    Frame();
    probe->horizontalPasses = 0;
    element->set_preferredWidth(60.0f);
    Frame();
    EXPECT_EQ(probe->horizontalPasses, 0) << "inactive";
}

TEST(LayoutElement, ANotANumberSettingIsTheValueItHolds)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* name;
        bool group;
    } cases[] = {
        {"a layout element's preferred width", false},
        {"a vertical group's item gap", true},
    };
    for (const auto& c : cases)
    {
        LayoutScene scene;
        Ref<GameObject> go = scene.MakeRect("Owner");
        Ref<LayoutElement> element = LayoutScene::Add<LayoutElement>(go);
        Ref<VerticalLayoutGroup> group = c.group ? LayoutScene::Add<VerticalLayoutGroup>(go) : nullptr;
        // Beside the element, or inside the group, a probe counts the rebuilds that reach it.
        Ref<SizeProbe> probe = LayoutScene::Add<SizeProbe>(c.group ? scene.MakeRect("Child", go) : go);
        auto set = [&](float value) {
            if (c.group)
                group->set_itemGap(value);
            else
                element->set_preferredWidth(value);
        };
        Frame();
        probe->horizontalPasses = 0;
        set(nan);
        Frame();
        EXPECT_EQ(probe->horizontalPasses, 1) << c.name << ": a new value";
        set(nan);
        Frame();
        EXPECT_EQ(probe->horizontalPasses, 1) << c.name << ": the value it holds";
        set(0.0f);
        Frame();
        EXPECT_EQ(probe->horizontalPasses, 2) << c.name;
    }
}

TEST(LayoutGroup, DirtiesAtTheRootAndWhenDisabled)
{
    LayoutScene scene;
    Ref<GameObject> root = scene.MakeRect("Root");
    Ref<CountingGroup> outer = LayoutScene::Add<CountingGroup>(root);
    Ref<GameObject> child = scene.MakeRect("Child", root);
    Ref<CountingGroup> inner = LayoutScene::Add<CountingGroup>(child);
    EXPECT_TRUE(outer->get_isRootLayoutGroup());
    EXPECT_FALSE(inner->get_isRootLayoutGroup());
    Frame();
    outer->horizontalPasses = inner->horizontalPasses = 0;

    // The same alignment asks for nothing; a new one rebuilds from the root down.
    inner->set_childAlignment(OrvixEngine::TextAnchor::UpperLeft);
    Frame();
    EXPECT_EQ(outer->horizontalPasses, 0);
    inner->set_childAlignment(OrvixEngine::TextAnchor::MiddleCenter);
    Frame();
    EXPECT_EQ(outer->horizontalPasses, 1);
    EXPECT_EQ(inner->horizontalPasses, 1);
    Ref<OrvixEngine::RectOffset> padding = outer->get_padding();
    outer->set_padding(padding);
    Frame();
    EXPECT_EQ(outer->horizontalPasses, 1) << "the offset it holds";

    // A nested group's own size change waits for its parent's layout.
    outer->horizontalPasses = 0;
    inner->OnRectTransformDimensionsChange();
    Frame();
    EXPECT_EQ(outer->horizontalPasses, 0);
    outer->OnRectTransformDimensionsChange();
    Frame();
    EXPECT_EQ(outer->horizontalPasses, 1);

    // Disabled, the inner group still asks for its rect's layout: the outer one places it again.
    outer->horizontalPasses = 0;
    inner->set_enabled(false);
    Frame();
    EXPECT_EQ(outer->horizontalPasses, 1);
    inner->set_enabled(true);
}

TEST(LayoutGroup, AChangeDuringTheLayoutPassWaitsOneFrame)
{
    CoroutineFrames frames;
    LayoutScene scene;
    Ref<GameObject> root = scene.MakeRect("Root");
    Ref<SelfChangingGroup> group = LayoutScene::Add<SelfChangingGroup>(root);
    Frame();
    group->horizontalPasses = 0;

    group->armed = true;
    group->set_childAlignment(OrvixEngine::TextAnchor::MiddleCenter);
    Frame();
    EXPECT_EQ(group->horizontalPasses, 1);
    Frame();
    EXPECT_EQ(group->horizontalPasses, 1) << "not asked again within the pass";
    frames.Step();
    Frame();
    EXPECT_EQ(group->horizontalPasses, 2) << "asked on the next frame";
    EXPECT_EQ(group->get_childAlignment(), OrvixEngine::TextAnchor::LowerRight);
}

TEST(LayoutGroup, TheEngineMessagesAskForTheRebuilds)
{
    enum Change
    {
        ChildJoinsTheGroup,
        ElementChangesParent,
        RootGroupResized,
        DrivenValuesReapplied,
    };
    const struct
    {
        Change change;
        const char* name;
        bool groupRebuilt;
        bool probeRebuilt;
    } cases[] = {
        {ChildJoinsTheGroup, "a bare rect joins the group", true, false},
        {ElementChangesParent, "a layout element moves under a bare rect", false, true},
        {RootGroupResized, "the root group's rect is resized", true, false},
        {DrivenValuesReapplied, "a child's driven values are reapplied", true, false},
    };
    for (const auto& c : cases)
    {
        LayoutScene scene;
        Ref<GameObject> root = scene.MakeRect("Root");
        Ref<CountingGroup> group = LayoutScene::Add<CountingGroup>(root);
        Ref<GameObject> inside = scene.MakeRect("Inside", root);
        Ref<GameObject> bare = scene.MakeRect("Bare");
        Ref<GameObject> loose = scene.MakeRect("Loose");
        Ref<GameObject> element = scene.MakeRect("Element");
        LayoutScene::Add<LayoutElement>(element);
        Ref<SizeProbe> probe = LayoutScene::Add<SizeProbe>(element);
        Frame();
        group->horizontalPasses = probe->horizontalPasses = 0;

        switch (c.change)
        {
        case ChildJoinsTheGroup:
            loose->get_transform()->SetParent(root->get_transform(), false);
            break;
        case ElementChangesParent:
            element->get_transform()->SetParent(bare->get_transform(), false);
            break;
        case RootGroupResized:
            RectOf(root)->set_sizeDelta(Vector2{140, 60});
            break;
        case DrivenValuesReapplied:
            OrvixEngine::RectTransform::SendReapplyDrivenProperties(RectOf(inside));
            break;
        }
        Frame();
        EXPECT_EQ(group->horizontalPasses, c.groupRebuilt ? 1 : 0) << c.name;
        EXPECT_EQ(probe->horizontalPasses, c.probeRebuilt ? 1 : 0) << c.name;
    }
}
// The base's collection: a child takes part unless every ignorer on it ignores, whatever their order,
// and the child count is read again as children leave during the collection.
TEST(LayoutGroup, CollectsChildrenWhileIgnorersMoveThem)
{
    LayoutScene scene;
    Ref<GameObject> root = scene.MakeRect("Group", nullptr, {100, 100});
    Ref<CountingGroup> group = LayoutScene::Add<CountingGroup>(root);
    struct Child
    {
        std::vector<bool> ignores;
        bool takesPart;
    } children[] = {{{true, false}, true}, {{true, true}, false}, {{}, true}, {{false}, true}};
    std::vector<Ref<GameObject>> made;
    for (const Child& c : children)
    {
        made.push_back(scene.MakeRect("Child", root, {10, 10}));
        for (bool ignore : c.ignores)
            LayoutScene::Add<DetachingIgnorer>(made.back())->ignore = ignore;
    }
    group->CalculateLayoutInputHorizontal();
    ASSERT_EQ(group->get_rectChildren()->get_Count(), 3);
    EXPECT_EQ(Ref<OrvixEngine::Transform>(group->get_rectChildren()->get_Item(0)), made[0]->get_transform());
    EXPECT_EQ(Ref<OrvixEngine::Transform>(group->get_rectChildren()->get_Item(1)), made[2]->get_transform());

    // The second child's first ignorer takes the last child away while the group is collecting.
    made[1]->GetComponentOf<DetachingIgnorer>()->victim = made[3]->get_transform();
    group->CalculateLayoutInputHorizontal();
    ASSERT_EQ(group->get_rectChildren()->get_Count(), 2);
    EXPECT_EQ(Ref<OrvixEngine::Transform>(group->get_rectChildren()->get_Item(1)), made[2]->get_transform());
}

// Where the first child starts: the padding on the near side plus the free space times the anchor's
// fraction on the axis; free space may be negative.
TEST(LayoutGroup, TheStartOffsetFollowsTheAnchorOnEachAxis)
{
    LayoutScene scene;
    Ref<GameObject> root = scene.MakeRect("Group", nullptr, {300, 200});
    Ref<CountingGroup> group = LayoutScene::Add<CountingGroup>(root);
    group->get_padding()->set_left(5);
    group->get_padding()->set_right(15);
    group->get_padding()->set_top(10);
    group->get_padding()->set_bottom(20);
    struct Case
    {
        int32_t anchor;
        int32_t axis;
        float space;
        float expected;
    } cases[] = {
        {0, 0, 180, 5}, {4, 0, 180, 5 + 50}, {8, 0, 180, 5 + 100}, {2, 0, 380, 5 - 100}, {4, 0, 380, 5 - 50},
        {0, 1, 50, 10}, {3, 1, 50, 10 + 60}, {6, 1, 50, 130}, {7, 1, 300, 10 - 130},
    };
    for (const Case& c : cases)
    {
        group->m_ChildAlignment = static_cast<OrvixEngine::TextAnchor>(c.anchor);
        EXPECT_FLOAT_EQ(group->GetStartOffset(c.axis, c.space), c.expected) << "anchor " << c.anchor << ", axis " << c.axis;
    }
}
// Groups that scripts derive reach the base's sums, start offset and placement.
TEST(LayoutGroup, ScriptsReachThePlacementHelpers)
{
    const mr::Class* klass = mr::ManagedClassOf<LayoutGroup>();
    struct Member
    {
        const char* name;
        int32_t parameters;
    } members[] = {
        {"GetTotalMinSize", 1}, {"GetTotalPreferredSize", 1}, {"GetTotalFlexibleSize", 1}, {"SetLayoutInputForAxis", 4},
        {"GetAlignmentOnAxis", 1}, {"GetStartOffset", 2}, {"SetChildAlongAxis", 4}, {"SetChildAlongAxis", 3}, {"get_rectChildren", 0},
    };
    for (const Member& m : members)
        EXPECT_NE(klass->FindMethod(m.name, m.parameters), nullptr) << m.name << "/" << m.parameters;
}
} // namespace LayoutTests
