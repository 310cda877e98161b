// The rectangles the linear and grid groups give their children, and the fitters' sizes: the sums they
// report, the share of space between minimum, preferred and flexible sizes, the alignment of children that
// do not fill the group, the grid's corners, fill axes and count rules.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Managed/UI/Layout/GridLayoutGroup.h"
#include "Managed/UI/Layout/LinearLayoutGroup.h"
#include "Managed/UI/Layout/LayoutElement.h"
#include "Managed/UI/Layout/LayoutFitters.h"
#include "Managed/UI/Layout/Tests/LayoutScene.h"

namespace LayoutTests
{
using namespace OrvixEngine::UI;
using OrvixEngine::Rect;
using OrvixEngine::RectTransform;
using OrvixEngine::TextAnchor;
using OrvixEngine::Vector2;

namespace
{
// Runs the pending layout through the canvas callback. Tests build the hierarchy and change the
// settings first, then call this once, and only then read the rectangles.
void RunGroupLayout() { OrvixEngine::Canvas::SendWillRenderCanvases(); }
Ref<RectTransform> GroupRectOf(Ref<GameObject> go) { return mr::Cast<RectTransform>(go->get_transform()); }

// A placed child's near edge inside its parent (left on axis 0, top on axis 1) and its size.
struct Placed
{
    // Grows to the right on axis 0 and downwards on axis 1, so it compares directly with paddings
    // and cell steps.
    float pos;
    float size;
};
// Holds only for children anchored to the parent's left and top edges, where sizeDelta is the
// child's size and the anchored position is measured from that edge.
Placed PlacedOn(Ref<RectTransform> child, int32_t axis)
{
    const float size = child->get_sizeDelta().get_Item(axis);
    const float pivot = child->get_pivot().get_Item(axis);
    const float anchored = child->get_anchoredPosition().get_Item(axis);
    // The anchored position is that of the pivot, so the part of the child before the pivot is
    // taken off: 60 with pivot 0.5 and size 100 gives a left edge of 10. The y axis points up, so
    // on axis 1 the sign is turned round: -65 with pivot 0.5 and size 30 gives a top edge of 65 -
    // 15 = 50.
    return axis == 0 ? Placed{anchored - pivot * size, size} : Placed{-anchored - (1.0f - pivot) * size, size};
}

// Adds a child whose layout sizes are set on one axis only; on the other the element keeps its
// defaults.
Ref<LayoutElement> Sized(LayoutScene& scene, Ref<GameObject> parent, int32_t axis, float min, float preferred, float flexible)
{
    // The 10 x 10 is what the child keeps when the group does not control its size.
    Ref<GameObject> go = scene.MakeRect("Child", parent, {10, 10});
    Ref<LayoutElement> element = LayoutScene::Add<LayoutElement>(go);
    if (axis == 0)
    {
        element->set_minWidth(min);
        element->set_preferredWidth(preferred);
        element->set_flexibleWidth(flexible);
    }
    else
    {
        element->set_minHeight(min);
        element->set_preferredHeight(preferred);
        element->set_flexibleHeight(flexible);
    }
    return element;
}
} // namespace

// Centred without expansion, the children and their gap take 205 of the 280 inside the padding.
// Half of the 75 left over goes in front, so the first child starts at 10 + 37.5 = 47.5 and the
// second at 47.5 + 100 + 5 = 152.5.
TEST(LinearLayoutGroup, SharesTheSpaceAlongTheDirection)
{
    // Two children of minimum 50, preferred 100, no flexible size, padding 10 + 10 and a gap of 5: the
    // sums are 125 and 225.
    struct Case
    {
        float width;
        bool expand;
        TextAnchor alignment;
        // With expansion the spare 300 - 225 = 75 is shared by two flexible sizes of 1, which
        // makes each child 100 + 37.5 = 137.5 wide. The second then starts at 10 + 137.5 + 5 =
        // 152.5, and the alignment has nothing left to move.
        float firstPos, secondPos, childWidth;
    } cases[] = {
        {300, false, TextAnchor::UpperLeft, 10, 115, 100},       // spare space, nothing flexible: aligned
        {300, false, TextAnchor::UpperCenter, 47.5f, 152.5f, 100},
        {300, true, TextAnchor::UpperCenter, 10, 152.5f, 137.5f}, // the spare space goes to the flexible sizes
        {175, false, TextAnchor::UpperLeft, 10, 90, 75},          // half way between minimum and preferred
        {100, false, TextAnchor::UpperLeft, 10, 65, 50},          // below the minimum: overflow
    };
    for (const Case& c : cases)
    {
        LayoutScene scene;
        Ref<GameObject> root = scene.MakeRect("Row", nullptr, {c.width, 80});
        Ref<HorizontalLayoutGroup> group = LayoutScene::Add<HorizontalLayoutGroup>(root);
        group->get_padding()->set_left(10);
        group->get_padding()->set_right(10);
        group->set_itemGap(5);
        // Set in each case because the group expands by default.
        group->set_expandWidth(c.expand);
        group->set_childAlignment(c.alignment);
        Ref<LayoutElement> a = Sized(scene, root, 0, 50, 100, 0);
        Ref<LayoutElement> b = Sized(scene, root, 0, 50, 100, 0);
        RunGroupLayout();
        const Placed first = PlacedOn(GroupRectOf(a->get_gameObject()), 0);
        const Placed second = PlacedOn(GroupRectOf(b->get_gameObject()), 0);
        const std::string label = "width " + std::to_string(c.width) + (c.expand ? " expanded" : "");
        // The sums come from the children, padding and gap alone, so they are the same for each
        // group width in the table.
        EXPECT_FLOAT_EQ(group->get_minWidth(), 125) << label;
        EXPECT_FLOAT_EQ(group->get_preferredWidth(), 225) << label;
        // The elements ask for a flexible size of 0; expansion raises each to 1, hence 2 for the
        // pair.
        EXPECT_FLOAT_EQ(group->get_flexibleWidth(), c.expand ? 2 : 0) << label;
        EXPECT_FLOAT_EQ(first.pos, c.firstPos) << label;
        // At width 175 the blend is (175 - 125) / (225 - 125) = 0.5, so children are 75 wide and
        // the second starts at 10 + 75 + 5 = 90. At width 100 the blend is clamped to 0: both keep
        // 50, and the second runs from 65 to 115, past the group's edge.
        EXPECT_FLOAT_EQ(second.pos, c.secondPos) << label;
        EXPECT_FLOAT_EQ(first.size, c.childWidth) << label;
        EXPECT_FLOAT_EQ(second.size, c.childWidth) << label;
    }
}

// The group is a row 80 high, so height is the axis across it. The lower row puts a child of 30 at
// 80 - 30 = 50; the middle row puts one of 10 at (80 - 10) / 2 = 35.
TEST(LinearLayoutGroup, AcrossTheDirectionChildrenFillOrKeepTheirSize)
{
    struct Case
    {
        bool expand;
        // Whether the group sets the child's height. When it does not, the element's 20 and 30 are
        // ignored and the rectangle's own 10 counts.
        bool control;
        TextAnchor alignment;
        float top, height;
    } cases[] = {
        {false, true, TextAnchor::UpperLeft, 0, 30},   // its preferred height
        {true, true, TextAnchor::UpperLeft, 0, 80},    // flexible: the whole height
        {false, true, TextAnchor::LowerLeft, 50, 30},  // placed by the alignment's row
        {false, false, TextAnchor::MiddleLeft, 35, 10}, // not controlled: keeps 10 and is centred
    };
    for (const Case& c : cases)
    {
        LayoutScene scene;
        Ref<GameObject> root = scene.MakeRect("Row", nullptr, {300, 80});
        Ref<HorizontalLayoutGroup> group = LayoutScene::Add<HorizontalLayoutGroup>(root);
        group->set_expandHeight(c.expand);
        group->set_sizeChildHeight(c.control);
        group->set_childAlignment(c.alignment);
        Ref<LayoutElement> child = Sized(scene, root, 1, 20, 30, 0);
        RunGroupLayout();
        const Placed placed = PlacedOn(GroupRectOf(child->get_gameObject()), 1);
        EXPECT_FLOAT_EQ(placed.pos, c.top) << static_cast<int32_t>(c.alignment) << (c.expand ? " expanded" : "");
        EXPECT_FLOAT_EQ(placed.size, c.height) << static_cast<int32_t>(c.alignment) << (c.expand ? " expanded" : "");
        // The preferred height follows the same rule as the placement: 30 from the element, or 10
        // from the rectangle.
        EXPECT_FLOAT_EQ(group->get_preferredHeight(), c.control ? 30 : 10);
    }
}

// Three children of 30 prefer 90 of the 120. Default expansion raises their flexible size from -1
// to 1, so each gets a third of the spare 30 and ends up 40 high, at 0, 40 and 80.
TEST(LinearLayoutGroup, VerticalGroupStacksFromTheTopAndIgnoresLeftOutChildren)
{
    LayoutScene scene;
    Ref<GameObject> root = scene.MakeRect("Column", nullptr, {200, 120});
    Ref<VerticalLayoutGroup> group = LayoutScene::Add<VerticalLayoutGroup>(root);
    std::vector<Ref<LayoutElement>> children;
    for (int32_t i = 0; i < 3; ++i)
        children.push_back(Sized(scene, root, 1, 0, 30, -1));
    // Neither an inactive child nor one whose every ignorer ignores takes part; one that does not ignore does.
    Sized(scene, root, 1, 0, 30, -1)->get_gameObject()->SetActive(false);
    // Had both left-out children been counted, the preferred height below would be 150 instead of
    // 90.
    Sized(scene, root, 1, 0, 30, -1)->set_ignoreLayout(true);
    RunGroupLayout();
    EXPECT_FLOAT_EQ(group->get_preferredHeight(), 90);
    for (int32_t i = 0; i < 3; ++i)
    {
        const Placed placed = PlacedOn(GroupRectOf(children[i]->get_gameObject()), 1);
        EXPECT_FLOAT_EQ(placed.pos, 40.0f * static_cast<float>(i)) << i;
        EXPECT_FLOAT_EQ(placed.size, 40) << i;
        // The children's own width is 10; across the column the default expansion stretches them
        // to the group's 200.
        EXPECT_FLOAT_EQ(PlacedOn(GroupRectOf(children[i]->get_gameObject()), 0).size, 200) << "full width";
    }
    EXPECT_EQ(group->get_rectChildren()->get_Count(), 3);

    // Without children the sums are the padding alone.
    Ref<GameObject> empty = scene.MakeRect("Empty", nullptr, {50, 50});
    Ref<VerticalLayoutGroup> bare = LayoutScene::Add<VerticalLayoutGroup>(empty);
    bare->get_padding()->set_top(3);
    bare->get_padding()->set_bottom(4);
    // A gap that would show up if it were taken off for an empty group: 7 - 9 = -2 instead of 7.
    bare->set_itemGap(9);
    RunGroupLayout();
    EXPECT_FLOAT_EQ(bare->get_minHeight(), 7);
    EXPECT_FLOAT_EQ(bare->get_preferredHeight(), 7);
    // Expansion raises the flexible size per child, so an empty group reports 0 although it
    // expands by default.
    EXPECT_FLOAT_EQ(bare->get_flexibleHeight(), 0);
}

// The children prefer 200 of the 300, and the spare 100 goes to the one with a flexible size of 1,
// which becomes 200 wide. A NaN kept in the sizes would spoil the layout even with a multiplier of
// 0, since NaN * 0 is still NaN.
TEST(LinearLayoutGroup, ANotANumberFlexibleSizeCountsAsNone)
{
    LayoutScene scene;
    Ref<GameObject> root = scene.MakeRect("Row", nullptr, {300, 50});
    Ref<HorizontalLayoutGroup> group = LayoutScene::Add<HorizontalLayoutGroup>(root);
    // With expansion on, both children would be raised to at least 1 and the NaN child would get a
    // share as well.
    group->set_expandWidth(false);
    Ref<LayoutElement> odd = Sized(scene, root, 0, 0, 100, std::numeric_limits<float>::quiet_NaN());
    Ref<LayoutElement> plain = Sized(scene, root, 0, 0, 100, 1);
    RunGroupLayout();
    EXPECT_FLOAT_EQ(group->get_flexibleWidth(), 1);
    EXPECT_FLOAT_EQ(PlacedOn(GroupRectOf(odd->get_gameObject()), 0).size, 100);
    EXPECT_FLOAT_EQ(PlacedOn(GroupRectOf(plain->get_gameObject()), 0).size, 200);
}

// Scripts and stored groups reach the settings under these names, serialized in this order.
TEST(LinearLayoutGroup, SettingsCarryTheirNamesInDeclarationOrder)
{
    const mr::Class* klass = mr::ManagedClassOf<LinearLayoutGroup>();
    EXPECT_EQ(klass->name, "LinearLayoutGroup");
    // Both concrete groups must share this very class object as parent, since the settings are
    // registered on it and not repeated on them.
    EXPECT_EQ(mr::ManagedClassOf<HorizontalLayoutGroup>()->parent, klass);
    EXPECT_EQ(mr::ManagedClassOf<VerticalLayoutGroup>()->parent, klass);
    std::vector<std::string> fields;
    for (const mr::Field& field : klass->fields)
        fields.push_back(field.name);
    // Compares the whole list, so an added, dropped, renamed or moved field fails the test.
    EXPECT_EQ(fields, (std::vector<std::string>{"m_ItemGap", "m_ExpandWidth", "m_ExpandHeight", "m_SizeChildWidth", "m_SizeChildHeight"}));
    for (const char* property : {"itemGap", "expandWidth", "expandHeight", "sizeChildWidth", "sizeChildHeight"})
    {
        // The second argument is the number of parameters: none for a getter, one for a setter.
        EXPECT_NE(klass->FindMethod((std::string("get_") + property).c_str(), 0), nullptr) << property;
        EXPECT_NE(klass->FindMethod((std::string("set_") + property).c_str(), 1), nullptr) << property;
    }
    EXPECT_NE(klass->FindMethod("ComputeAxisInput", 2), nullptr);
    EXPECT_NE(klass->FindMethod("ArrangeAlongAxis", 2), nullptr);
}

// Three columns take 3 * 100 + 2 * 10 = 320 of the 330; a fourth would need 430. The first corner
// changes the order inside the occupied block but does not push the block to that side: from the
// top right, the first child sits in column 2, from 220 to 320, not against the edge at 330.
TEST(GridLayoutGroup, CellsFillFromTheFirstCornerAlongTheFillAxis)
{
    // Cells 100 x 50 in a group of 330 x 200: three columns fit.
    struct Case
    {
        GridCorner corner;
        GridAxis axis;
        GridCountRule rule;
        int32_t count;
        int32_t children;
        // With two fixed rows filled vertically from the bottom right, three children need two
        // columns: the first two climb the right column, and the third starts at the bottom of the
        // left one.
        std::vector<std::pair<int32_t, int32_t>> cells; // (column, row) from the top left, per child
    } cases[] = {
        {GridCorner::TopLeft, GridAxis::Horizontal, GridCountRule::Flexible, 0, 4, {{0, 0}, {1, 0}, {2, 0}, {0, 1}}},
        {GridCorner::TopRight, GridAxis::Horizontal, GridCountRule::Flexible, 0, 4, {{2, 0}, {1, 0}, {0, 0}, {2, 1}}},
        {GridCorner::BottomLeft, GridAxis::Horizontal, GridCountRule::Flexible, 0, 4, {{0, 1}, {1, 1}, {2, 1}, {0, 0}}},
        {GridCorner::BottomRight, GridAxis::Horizontal, GridCountRule::FixedColumns, 3, 4, {{2, 1}, {1, 1}, {0, 1}, {2, 0}}},
        {GridCorner::TopLeft, GridAxis::Vertical, GridCountRule::FixedRows, 2, 5, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}}},
        {GridCorner::BottomRight, GridAxis::Vertical, GridCountRule::FixedRows, 2, 3, {{1, 1}, {1, 0}, {0, 1}}},
    };
    for (const Case& c : cases)
    {
        LayoutScene scene;
        Ref<GameObject> root = scene.MakeRect("Grid", nullptr, {330, 200});
        Ref<GridLayoutGroup> grid = LayoutScene::Add<GridLayoutGroup>(root);
        grid->set_cellExtent(Vector2{100, 50});
        grid->set_cellGap(Vector2{10, 5});
        grid->set_firstCorner(c.corner);
        grid->set_fillAxis(c.axis);
        grid->set_countRule(c.rule);
        grid->set_ruleCount(c.count);
        std::vector<Ref<GameObject>> children;
        // The children start at 7 x 7, so the sizes checked below can only come from the grid.
        for (int32_t i = 0; i < c.children; ++i)
            children.push_back(scene.MakeRect("Cell", root, {7, 7}));
        RunGroupLayout();
        for (int32_t i = 0; i < c.children; ++i)
        {
            const Placed x = PlacedOn(GroupRectOf(children[i]), 0);
            const Placed y = PlacedOn(GroupRectOf(children[i]), 1);
            const auto [column, row] = c.cells[static_cast<size_t>(i)];
            // A column step is the cell plus the gap, 100 + 10, and a row step is 50 + 5.
            EXPECT_FLOAT_EQ(x.pos, 110.0f * static_cast<float>(column)) << "corner " << static_cast<int32_t>(c.corner) << " child " << i;
            EXPECT_FLOAT_EQ(y.pos, 55.0f * static_cast<float>(row)) << "corner " << static_cast<int32_t>(c.corner) << " child " << i;
            EXPECT_FLOAT_EQ(x.size, 100);
            EXPECT_FLOAT_EQ(y.size, 50);
        }
    }
}

