/*
 * Sizes and places equal cells in lines and reports the room they need. The steps depend on their
 * order, horizontal input and placing before vertical input and placing, because later ones read
 * what earlier ones left. The horizontal input refills the base class's child list, and the other
 * steps work from it. PlaceCells serves both placing passes and positions cells only in the
 * second. Column and row counts are worked out afresh in each step, not stored.
 */
#include "Managed/UI/Layout/GridLayoutGroup.h"

#include <climits>

#include "Managed/Engine/Core/EngineAttributes.h"

namespace OrvixEngine::UI
{
void GridLayoutGroup::ctor()
{
    // The fields are written directly, so construction skips the setters' change handling. The
    // count of 2 has no effect while the rule is Flexible.
    m_FirstCorner = GridCorner::TopLeft;
    m_FillAxis = GridAxis::Horizontal;
    m_CellExtent = Vector2{100.0f, 100.0f};
    m_CellGap = Vector2{0.0f, 0.0f};
    m_CountRule = GridCountRule::Flexible;
    m_RuleCount = 2;
    Super::ctor();
}

// The divisions are single precision; the 0.001 keeps an exact quotient from rounding up a line.
void GridLayoutGroup::CalculateLayoutInputHorizontal()
{
    Super::CalculateLayoutInputHorizontal();
    const int32_t n = get_rectChildren()->get_Count();
    int32_t minColumns, preferredColumns;
    // A fixed count makes minimum and preferred width equal. With 3 fixed rows and 7 children, 7 /
    // 3 - 0.001 is about 2.33 and rounds up to 3 columns.
    if (m_CountRule == GridCountRule::FixedColumns)
        minColumns = preferredColumns = m_RuleCount;
    else if (m_CountRule == GridCountRule::FixedRows)
        minColumns = preferredColumns = Mathf::CeilToInt(static_cast<float>(n) / static_cast<float>(m_RuleCount) - 0.001f);
    else
    {
        // A flexible grid can shrink to one column but prefers a nearly square shape: 10 children
        // have a root of about 3.16, so 4 columns.
        minColumns = 1;
        preferredColumns = Mathf::CeilToInt(Mathf::Sqrt(static_cast<float>(n)));
    }
    const float padding = static_cast<float>(get_padding()->get_horizontal());
    // The step counts a gap after every column, so one gap is taken off again below: 3 columns of
    // 100 with gaps of 10 and padding of 20 need 20 + 330 - 10 = 340.
    const float step = m_CellExtent.x + m_CellGap.x;
    // A grid expresses no flexible size.
    SetLayoutInputForAxis(padding + step * static_cast<float>(minColumns) - m_CellGap.x,
        padding + step * static_cast<float>(preferredColumns) - m_CellGap.x, -1.0f, 0);
}

void GridLayoutGroup::CalculateLayoutInputVertical()
{
    const int32_t n = get_rectChildren()->get_Count();
    int32_t rows;
    if (m_CountRule == GridCountRule::FixedColumns)
        rows = Mathf::CeilToInt(static_cast<float>(n) / static_cast<float>(m_RuleCount) - 0.001f);
    else if (m_CountRule == GridCountRule::FixedRows)
        rows = m_RuleCount;
    else
    {
        // The widths are final before any vertical input, so the columns that fit are known.
        const float width = get_rectTransform()->get_rect().get_width();
        // One gap is added because the last column has none after it: width 340, padding 20, cells
        // of 100 and gaps of 10 give 330.001 / 110, so 3 columns. The 0.001 keeps an exact fit
        // from rounding down to 2.
        const int32_t columns = Mathf::Max(1,
            Mathf::FloorToInt((width - static_cast<float>(get_padding()->get_horizontal()) + m_CellGap.x + 0.001f) / (m_CellExtent.x + m_CellGap.x)));
        rows = Mathf::CeilToInt(static_cast<float>(n) / static_cast<float>(columns));
    }
    const float height = static_cast<float>(get_padding()->get_vertical()) + (m_CellExtent.y + m_CellGap.y) * static_cast<float>(rows) - m_CellGap.y;
    SetLayoutInputForAxis(height, height, -1.0f, 1);
}

// Positions wait for axis 1 because the rows that fit a flexible grid depend on the height, and
// with a vertical fill that number also decides each child's column.
void GridLayoutGroup::PlaceCells(int32_t axis)
{
    Ref<RectList> children = get_rectChildren();
    const int32_t n = children->get_Count();
    if (axis == 0)
    {
        // Sizes only; the vertical pass positions every cell on both axes.
        for (int32_t i = 0; i < n; ++i)
        {
            Ref<RectTransform> child = children->get_Item(i);
            m_Tracker.Add(this, child,
                static_cast<DrivenTransformProperties>(static_cast<int32_t>(DrivenTransformProperties::Anchors) |
                    static_cast<int32_t>(DrivenTransformProperties::AnchoredPosition) | static_cast<int32_t>(DrivenTransformProperties::SizeDelta)));
            // Both anchors share the parent's top left corner, so the size delta set below is the
            // cell's full size.
            child->set_anchorMin(Vector2{0.0f, 1.0f});
            child->set_anchorMax(Vector2{0.0f, 1.0f});
            child->set_sizeDelta(m_CellExtent);
        }
        return;
    }

    const Rect rect = get_rectTransform()->get_rect();
    Ref<RectOffset> padding = get_padding();
    int32_t cellsX, cellsY;
    if (m_CountRule == GridCountRule::FixedColumns)
    {
        cellsX = m_RuleCount;
        cellsY = Mathf::CeilToInt(static_cast<float>(n) / static_cast<float>(cellsX) - 0.001f);
    }
    else if (m_CountRule == GridCountRule::FixedRows)
    {
        cellsY = m_RuleCount;
        cellsX = Mathf::CeilToInt(static_cast<float>(n) / static_cast<float>(cellsY) - 0.001f);
    }
    else
    {
        // A cell and gap of no size fit any number of times: everything falls into one line.
        cellsX = m_CellExtent.x + m_CellGap.x <= 0.0f ? INT32_MAX
            : Mathf::Max(1, Mathf::FloorToInt((rect.get_width() - static_cast<float>(padding->get_horizontal()) + m_CellGap.x + 0.001f) / (m_CellExtent.x + m_CellGap.x)));
        cellsY = m_CellExtent.y + m_CellGap.y <= 0.0f ? INT32_MAX
            : Mathf::Max(1, Mathf::FloorToInt((rect.get_height() - static_cast<float>(padding->get_vertical()) + m_CellGap.y + 0.001f) / (m_CellExtent.y + m_CellGap.y)));
    }
    // Relies on the enum's numbers: odd values are right corners, 2 and 3 are bottom corners.
    // BottomRight is 3, so 3 % 2 and 3 / 2 both give 1 and both axes flip.
    const int32_t corner = static_cast<int32_t>(m_FirstCorner);
    const bool flipX = corner % 2 == 1;
    const bool flipY = corner / 2 == 1;
    int32_t perLine, usedX, usedY;
    if (m_FillAxis == GridAxis::Horizontal)
    {
        perLine = Mathf::Max(1, cellsX);
        // The used counts size the block for alignment and are capped by the children: 5 children
        // with room for 8 columns count as 5 wide. The cap also brings INT32_MAX down to a usable
        // number.
        usedX = Mathf::Clamp(cellsX, 1, n);
        usedY = Mathf::Clamp(cellsY, 1, Mathf::CeilToInt(static_cast<float>(n) / static_cast<float>(perLine)));
    }
    else
    {
        perLine = Mathf::Max(1, cellsY);
        usedY = Mathf::Clamp(cellsY, 1, n);
        usedX = Mathf::Clamp(cellsX, 1, Mathf::CeilToInt(static_cast<float>(n) / static_cast<float>(perLine)));
    }
    const Vector2 required{static_cast<float>(usedX) * m_CellExtent.x + static_cast<float>(usedX - 1) * m_CellGap.x,
        static_cast<float>(usedY) * m_CellExtent.y + static_cast<float>(usedY - 1) * m_CellGap.y};
    const Vector2 start{GetStartOffset(0, required.x), GetStartOffset(1, required.y)};
    for (int32_t i = 0; i < n; ++i)
    {
        int32_t px, py;
        // With 3 cells per line, child 5 goes to column 2 of row 1 in a horizontal fill, and to
        // column 1 of row 2 in a vertical one.
        if (m_FillAxis == GridAxis::Horizontal)
        {
            px = i % perLine;
            py = i / perLine;
        }
        else
        {
            px = i / perLine;
            py = i % perLine;
        }
        // Mirrors the index inside the used block: with 3 used columns, 0 becomes 2, and the block
        // stays where the alignment put it.
        if (flipX)
            px = usedX - 1 - px;
        if (flipY)
            py = usedY - 1 - py;
        Ref<RectTransform> child = children->get_Item(i);
        SetChildAlongAxis(child, 0, start.x + (m_CellExtent.x + m_CellGap.x) * static_cast<float>(px), m_CellExtent.x);
        SetChildAlongAxis(child, 1, start.y + (m_CellExtent.y + m_CellGap.y) * static_cast<float>(py), m_CellExtent.y);
    }
}

MR_DESCRIBE(GridLayoutGroup, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("Layout/Grid Layout Group", 152);
    MR_FIELD(m_FirstCorner, mr::kFieldFamily).Attr<SerializeField>();
    MR_FIELD(m_FillAxis, mr::kFieldFamily).Attr<SerializeField>();
    MR_FIELD(m_CellExtent, mr::kFieldFamily).Attr<SerializeField>();
    MR_FIELD(m_CellGap, mr::kFieldFamily).Attr<SerializeField>();
    MR_FIELD(m_CountRule, mr::kFieldFamily).Attr<SerializeField>();
    MR_FIELD(m_RuleCount, mr::kFieldFamily).Attr<SerializeField>();
    MR_CTOR();
    MR_METHOD(get_firstCorner);
    MR_METHOD(set_firstCorner);
    MR_METHOD(get_fillAxis);
    MR_METHOD(set_fillAxis);
    MR_METHOD(get_cellExtent);
    MR_METHOD(set_cellExtent);
    MR_METHOD(get_cellGap);
    MR_METHOD(set_cellGap);
    MR_METHOD(get_countRule);
    MR_METHOD(set_countRule);
    MR_METHOD(get_ruleCount);
    MR_METHOD(set_ruleCount);
    MR_VIRTUAL(CalculateLayoutInputHorizontal);
    MR_VIRTUAL(CalculateLayoutInputVertical);
    MR_VIRTUAL(SetLayoutHorizontal);
    MR_VIRTUAL(SetLayoutVertical);
    MR_METHOD(PlaceCells, mr::kMethodPrivate);
}
} // namespace OrvixEngine::UI

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::GridCorner, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    // Names and numbers repeat the enum in the header, so both have to change together.
    b.EnumValues({{"TopLeft", 0}, {"TopRight", 1}, {"BottomLeft", 2}, {"BottomRight", 3}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::GridAxis, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    b.EnumValues({{"Horizontal", 0}, {"Vertical", 1}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::GridCountRule, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    b.EnumValues({{"Flexible", 0}, {"FixedColumns", 1}, {"FixedRows", 2}});
}
