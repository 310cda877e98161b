/*
 * Turns a layout group's alignment, padding and rect into positions for its children, and stores
 * the totals its passes work out, which the group's size getters then report. Placing a child
 * first records the driven properties with the tracker, then sets the child's inset from the left
 * or top edge.
 */
#include "Managed/UI/Layout/LayoutGroup.h"

namespace OrvixEngine::UI
{
void LayoutGroup::SetLayoutInputForAxis(float totalMin, float totalPreferred, float totalFlexible, int32_t axis)
{
    m_TotalMinSize.set_Item(axis, totalMin);
    m_TotalPreferredSize.set_Item(axis, totalPreferred);
    m_TotalFlexibleSize.set_Item(axis, totalFlexible);
}

float LayoutGroup::GetAlignmentOnAxis(int32_t axis)
{
    // The value counts the cells of a three by three grid row by row: 5 gives column 5 % 3 = 2, so
    // 1 across, and row 5 / 3 = 1, so 0.5 down.
    const int32_t alignment = static_cast<int32_t>(m_ChildAlignment);
    return axis == 0 ? static_cast<float>(alignment % 3) * 0.5f : static_cast<float>(alignment / 3) * 0.5f;
}

float LayoutGroup::GetStartOffset(int32_t axis, float requiredSpaceWithoutPadding)
{
    Ref<RectOffset> padding = get_padding();
    // With padding 10 left and right, children needing 100, a width of 200 and alignment 0.5, the
    // free space is 200 - 120 = 80 and the offset 10 + 40 = 50.
    const float required = requiredSpaceWithoutPadding + static_cast<float>(axis == 0 ? padding->get_horizontal() : padding->get_vertical());
    const Rect rect = get_rectTransform()->get_rect();
    const float available = axis == 0 ? rect.get_width() : rect.get_height();
    // Negative free space overflows on the side away from the alignment.
    return static_cast<float>(axis == 0 ? padding->get_left() : padding->get_top()) + (available - required) * GetAlignmentOnAxis(axis);
}

namespace
{
// The anchors, and the anchored position (and, when the group sizes the child, the size delta) on the axis.
DrivenTransformProperties DrivenAlongAxis(int32_t axis, bool drivesSize)
{
    int32_t driven = static_cast<int32_t>(DrivenTransformProperties::Anchors) |
        static_cast<int32_t>(axis == 0 ? DrivenTransformProperties::AnchoredPositionX : DrivenTransformProperties::AnchoredPositionY);
    if (drivesSize)
        driven |= static_cast<int32_t>(axis == 0 ? DrivenTransformProperties::SizeDeltaX : DrivenTransformProperties::SizeDeltaY);
    return static_cast<DrivenTransformProperties>(driven);
}
} // namespace

void LayoutGroup::SetChildAlongAxis(Ref<RectTransform> rect, int32_t axis, float pos, float size)
{
    if (!Exists(rect))
        return;
    m_Tracker.Add(this, rect, DrivenAlongAxis(axis, true));
    rect->SetEdgeInsetAndSize(axis == 0 ? 0 : 2, pos, size);
}

void LayoutGroup::SetChildAlongAxis(Ref<RectTransform> rect, int32_t axis, float pos)
{
    if (!Exists(rect))
        return;
    // The size stays out of the driven properties here, since the child's own size delta is passed
    // back in below.
    m_Tracker.Add(this, rect, DrivenAlongAxis(axis, false));
    rect->SetEdgeInsetAndSize(axis == 0 ? 0 : 2, pos, rect->get_sizeDelta().get_Item(axis));
}
} // namespace OrvixEngine::UI