// Three columns need 3 * 100 + 2 * 10 = 320. Seven children fill three rows, 3 * 50 + 2 * 5 = 160
// high, and six fill two, which makes 105. Two fixed rows of five children also need three
// columns.
TEST(GridLayoutGroup, SumsFollowTheCountRule)
{
    struct Case
    {
        GridCountRule rule;
        int32_t count;
        int32_t children;
        // The two widths differ only under the flexible rule: one column gives 100, four give 4 *
        // 100 + 3 * 10 = 430. The height uses the three columns that fit in 350, so ten children
        // make four rows: 4 * 50 + 3 * 5 = 215.
        float minWidth, preferredWidth, height;
    } cases[] = {
        {GridCountRule::FixedColumns, 3, 7, 320, 320, 160}, // 3 rows
        {GridCountRule::FixedColumns, 3, 6, 320, 320, 105}, // exactly 2 rows
        {GridCountRule::Flexible, 0, 10, 100, 430, 215},    // 1 column at least, ceil(sqrt(10)) = 4 preferred; 350 wide fits 3
        {GridCountRule::FixedRows, 2, 5, 320, 320, 105},
    };
    for (const Case& c : cases)
    {
        LayoutScene scene;
        Ref<GameObject> root = scene.MakeRect("Grid", nullptr, {350, 200});
        Ref<GridLayoutGroup> grid = LayoutScene::Add<GridLayoutGroup>(root);
        grid->set_cellExtent(Vector2{100, 50});
        grid->set_cellGap(Vector2{10, 5});
        grid->set_countRule(c.rule);
        grid->set_ruleCount(c.count);
        for (int32_t i = 0; i < c.children; ++i)
            scene.MakeRect("Cell", root);
        RunGroupLayout();
        EXPECT_FLOAT_EQ(grid->get_minWidth(), c.minWidth) << static_cast<int32_t>(c.rule) << " with " << c.children;
        EXPECT_FLOAT_EQ(grid->get_preferredWidth(), c.preferredWidth) << static_cast<int32_t>(c.rule) << " with " << c.children;
        EXPECT_FLOAT_EQ(grid->get_preferredHeight(), c.height) << static_cast<int32_t>(c.rule) << " with " << c.children;
        // The grid reports -1 under every rule tested here, unlike a linear group without flexible
        // children, which reports 0.
        EXPECT_FLOAT_EQ(grid->get_flexibleWidth(), -1);
    }
    LayoutScene scene;
    Ref<GridLayoutGroup> grid = LayoutScene::Add<GridLayoutGroup>(scene.MakeRect("Grid"));
    // The setter raises a count below 1 to 1, so a fixed rule has at least one line to work with.
    grid->set_ruleCount(-4);
    EXPECT_EQ(grid->get_ruleCount(), 1);
}

