#pragma once
// A grid of equal cells: the cell size is fixed, the count of columns or rows follows from the count rule,
// children fill the grid line by line from the first corner, and the occupied block sits in the group by the
// child alignment.
#include "Managed/UI/Layout/LayoutGroup.h"

namespace OrvixEngine::UI
{
enum class GridCorner : int32_t
{
    TopLeft = 0,
    TopRight = 1,
    BottomLeft = 2,
    BottomRight = 3,
};

// The direction a line of cells fills before the next starts.
enum class GridAxis : int32_t
{
    Horizontal = 0,
    Vertical = 1,
};

enum class GridCountRule : int32_t
{
    Flexible = 0,
    FixedColumns = 1,
    FixedRows = 2,
};

class GridLayoutGroup : public LayoutGroup
{
    MR_CLASS(GridLayoutGroup, LayoutGroup)
    GridCorner m_FirstCorner;
    GridAxis m_FillAxis;
    Vector2 m_CellExtent;
    Vector2 m_CellGap;
    GridCountRule m_CountRule;
    int32_t m_RuleCount;

    void ctor();

    GridCorner get_firstCorner() { return m_FirstCorner; }
    void set_firstCorner(GridCorner value) { SetLayoutProperty(m_FirstCorner, value); }
    GridAxis get_fillAxis() { return m_FillAxis; }
    void set_fillAxis(GridAxis value) { SetLayoutProperty(m_FillAxis, value); }
    Vector2 get_cellExtent() { return m_CellExtent; }
    void set_cellExtent(Vector2 value) { SetLayoutProperty(m_CellExtent, value); }
    Vector2 get_cellGap() { return m_CellGap; }
    void set_cellGap(Vector2 value) { SetLayoutProperty(m_CellGap, value); }
    GridCountRule get_countRule() { return m_CountRule; }
    void set_countRule(GridCountRule value) { SetLayoutProperty(m_CountRule, value); }
    int32_t get_ruleCount() { return m_RuleCount; }
    void set_ruleCount(int32_t value) { SetLayoutProperty(m_RuleCount, value < 1 ? 1 : value); }

    void CalculateLayoutInputHorizontal() override;
    void CalculateLayoutInputVertical() override;
    void SetLayoutHorizontal() override { PlaceCells(0); }
    void SetLayoutVertical() override { PlaceCells(1); }

private:
    void PlaceCells(int32_t axis);
};
} // namespace OrvixEngine::UI

MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::GridCorner)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::GridAxis)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::GridCountRule)
