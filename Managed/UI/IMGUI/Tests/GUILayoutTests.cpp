// Automatic layout: margins collapsing between neighbours, free space shared by weight, size options,
// the recorded tree read back in order on the later events, and the layout front placing controls.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "Managed/UI/IMGUI/GUILayout.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/IMGUIModule.h"
#include "Runtime/Platform/Services/ScreenManager.h"

namespace IMGUITests
{
using mr::Ref;
using namespace OrvixEngine;
typedef OrvixEngine::GUIStyle Style;
// A managed array of size options. Callers pass nullptr where they give no options.
typedef Ref<System::Array<GUISizeOption>> Options;

namespace
{
// Sets the left and right margins alone, as the tests check collapsing along a row. Top and bottom
// stay as a new style has them.
Ref<Style> MarginStyle(int32_t left, int32_t right)
{
    Ref<Style> style = mr::New<Style>();
    style->get_margin()->set_left(left);
    style->get_margin()->set_right(right);
    return style;
}

// Sizes the array from the list and copies the entries in order. The order has to survive, because
// options are applied one after the other and a later one can override an earlier one.
Options Opts(std::initializer_list<Ref<GUISizeOption>> list)
{
    Options options = mr::NewArray<GUISizeOption>(static_cast<int32_t>(list.size()));
    int32_t i = 0;
    for (const Ref<GUISizeOption>& o : list)
        (*options)[i++] = o;
    return options;
}

// The height is pinned to 10 by equal limits, so tests vary the width alone. Without a style the
// item gets a fresh one of its own. The constructor applies the options, so a bad option raises
// from this call.
Ref<GUILayoutItem> Item(float minW, float maxW, Ref<Style> style = nullptr, Options options = nullptr)
{
    return mr::New<GUILayoutItem>(minW, maxW, 10.0f, 10.0f, style ? style : mr::New<Style>(), options);
}

// A new group is a column until told otherwise, so isVertical has to be cleared before the row is
// measured. Items are laid out in the order they are listed.
Ref<GUILayoutItemGroup> Row(std::initializer_list<Ref<GUILayoutItem>> items)
{
    Ref<GUILayoutItemGroup> row = mr::New<GUILayoutItemGroup>();
    row->isVertical = false;
    for (const Ref<GUILayoutItem>& item : items)
        row->AddItem(item);
    return row;
}

// Runs both halves of a layout in the order they depend on each other: each axis is measured
// before it is placed, and widths are settled before heights. The height handed down is the
// group's own measured maximum, so it is valid only after MeasureHeight.
void Lay(Ref<GUILayoutItemGroup> g, float x, float width)
{
    g->MeasureWidth();
    g->PlaceHorizontally(x, width);
    g->MeasureHeight();
    g->PlaceVertically(0, g->maxHeight);
}

// The operation is a plain function pointer, so lambdas passed here cannot capture and must reach
// their objects through statics. The class has to match exactly: a derived exception class gives
// false, as does an operation that raises nothing. Exceptions of other C++ types pass through.
bool Raises(mr::Class* klass, void (*operation)())
{
    try
    {
        operation();
    }
    catch (const mr::ManagedException& e)
    {
        return e.GetClass() == klass;
    }
    return false;
}

// The class of the managed exception the operation raised, its message in *message; null when none.
template<class F>
mr::Class* RaisedBy(F operation, std::string* message = nullptr)
{
    // Takes any callable, unlike the helper above, and hands back the class for the caller to
    // compare. When nothing is raised, *message keeps whatever text it held before.
    try
    {
        operation();
    }
    catch (const mr::ManagedException& e)
    {
        if (message)
            *message = e.Get()->get_Message()->ToUtf8();
        return e.GetClass();
    }
    return nullptr;
}

// One GUI pass of an object with layout, for the given event type, as the native dispatch brackets it.
class LayoutPass : public ::testing::Test
{
protected:
    // The master event has to be current before a test runs, since Pass sets its type through
    // get_currentEvent. The raised depth stands for being inside a GUI call, and TearDown lowers
    // it again before the module is cleaned up.
    void SetUp() override
    {
        InitializeIMGUIModule();
        Event::Internal_MakeMasterEventCurrent(0);
        ++CurrentDisplayGUIState().guiDepth;
    }
    void TearDown() override
    {
        --CurrentDisplayGUIState().guiDepth;
        CleanupIMGUIModule();
    }
    // The event type is set first because the layout code behaves differently for each type.
    // BeginGUI and EndGUI nest inside the client GUI bracket and close in reverse order. An
    // exception leaving gui would skip both closing calls, so steps that are expected to fail are
    // caught inside gui. Tests pass another layoutKind to change how EndGUI finishes the pass.
    template<class F>
    void Pass(EventType type, int32_t owner, F gui, int32_t layoutKind = 1)
    {
        Event::get_currentEvent()->set_type(type);
        // The lowest bit of the owner picks the control id list: 41 uses list 1 and 42 uses list
        // 0. An owner's layout and paint passes thus share a list, while these two owners do not
        // disturb each other.
        EnterClientGUI(CurrentDisplayGUIState(), m_IDs[owner & 1]);
        GUIUtility::BeginGUI(0, owner, 1);
        gui();
        GUIUtility::EndGUI(layoutKind);
        LeaveClientGUI(CurrentDisplayGUIState());
    }
    ControlIDList m_IDs[2];
};
} // namespace

// Between the items, a's right margin 4 meets b's left margin 6 and the larger one wins. The
// minimum width is therefore 20 + 6 + 20 = 46, and the outer margins 3 and 5 become the row's own
// instead of counting towards it.
TEST(GUILayoutGroup, ARowCollapsesNeighbourMarginsAndPassesItsOuterOnesOut)
{
    Ref<GUILayoutItem> a = Item(20, 20, MarginStyle(3, 4));
    Ref<GUILayoutItem> b = Item(20, 20, MarginStyle(6, 5));
    Ref<GUILayoutItemGroup> row = Row({a, b});
    // The row gets 200 but both items stop at their maximum of 20, so a covers 100 to 120 and b
    // starts at 126.
    Lay(row, 100, 200);
    EXPECT_EQ(b->rect.m_XMin - (a->rect.m_XMin + a->rect.m_Width), 6) << "the larger margin, not the sum";
    EXPECT_EQ(a->rect.m_XMin, 100) << "the first left margin is not added inside";
    EXPECT_EQ(row->get_layoutMargin()->get_left(), 3);
    EXPECT_EQ(row->get_layoutMargin()->get_right(), 5);
    EXPECT_EQ(row->minWidth, 46);

    // A gap adds its own size and keeps the collapse going across it.
    Ref<GUILayoutItem> c = Item(20, 20, MarginStyle(3, 4));
    // The gap is 10 wide. Margins 4 and 2 still collapse to 4 across it, so the distance from c to
    // d is 14.
    Ref<GUILayoutItem> gap = mr::New<GUILayoutItem>(10.0f, 10.0f, 0.0f, 0.0f, GUILayoutUtility::get_gapStyle(), nullptr);
    Ref<GUILayoutItem> d = Item(20, 20, MarginStyle(2, 0));
    Lay(Row({c, gap, d}), 0, 200);
    EXPECT_EQ(d->rect.m_XMin - (c->rect.m_XMin + c->rect.m_Width), 10 + 4);
}

// In each case the minima add up to 100 and the maxima to 200, so a width of 300 leaves 100 to
// share. Without stretch that 100 stays unused. Weights 1 and 10000 split it into about 0.01 and
// 99.99.
TEST(GUILayoutGroup, FreeSpaceGoesFirstToTheMaximaThenToStretchByWeight)
{
    struct Case
    {
        const char* what;
        int32_t stretchA, stretchB;
        float widthA, widthB;
    } cases[] = {
        {"no stretch: both at their maxima", 0, 0, 100, 100},
        {"one stretchable item takes the rest", 1, 0, 200, 100},
        {"a flexible gap's weight against 1", 1, 10000, 100 + 100.0f / 10001, 100 + 100.0f * 10000 / 10001},
    };
    for (const Case& c : cases)
    {
        Ref<GUILayoutItem> a = Item(50, 100);
        Ref<GUILayoutItem> b = Item(50, 100);
        a->stretchWidth = c.stretchA;
        b->stretchWidth = c.stretchB;
        // Placed widths may be rounded to whole units, which the tolerance of 0.5 in the checks
        // below allows for.
        Lay(Row({a, b}), 0, 300);
        EXPECT_NEAR(a->rect.m_Width, c.widthA, 0.5f) << c.what;
        EXPECT_NEAR(b->rect.m_Width, c.widthB, 0.5f) << c.what;
    }
    // Half-way between minima and maxima each item gets half its range; positions round half to even.
    Ref<GUILayoutItem> a = Item(50, 100);
    Ref<GUILayoutItem> b = Item(50, 100);
    // The width of 150 lies half-way from 100 to 200, so each item gets 50 + 25 = 75. The second
    // position is worked out from the unrounded start: going on from the rounded 12 would give 87,
    // not 88.
    Lay(Row({a, b}), 12.5f, 150);
    EXPECT_EQ(a->rect.m_XMin, 12);
    EXPECT_EQ(a->rect.m_Width, 75);
    EXPECT_EQ(b->rect.m_XMin, 88) << "12.5 + 75 = 87.5 rounds to 88";
}

TEST(GUILayoutGroup, AColumnMeasuresWithMarginsAndAnEmptyStyledGroupToItsPadding)
{
    Ref<GUILayoutItemGroup> column = mr::New<GUILayoutItemGroup>();
    column->AddItem(Item(30, 40, MarginStyle(2, 8)));
    column->AddItem(Item(10, 60, MarginStyle(4, 1)));
    column->MeasureWidth();
    // With its margins the first item needs 30 + 10 = 40 and the second 10 + 5 = 15. The wider
    // need, 40, less the smallest left margin 2 and the smallest right margin 1, gives 37.
    EXPECT_EQ(column->minWidth, 30 + 10 - 2 - 1) << "each item's margins added, the smallest subtracted";
    // Here the second item decides: 60 + 5 = 65 beats 40 + 10 = 50, and the same 3 comes off.
    // Those smallest margins, 2 and 1, are what the column passes outwards.
    EXPECT_EQ(column->maxWidth, 65 - 3);
    EXPECT_EQ(column->get_layoutMargin()->get_left(), 2);
    EXPECT_EQ(column->get_layoutMargin()->get_right(), 1);

    Ref<Style> padded = mr::New<Style>();
    padded->get_padding()->set_left(3);
    padded->get_padding()->set_top(5);
    // With no items to measure, the size comes from the padding: 3 + 0 across and 5 + 0 down.
    Ref<GUILayoutItemGroup> empty = mr::New<GUILayoutItemGroup>();
    empty->set_style(padded);
    empty->MeasureWidth();
    empty->MeasureHeight();
    EXPECT_EQ(empty->minWidth, 3);
    EXPECT_EQ(empty->maxHeight, 5);
}

TEST(GUILayoutGroup, OptionsApplyInOrderAndAWrongValueTypeIsRefused)
{
    // The minimum of 80 is applied first, then the maximum of 50 pulls it down, so both limits end
    // at 50.
    Ref<GUILayoutItem> item = Item(0, 0, nullptr, Opts({GUIAutoLayout::MinWidth(80), mr::New<GUISizeOption>(GUISizeOptionKind::MaxWidth, mr::Box(50.0f))}));
    EXPECT_EQ(item->minWidth, 50);
    EXPECT_EQ(item->maxWidth, 50);
    EXPECT_EQ(item->stretchWidth, 0);
    EXPECT_TRUE(Raises(System::InvalidCastException::StaticClass(), [] {
        // The boxed value must have the exact type the option expects. An int32_t 5 is not
        // converted to 5.0f; unboxing it as a float raises the cast exception.
        Item(0, 0, nullptr, Opts({mr::New<GUISizeOption>(GUISizeOptionKind::FixedWidth, mr::Box<int32_t>(5))}));
    }));
    Ref<GUILayoutItemGroup> group = mr::New<GUILayoutItemGroup>();
    // Spacing is read as an int32_t, unlike the size limits, which are read as floats. The fixed
    // height affects the vertical axis alone, so just one of the two margin flags is cleared.
    group->TakeOptions(Opts({GUIAutoLayout::FixedHeight(30), mr::New<GUISizeOption>(GUISizeOptionKind::Spacing, mr::Box<int32_t>(7))}));
    EXPECT_TRUE(group->m_MarginsInsideX) << "a height option keeps the horizontal margins inside";
    EXPECT_FALSE(group->m_MarginsInsideY);
    EXPECT_EQ(group->spacing, 7);
}

TEST(GUILayoutGroup, ReadingPastTheRecordedItemsFailsAndRewindingStartsOver)
{
    // Static so that the captureless lambda given to Raises can reach it. It is cleared at the end
    // of the test so that the reference does not outlive it.
    static Ref<GUILayoutItemGroup> group;
    group = mr::New<GUILayoutItemGroup>();
    Ref<GUILayoutItem> only = Item(1, 1);
    group->AddItem(only);
    EXPECT_EQ(group->NextItem().Get(), only.Get());
    EXPECT_TRUE(Raises(System::ArgumentException::StaticClass(), [] { group->NextItem(); }));
    // The failed read does not spoil the group: after rewinding, the recorded item comes back as
    // the same object.
    group->RewindCursor();
    EXPECT_EQ(group->NextItem().Get(), only.Get());
    group = nullptr;
}

// Printing an item, as a script's object text does, gives its debug text; a group's nests its items'.
// Past the object's own operations the item's virtual slots start with its margin.
TEST(GUILayoutGroup, AnItemsTextFormIsItsDebugTextAndItsOwnSlotsFollowTheObjects)
{
    Ref<GUILayoutItemGroup> group = mr::New<GUILayoutItemGroup>();
    Ref<GUILayoutItemGroup> inner = mr::New<GUILayoutItemGroup>();
    inner->AddItem(Item(5, 9));
    group->AddItem(inner);
    const mr::Method* toString = System::Object::StaticClass()->FindMethod("ToString", 0);
    ASSERT_NE(toString, nullptr);
    mr::Exception* raised = nullptr;
    // Looks up the override that the group's class has for the object's ToString, so the text is
    // reached the way a managed virtual call would reach it.
    const mr::Method* own = group->GetClass()->GetVirtualMethod(toString);
    Ref<String> text(static_cast<String*>(mr::Invoke(own, group.Get(), nullptr, &raised)));
    ASSERT_EQ(raised, nullptr);
    const std::string t = text->ToUtf8();
    EXPECT_NE(t.find(" GUILayoutItemGroup: x: "), std::string::npos) << t;
    EXPECT_NE(t.find("\n        "), std::string::npos) << "the inner group's item is indented twice: " << t;
    EXPECT_NE(t.find("w: 5-9"), std::string::npos) << t;
    // The indent is a static shared by all items and changes while nested groups print. If it were
    // not restored, the next text printed would start too far in.
    EXPECT_EQ(GUILayoutItem::s_DebugIndent, 0) << "the indentation is back where it started";

    const mr::Class* object = System::Object::StaticClass();
    const mr::Method* margin = GUILayoutItem::StaticClass()->FindMethod("get_layoutMargin", 0);
    ASSERT_NE(margin, nullptr);
    // The object's slots run from 0 to size - 1, so the first slot an item adds has the index
    // size.
    EXPECT_EQ(margin->slot, static_cast<int32_t>(object->vtable.size()));
}

TEST_F(LayoutPass, ControlsReadBackTheRectanglesTheLayoutEventPlaced)
{
    Ref<OrvixEngine::GUISkin> skin = ScriptableObject::CreateInstanceOf<OrvixEngine::GUISkin>();
    skin->m_Button = mr::New<Style>();
    // The gui lambda captures nothing; its inputs and results go through these statics.
    static Ref<OrvixEngine::GUISkin> s_Skin;
    s_Skin = skin;
    static Rect button, gap;
    static int32_t ids[2];
    // The same function runs for both the layout and the paint event. Items are matched by their
    // order, so it has to make the same layout calls both times.
    auto gui = [] {
        GUI::set_currentSkin(s_Skin);
        GUIAutoLayout::BeginScreenArea(Rect{10, 20, 300, 200});
        GUIAutoLayout::BeginRow(nullptr);
        GUIAutoLayout::FlexibleGap();
        ids[0] = GUIUtility::GetControlID(FocusType::Passive);
        GUIAutoLayout::LayoutButton(mr::Str("Go"), Opts({GUIAutoLayout::FixedWidth(50), GUIAutoLayout::FixedHeight(20)}));
        GUIAutoLayout::EndRow();
        GUIAutoLayout::Gap(15);
        ids[1] = GUIUtility::GetControlID(FocusType::Passive);
        // EndRow has made the area the inner group again, so item 0 is the whole row and item 1
        // the gap. The variable button thus holds the row's rectangle, which starts at 0 in the
        // area's coordinates.
        button = GUILayoutUtility::s_Current->innerGroup->items->get_Item(0)->rect;
        gap = GUILayoutUtility::s_Current->innerGroup->items->get_Item(1)->rect;
        GUIAutoLayout::EndScreenArea();
    };
    Pass(EventType::LayoutPass, 41, gui);
    // Areas are kept in the state's free groups, apart from the normal tree, and hold their
    // position on the screen.
    Ref<GUILayoutItemGroup> area = mr::Cast<GUILayoutItemGroup>(GUILayoutUtility::SelectLayoutState(41, false)->freeGroups->items->get_Item(0));
    EXPECT_EQ(area->rect.m_XMin, 10);
    EXPECT_EQ(area->rect.m_YMin, 20);
    EXPECT_EQ(area->rect.m_Width, 300);
    EXPECT_EQ(area->rect.m_Height, 200);
    Ref<GUILayoutItemGroup> row = mr::Cast<GUILayoutItemGroup>(area->items->get_Item(0));
    // Item 0 of the row is the flexible gap, which takes 300 - 50 = 250. The button's position is
    // relative to the area, so the area's own 10 is not added.
    Rect placed = row->items->get_Item(1)->rect;
    EXPECT_EQ(placed.m_XMin, 250) << "the flexible gap pushes the button to the row's end";
    EXPECT_EQ(placed.m_Width, 50);
    EXPECT_EQ(area->items->get_Item(1)->rect.m_Height, 15);

    const int32_t layoutIds[2] = {ids[0], ids[1]};
    // Another object's layout event leaves this tree alone.
    Pass(EventType::LayoutPass, 42, [] { GUIAutoLayout::Gap(99); });
    // Reads the tree recorded for owner 41 two passes earlier. The layout pass of 42 in between
    // would have replaced it if the two shared a state.
    Pass(EventType::Paint, 41, gui);
    EXPECT_EQ(ids[0], layoutIds[0]) << "control ids agree between the layout and the paint event";
    EXPECT_EQ(ids[1], layoutIds[1]);
    EXPECT_EQ(button.m_XMin, 0) << "items are read in recording order";
    OrvixEngine::Object::DestroyImmediate(skin);
    s_Skin = nullptr;
}

// The width on offer is the screen width divided by the pixels per point. Kind 1 stops at the
// content's maximum of 200, or at the offer when that is smaller, as in 300 / 2 = 150. Kind 2
// takes the whole offer, as in 1024 / 2 = 512.
TEST_F(LayoutPass, ScreenLayoutIgnoresTheTopGroupsMaximum)
{
    struct Case
    {
        int32_t kind, screenWidth;
        float pixelsPerPoint, width;
    } cases[] = {{1, 800, 1, 200}, {2, 800, 1, 800}, {1, 1024, 2, 200}, {2, 1024, 2, 512}, {1, 300, 2, 150}};
    for (const Case& c : cases)
    {
        ScreenRecordSetScreenSize(c.screenWidth, 600, 1);
        CurrentDisplayGUIState().pixelsPerPoint = c.pixelsPerPoint;
        Event::get_currentEvent()->set_type(EventType::LayoutPass);
        GUIUtility::BeginGUI(0, 50 + c.kind, 1);
        GUILayoutUtility::ReserveRect(10, 200, 10, 10, Style::get_emptyStyle(), nullptr);
        // Fetched while the pass is open. The rectangle is filled in by EndGUI, so it is read
        // after that call.
        Ref<GUILayoutItemGroup> top = GUILayoutUtility::s_Current->innerGroup;
        GUIUtility::EndGUI(c.kind);
        EXPECT_EQ(top->rect.m_Width, c.width) << c.kind << " at " << c.screenWidth << " pixels, " << c.pixelsPerPoint << " per point";
    }
    // The screen record and the display state are shared with other tests, so the size and scale
    // are put back.
    ScreenRecordSetScreenSize(800, 600, 1);
    CurrentDisplayGUIState().pixelsPerPoint = 1;
}

TEST_F(LayoutPass, WindowsKeepTheirOwnTreesAndTakeTheRunnersFixedSize)
{
    static Rect fixedWindow, freeWindow, ownItem;
    Pass(EventType::LayoutPass, 7, [] {
        GUILayoutUtility::ReserveRect(30, 30, 5, 5, Style::get_emptyStyle(), nullptr);
        // Window 7 has the same number as the object on purpose. The window flag given to
        // SelectLayoutState is what keeps the two trees apart.
        GUILayoutUtility::BeginWindowLayout(7, Style::get_emptyStyle(), Opts({GUIAutoLayout::FixedWidth(120), GUIAutoLayout::FixedHeight(90)}));
        GUILayoutUtility::ReserveRect(10, 500, 10, 500, Style::get_emptyStyle(), nullptr);
        // The window has to be laid out here, before its rectangle is read and before the next
        // window becomes current.
        GUILayoutUtility::RunLayout();
        fixedWindow = GUILayoutUtility::s_Current->innerGroup->rect;
        GUILayoutUtility::BeginWindowLayout(8, Style::get_emptyStyle(), nullptr);
        GUILayoutUtility::ReserveRect(10, 500, 10, 500, Style::get_emptyStyle(), nullptr);
        GUILayoutUtility::RunLayout();
        freeWindow = GUILayoutUtility::s_Current->innerGroup->rect;
        // Called for its effect: it makes the object's own tree current again, in place of window
        // 8's, before Pass reaches EndGUI.
        GUILayoutUtility::SelectLayoutState(7, false);
    });
    EXPECT_EQ(fixedWindow, (Rect{0, 0, 120, 90})) << "at the window's own origin, exactly the fixed size";
    // The recorded item asks for at least 10, yet without size options the window's group is still
    // placed with size 0.
    EXPECT_EQ(freeWindow.m_Width, 0) << "no size options: placed with size 0";
    EXPECT_EQ(freeWindow.m_Height, 0);

    Ref<GUILayoutState> object = GUILayoutUtility::SelectLayoutState(7, false);
    Ref<GUILayoutState> window = GUILayoutUtility::SelectLayoutState(7, true);
    EXPECT_NE(object.Get(), window.Get()) << "a window id and an object id of the same value";
    EXPECT_EQ(object->innerGroup->items->get_Count(), 1) << "the window's items did not land in the object's tree";

    // On paint the sizes passed in are not used: zeros go in, and the 30 recorded on the layout
    // event comes out.
    Pass(EventType::Paint, 7, [] { ownItem = GUILayoutUtility::ReserveRect(0, 0, Style::get_emptyStyle(), nullptr); });
    EXPECT_EQ(ownItem.m_Width, 30) << "the object reads its own item back";
}

TEST_F(LayoutPass, AConsumedEventRecordsGroupsButNoItems)
{
    static Rect reserved;
    static Ref<GUILayoutItemGroup> top;
    auto gui = [] {
        top = GUILayoutUtility::s_Current->innerGroup;
        GUILayoutUtility::OpenGroup(Style::get_emptyStyle(), nullptr, GUILayoutItemGroup::StaticClass()->GetTypeObject());
        // Neither of these two controls is recorded; each call still has to return a usable
        // rectangle.
        reserved = GUILayoutUtility::ReserveRect(GUIContent::get_blank(), Style::get_emptyStyle());
        GUILayoutUtility::ReserveRect(5, 5, Style::get_emptyStyle(), nullptr);
        GUILayoutUtility::CloseGroup();
        GUILayoutUtility::OpenArea(Style::get_emptyStyle(), GUILayoutItemGroup::StaticClass()->GetTypeObject());
        GUILayoutUtility::CloseGroup();
        GUIAutoLayout::BeginScreenArea(Rect{0, 0, 40, 40});
        Ref<GUILayoutItemGroup> area = GUILayoutUtility::s_Current->innerGroup;
        GUIAutoLayout::EndScreenArea();
        EXPECT_EQ(GUILayoutUtility::s_Current->innerGroup.Get(), area.Get()) << "ending an area pops nothing";
        // Since EndScreenArea left the area's group open, this call closes it and balances the
        // pass.
        GUIAutoLayout::EndRow();
    };
    Pass(EventType::LayoutPass, 60, [] {}); // a fresh tree, as a state outlives the test
    Pass(EventType::Consumed, 60, gui, 0);
    // On a consumed event a control gets this fixed 1 by 1 rectangle instead of a placed one.
    EXPECT_EQ(reserved, (Rect{0, 0, 1, 1}));
    ASSERT_EQ(top->items->get_Count(), 1) << "the group is appended to the tree";
    EXPECT_EQ(mr::Cast<GUILayoutItemGroup>(top->items->get_Item(0))->items->get_Count(), 0) << "the controls are not";
    // One group from OpenArea and one from BeginScreenArea.
    EXPECT_EQ(GUILayoutUtility::SelectLayoutState(60, false)->freeGroups->items->get_Count(), 2);
    top = nullptr;

    Ref<Style> gap = GUILayoutUtility::get_gapStyle();
    // The gap style is one shared object, so a change made here would reach every gap. The next
    // get_gapStyle call, in the check below, is what undoes it.
    gap->set_stretchWidth(true);
    EXPECT_EQ(GUILayoutUtility::get_gapStyle().Get(), gap.Get());
    EXPECT_FALSE(gap->get_stretchWidth()) << "every use turns the gap's stretch off again";
}

TEST_F(LayoutPass, GapsAndGroupsFollowTheGroupsAxis)
{
    struct Case
    {
        const char* what;
        bool column;
        void (*record)();
        float width, height;
        int32_t stretchWidth, stretchHeight;
    } cases[] = {
        {"a gap in a column", true, [] { GUIAutoLayout::Gap(10); }, 0, 10, 0, 0},
        {"a gap in a row", false, [] { GUIAutoLayout::Gap(10); }, 10, 0, 0, 0},
        {"a flexible gap in a column", true, [] { GUIAutoLayout::FlexibleGap(); }, 0, 0, 0, 10000},
        {"a flexible gap in a row", false, [] { GUIAutoLayout::FlexibleGap(); }, 0, 0, 10000, 0},
    };
    // Points into the local case array, so it is cleared before the test ends.
    static const Case* current;
    static Ref<GUILayoutItem> item;
    for (const Case& c : cases)
    {
        current = &c;
        Pass(EventType::LayoutPass, 80, [] {
            if (current->column)
                GUIAutoLayout::BeginColumn(nullptr);
            else
                GUIAutoLayout::BeginRow(nullptr);
            current->record();
            // Read while the row or column is still the inner group; after the close, item 0 would
            // belong to the group around it.
            item = GUILayoutUtility::s_Current->innerGroup->items->get_Item(0);
            // Closes whichever kind was opened, so no branch on the axis is needed.
            GUILayoutUtility::CloseGroup();
        });
        EXPECT_EQ(item->minWidth, c.width) << c.what;
        EXPECT_EQ(item->maxWidth, c.width) << c.what;
        EXPECT_EQ(item->minHeight, c.height) << c.what;
        EXPECT_EQ(item->maxHeight, c.height) << c.what;
        // The weight goes to the group's own axis and the other axis keeps 0, so a flexible gap
        // does not widen a column.
        EXPECT_EQ(item->stretchWidth, c.stretchWidth) << c.what;
        EXPECT_EQ(item->stretchHeight, c.stretchHeight) << c.what;
    }
    item = nullptr;
    current = nullptr;

    // A row or column draws a box (which takes a control id) unless it has neither style nor content.
    static int32_t used[3];
    static Ref<Style> boxed;
    boxed = mr::New<Style>();
    auto groups = [] {
        const int32_t start = GUIUtility::GetControlID(FocusType::Passive);
        GUIAutoLayout::BeginRow(nullptr);
        // Each probe takes an id itself. With no box the difference is 1; each later group that
        // draws a box adds two, one for the box and one for its probe, giving 3 and then 5.
        used[0] = GUIUtility::GetControlID(FocusType::Passive) - start;
        GUIAutoLayout::BeginColumn(GUIContent::get_blank(), boxed, nullptr);
        used[1] = GUIUtility::GetControlID(FocusType::Passive) - start;
        GUIAutoLayout::BeginColumn(mr::New<GUIContent>(mr::Str("Title")), Style::get_emptyStyle(), nullptr);
        used[2] = GUIUtility::GetControlID(FocusType::Passive) - start;
        GUIAutoLayout::EndColumn();
        GUIAutoLayout::EndColumn();
        GUIAutoLayout::EndRow();
    };
    Pass(EventType::LayoutPass, 80, groups);
    // The paint pass overwrites used, so the checks see its values. It needs the layout pass
    // before it to have groups to read back.
    Pass(EventType::Paint, 80, groups);
    EXPECT_EQ(used[0], 1) << "no box for the empty style and the blank content";
    EXPECT_EQ(used[1], 3) << "a box for a style of its own";
    EXPECT_EQ(used[2], 5) << "a box for content of its own";
    boxed = nullptr;
}

// Each case records on the layout event and fails on the paint event, or, without a recording step,
// fails on the layout event itself.
TEST_F(LayoutPass, UnbalancedOrMismatchedLayoutsRaiseThePlatformErrors)
{
    typedef void (*Step)();
    struct Case
    {
        const char* what;
        Step record, fail;
        mr::Class* expected;
    } cases[] = {
        {"a group opened where a control was recorded", [] { GUILayoutUtility::ReserveRect(5, 5, Style::get_emptyStyle(), nullptr); },
            [] { GUIAutoLayout::BeginRow(nullptr); }, System::ArgumentException::StaticClass()},
        {"more reads than items", [] {}, [] { GUILayoutUtility::ReserveRect(5, 5, Style::get_emptyStyle(), nullptr); },
            System::ArgumentException::StaticClass()},
        {"a recording after the top-level group was closed", nullptr,
            [] {
                // Closing the top-level group leaves no inner group, so the recording that follows
                // meets a null reference. In the next case the first close succeeds and the second
                // finds the stack empty.
                GUILayoutUtility::CloseGroup();
                GUILayoutUtility::ReserveRect(5, 5, Style::get_emptyStyle(), nullptr);
            },
            System::NullReferenceException::StaticClass()},
        {"one close past the top-level group", nullptr,
            [] {
                GUILayoutUtility::CloseGroup();
                GUILayoutUtility::CloseGroup();
            },
            System::InvalidOperationException::StaticClass()},
        {"an area ended after its group was closed", nullptr,
            [] {
                GUIAutoLayout::BeginScreenArea(Rect{0, 0, 50, 50});
                // A close takes the innermost group whatever opened it, so this one already ends
                // the area's group and EndScreenArea has none of its own left.
                GUIAutoLayout::EndRow();
                GUIAutoLayout::EndScreenArea();
            },
            System::InvalidOperationException::StaticClass()},
        {"a size limit that is not a float", nullptr,
            [] {
                GUILayoutUtility::ReserveRect(GUIContent::get_blank(), Style::get_emptyStyle(),
                    Opts({mr::New<GUISizeOption>(GUISizeOptionKind::MaxWidth, mr::Box<int32_t>(100))}));
            },
            System::InvalidCastException::StaticClass()},
    };
    static const Case* current;
    static mr::Class* raised;
    static std::string message;
    static int32_t recorded;
    for (const Case& c : cases)
    {
        current = &c;
        raised = nullptr;
        Pass(
            EventType::LayoutPass, 70,
            [] {
                // Cases without a recording step fail here, inside the pass, so that the exception
                // is caught and the closing calls still run.
                if (current->record)
                    current->record();
                else
                    raised = RaisedBy(current->fail, &message);
                // Read from the state selected by id rather than through s_Current, whose inner
                // group a failing step may have closed.
                recorded = GUILayoutUtility::SelectLayoutState(70, false)->innerGroup->items->get_Count();
            },
            0);
        if (c.record)
            Pass(EventType::Paint, 70, [] { raised = RaisedBy(current->fail, &message); }, 0);
        EXPECT_EQ(raised, c.expected) << c.what;
        if (c.record)
        {
            EXPECT_NE(message.find("Paint"), std::string::npos) << c.what << ": the message names the event: " << message;
        }
        if (c.expected == System::InvalidCastException::StaticClass())
        {
            // Options are applied while the item is being built, so the exception comes before the
            // item can join the group.
            EXPECT_EQ(recorded, 0) << "the bad option fails before the item is recorded";
        }
    }
    current = nullptr;
}
// The child process runs this test alone, so ending an area is the first use of the layout class there:
// that use sets the statics up, and the unbalanced end meets the empty stack, not a missing state.
TEST_F(LayoutPass, EndingAnAreaAsTheFirstLayoutUseSetsTheLayoutUp)
{
    // The style is a flag for the whole test program, so it is saved here and restored after the
    // check.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // In this style the child starts the program afresh. A plain fork would inherit layout statics
    // that earlier tests in the parent had already set up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 whether or not anything was raised, so the text on stderr decides the
    // result: "raised nothing" would not match.
    EXPECT_EXIT(
        {
            Event::get_currentEvent()->set_type(EventType::Paint);
            mr::Class* raised = RaisedBy([] { GUIAutoLayout::EndScreenArea(); });
            fprintf(stderr, "raised %s\n", raised ? raised->GetFullName().c_str() : "nothing");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "raised System.InvalidOperationException");
    GTEST_FLAG_SET(death_test_style, style);
}
} // namespace IMGUITests