// A cell step of zero or less fits any number of times across, so the flexible grid lays every child in one
// row; the plain column formula would give one column instead.
TEST(GridLayoutGroup, ANonPositiveCellStepPutsEveryChildInOneLine)
{
    LayoutScene scene;
    Ref<GameObject> root = scene.MakeRect("Grid", nullptr, {330, 200});
    Ref<GridLayoutGroup> grid = LayoutScene::Add<GridLayoutGroup>(root);
    grid->set_cellExtent(Vector2{10, 10});
    // The step is 10 - 20 = -10 on both axes: each cell starts to the left of the one before.
    grid->set_cellGap(Vector2{-20, -20});
    std::vector<Ref<GameObject>> children;
    for (int32_t i = 0; i < 3; ++i)
        children.push_back(scene.MakeRect("Cell", root));
    RunGroupLayout();
    for (int32_t i = 0; i < 3; ++i)
    {
        // The children start at 0, -10 and -20, while all keep the top at 0; a single column would
        // move them vertically instead.
        EXPECT_FLOAT_EQ(PlacedOn(GroupRectOf(children[static_cast<size_t>(i)]), 0).pos, -10.0f * static_cast<float>(i)) << "child " << i;
        EXPECT_FLOAT_EQ(PlacedOn(GroupRectOf(children[static_cast<size_t>(i)]), 1).pos, 0) << "child " << i;
    }
}

// A fixed count far above the children rounds the other count down to no lines at all; filling along that
// axis must still place the child in the first cell rather than divide by a line of no cells.
TEST(GridLayoutGroup, AFixedCountFarAboveTheChildrenStillPlacesThem)
{
    const struct
    {
        GridCountRule rule;
        // Each pair fills along the axis whose count is derived rather than fixed, which is where
        // a count of zero would do harm.
        GridAxis axis;
    } cases[] = {{GridCountRule::FixedRows, GridAxis::Horizontal}, {GridCountRule::FixedColumns, GridAxis::Vertical}};
    for (const auto& c : cases)
    {
        LayoutScene scene;
        Ref<GameObject> root = scene.MakeRect("Grid", nullptr, {330, 200});
        Ref<GridLayoutGroup> grid = LayoutScene::Add<GridLayoutGroup>(root);
        grid->set_countRule(c.rule);
        grid->set_fillAxis(c.axis);
        grid->set_ruleCount(5000);
        Ref<GameObject> child = scene.MakeRect("Cell", root, {7, 7});
        RunGroupLayout();
        EXPECT_FLOAT_EQ(PlacedOn(GroupRectOf(child), 0).pos, 0) << static_cast<int32_t>(c.rule);
        EXPECT_FLOAT_EQ(PlacedOn(GroupRectOf(child), 1).pos, 0) << static_cast<int32_t>(c.rule);
        // The cell size is not set here, so the 100 is the grid's default and shows that the child
        // was really laid out, not left at its own 7.
        EXPECT_FLOAT_EQ(PlacedOn(GroupRectOf(child), 0).size, 100) << static_cast<int32_t>(c.rule);
    }
}

TEST(GridLayoutGroup, TheOccupiedBlockIsAlignedAndMayOverflowBothWays)
{
    LayoutScene scene;
    Ref<GameObject> root = scene.MakeRect("Grid", nullptr, {300, 300});
    Ref<GridLayoutGroup> grid = LayoutScene::Add<GridLayoutGroup>(root);
    grid->set_childAlignment(TextAnchor::MiddleCenter);
    grid->set_countRule(GridCountRule::FixedColumns);
    grid->set_ruleCount(2);
    Ref<GameObject> first = scene.MakeRect("Cell", root);
    scene.MakeRect("Cell", root);
    RunGroupLayout();
    // Two default cells without a gap make a block of 200 x 100, centred in 300 x 300: (300 - 200)
    // / 2 = 50 across and (300 - 100) / 2 = 100 down.
    EXPECT_FLOAT_EQ(PlacedOn(GroupRectOf(first), 0).pos, 50);
    EXPECT_FLOAT_EQ(PlacedOn(GroupRectOf(first), 1).pos, 100);
    grid->set_ruleCount(4);
    scene.MakeRect("Cell", root);
    scene.MakeRect("Cell", root);
    RunGroupLayout();
    // The offset is not held at 0 when the block is too wide: (300 - 400) / 2 = -50, so it sticks
    // out equally on both sides.
    EXPECT_FLOAT_EQ(PlacedOn(GroupRectOf(first), 0).pos, -50) << "400 wide in 300";
}

// No layout run is needed: the size is read straight after the setters. In a parent of 400 x 300
// with ratio 2, fitting inside takes the full width and 400 / 2 = 200 of height, while covering
// takes the full height and 300 * 2 = 600 of width.
TEST(LayoutFitters, AspectRatioFitterSizesAtOnce)
{
    struct Case
    {
        RatioMode mode;
        float ratio;
        Vector2 parent;
        Vector2 expected;
    } cases[] = {
        {RatioMode::FitInsideParent, 2, {400, 300}, {400, 200}},
        {RatioMode::CoverParent, 2, {400, 300}, {600, 300}},
        {RatioMode::FitInsideParent, 1, {300, 400}, {300, 300}},
        {RatioMode::CoverParent, 1, {300, 400}, {400, 400}},
        {RatioMode::WidthDrivesHeight, 4, {500, 500}, {200, 50}},
        {RatioMode::HeightDrivesWidth, 0.5f, {500, 500}, {50, 100}},
    };
    for (const Case& c : cases)
    {
        LayoutScene scene;
        Ref<GameObject> parent = scene.MakeRect("Parent", nullptr, c.parent);
        // The two modes that leave the parent aside start from this 200 x 100: width drives height
        // gives 200 / 4 = 50, height drives width gives 100 * 0.5 = 50.
        Ref<GameObject> go = scene.MakeRect("Fitted", parent, {200, 100});
        Ref<AspectRatioFitter> fitter = LayoutScene::Add<AspectRatioFitter>(go);
        fitter->set_aspectRatio(c.ratio);
        fitter->set_ratioMode(c.mode);
        // The rect is the actual size whatever the anchors are; sizeDelta equals it only when the
        // anchors are together.
        const Rect r = GroupRectOf(go)->get_rect();
        EXPECT_FLOAT_EQ(r.get_width(), c.expected.x) << static_cast<int32_t>(c.mode) << " ratio " << c.ratio;
        EXPECT_FLOAT_EQ(r.get_height(), c.expected.y) << static_cast<int32_t>(c.mode) << " ratio " << c.ratio;
    }
    // Without a rect parent the parent counts as no size; a disabled fitter keeps what it set.
    LayoutScene scene;
    Ref<GameObject> go = scene.MakeRect("Alone", nullptr, {200, 100});
    Ref<AspectRatioFitter> fitter = LayoutScene::Add<AspectRatioFitter>(go);
    fitter->set_ratioMode(RatioMode::FitInsideParent);
    EXPECT_FLOAT_EQ(GroupRectOf(go)->get_rect().get_width(), 0);
    fitter->set_ratioMode(RatioMode::WidthDrivesHeight);
    fitter->set_enabled(false);
    // An enabled fitter in this mode would derive the height from the width of 80; disabled, it
    // leaves the 10 alone.
    GroupRectOf(go)->set_sizeDelta(Vector2{80, 10});
    EXPECT_FLOAT_EQ(GroupRectOf(go)->get_rect().get_height(), 10);
}

// Unlike the aspect ratio fitter, this one changes nothing until the layout runs, so each change
// of fit is followed by RunGroupLayout before the new size is expected.
TEST(LayoutFitters, ContentSizeFitterSizesInTheLayoutRebuild)
{
    LayoutScene scene;
    Ref<GameObject> go = scene.MakeRect("Fitted", nullptr, {10, 10});
    // The element sits on the fitted object itself, so the fitter reads the sizes of its own
    // object.
    Ref<LayoutElement> content = LayoutScene::Add<LayoutElement>(go);
    content->set_minWidth(40);
    content->set_preferredWidth(90);
    content->set_preferredHeight(25);
    Ref<ContentSizeFitter> fitter = LayoutScene::Add<ContentSizeFitter>(go);
    RunGroupLayout();
    EXPECT_FLOAT_EQ(GroupRectOf(go)->get_rect().get_width(), 10) << "no fit drives nothing";
    // The axes use different fits on purpose: width takes the minimum of 40 rather than the
    // preferred 90, height takes the preferred 25.
    fitter->set_widthFit(SizeFit::FitMinimum);
    fitter->set_heightFit(SizeFit::FitPreferred);
    EXPECT_FLOAT_EQ(GroupRectOf(go)->get_rect().get_width(), 10) << "waits for the rebuild";
    RunGroupLayout();
    EXPECT_FLOAT_EQ(GroupRectOf(go)->get_rect().get_width(), 40);
    EXPECT_FLOAT_EQ(GroupRectOf(go)->get_rect().get_height(), 25);
    // Changing the fit after a finished run must request another one; the width then moves from 40
    // to 90.
    fitter->set_widthFit(SizeFit::FitPreferred);
    RunGroupLayout();
    EXPECT_FLOAT_EQ(GroupRectOf(go)->get_rect().get_width(), 90);
}
} // namespace LayoutTests
