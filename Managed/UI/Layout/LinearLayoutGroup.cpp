/*
 * Measures the children of a row or column and then places them, one axis at a time.
 * ComputeAxisInput totals the children's minimum, preferred and flexible sizes and hands them to
 * SetLayoutInputForAxis; ArrangeAlongAxis reads the totals back along the group's direction, so an
 * axis must be measured before it is arranged. Both get a child's numbers from ReadChildSizes,
 * which keeps the totals and the placement in agreement. The MR_DESCRIBE blocks register the
 * fields and methods by name.
 */
#include "Managed/UI/Layout/LinearLayoutGroup.h"

#include <algorithm>
#include <cmath>

#include "Managed/Engine/Core/EngineAttributes.h"
#include "Managed/UI/Graphics/FormerNames.h"
#include "Managed/UI/Layout/LayoutQuery.h"

namespace OrvixEngine::UI
{
void LinearLayoutGroup::ctor()
{
    m_ItemGap = 0.0f;
    m_ExpandWidth = true;
    m_ExpandHeight = true;
    m_SizeChildWidth = true;
    m_SizeChildHeight = true;
    // The fields are set before the base constructor runs, so anything it calls already sees the
    // defaults.
    Super::ctor();
}

// A child the group does not size reports its current size as both minimum and preferred, so it is
// never counted as shrinkable. It can still get a flexible share through expand, which widens its
// slot but not the child.
void LinearLayoutGroup::ReadChildSizes(Ref<RectTransform> child, int32_t axis, bool sizeChild, bool expand,
    float& min, float& preferred, float& flexible)
{
    if (!sizeChild)
    {
        min = preferred = child->get_sizeDelta().get_Item(axis);
        flexible = 0.0f;
    }
    else
    {
        LayoutQuery::GetSizes(child, axis, min, preferred, flexible);
    }
    // NaN from a layout element would poison every sum; it expresses no flexible size.
    if (std::isnan(flexible))
        flexible = 0.0f;
    // This must follow the NaN check: std::max(NaN, 1.0f) returns NaN. A flexible size of 3 stays
    // 3, while 0 or a negative one becomes 1.
    if (expand)
        flexible = std::max(flexible, 1.0f);
}

void LinearLayoutGroup::ComputeAxisInput(int32_t axis, bool isVertical)
{
    Ref<RectOffset> padding = get_padding();
    const float combinedPadding = static_cast<float>(axis == 0 ? padding->get_horizontal() : padding->get_vertical());
    const bool sizeChild = axis == 0 ? m_SizeChildWidth : m_SizeChildHeight;
    const bool expand = axis == 0 ? m_ExpandWidth : m_ExpandHeight;

    float totalMin = combinedPadding;
    float totalPreferred = combinedPadding;
    float totalFlexible = 0.0f;

    // True when the axis is not the group's own direction: a row on axis 1 or a column on axis 0.
    const bool across = isVertical ^ (axis == 1);
    Ref<RectList> children = get_rectChildren();
    const int32_t count = children->get_Count();
    for (int32_t i = 0; i < count; ++i)
    {
        float min, preferred, flexible;
        ReadChildSizes(children->get_Item(i), axis, sizeChild, expand, min, preferred, flexible);
        if (across)
        {
            // Across the direction the largest child decides: padding 20 with children of 30 and
            // 50 gives 70.
            totalMin = std::max(min + combinedPadding, totalMin);
            totalPreferred = std::max(preferred + combinedPadding, totalPreferred);
            totalFlexible = std::max(flexible, totalFlexible);
        }
        else
        {
            totalMin += min + m_ItemGap;
            totalPreferred += preferred + m_ItemGap;
            totalFlexible += flexible;
        }
    }
    if (!across && count > 0)
    {
        // The loop added a gap after each child, the last included. An empty group added none, so
        // nothing may be taken off.
        totalMin -= m_ItemGap;
        totalPreferred -= m_ItemGap;
    }
    // Keeps preferred from falling below minimum, so the divisor in ArrangeAlongAxis is not
    // negative.
    totalPreferred = std::max(totalMin, totalPreferred);
    SetLayoutInputForAxis(totalMin, totalPreferred, totalFlexible, axis);
}

void LinearLayoutGroup::ArrangeAlongAxis(int32_t axis, bool isVertical)
{
    const Rect rect = get_rectTransform()->get_rect();
    const float size = axis == 0 ? rect.get_width() : rect.get_height();
    const bool sizeChild = axis == 0 ? m_SizeChildWidth : m_SizeChildHeight;
    const bool expand = axis == 0 ? m_ExpandWidth : m_ExpandHeight;
    const float alignmentOnAxis = GetAlignmentOnAxis(axis);
    Ref<RectOffset> padding = get_padding();
    const float combinedPadding = static_cast<float>(axis == 0 ? padding->get_horizontal() : padding->get_vertical());

    Ref<RectList> children = get_rectChildren();
    const int32_t count = children->get_Count();
    const bool across = isVertical ^ (axis == 1);
    if (across)
    {
        const float innerSize = size - combinedPadding;
        for (int32_t i = 0; i < count; ++i)
        {
            Ref<RectTransform> child = children->get_Item(i);
            float min, preferred, flexible;
            ReadChildSizes(child, axis, sizeChild, expand, min, preferred, flexible);
            // A flexible child may grow to the whole inner size, another stops at its preferred
            // size. In a height of 80 without padding, minimum 20 and preferred 30 give 80 or 30.
            // A minimum above the inner size wins and the child overflows.
            const float requiredSpace = Mathf::Clamp(innerSize, min, flexible > 0.0f ? size : preferred);
            const float startOffset = GetStartOffset(axis, requiredSpace);
            if (sizeChild)
                SetChildAlongAxis(child, axis, startOffset, requiredSpace);
            else
                SetChildAlongAxis(child, axis, startOffset + (requiredSpace - child->get_sizeDelta().get_Item(axis)) * alignmentOnAxis);
        }
        return;
    }

    float pos = static_cast<float>(axis == 0 ? padding->get_left() : padding->get_top());
    const float totalMin = GetTotalMinSize(axis);
    const float totalPreferred = GetTotalPreferredSize(axis);
    const float totalFlexible = GetTotalFlexibleSize(axis);
    // Children that do not fill the group are placed by the alignment.
    if (totalFlexible == 0.0f && totalPreferred < size)
        pos = GetStartOffset(axis, totalPreferred - combinedPadding);
    // Stays 0 when minimum equals preferred, which avoids dividing by zero; the lerp then gives
    // the same size at either end.
    float minMaxLerp = 0.0f;
    if (totalMin != totalPreferred)
        minMaxLerp = Mathf::Clamp01((size - totalMin) / (totalPreferred - totalMin));
    float itemFlexibleMultiplier = 0.0f;
    if (size > totalPreferred && totalFlexible > 0.0f)
        itemFlexibleMultiplier = (size - totalPreferred) / totalFlexible;

    for (int32_t i = 0; i < count; ++i)
    {
        Ref<RectTransform> child = children->get_Item(i);
        float min, preferred, flexible;
        ReadChildSizes(child, axis, sizeChild, expand, min, preferred, flexible);
        // Flexible space is added only once the group exceeds the preferred total, where the lerp
        // has already reached the preferred size.
        const float childSize = Mathf::Lerp(min, preferred, minMaxLerp) + flexible * itemFlexibleMultiplier;
        if (sizeChild)
            SetChildAlongAxis(child, axis, pos, childSize);
        else
            SetChildAlongAxis(child, axis, pos + (childSize - child->get_sizeDelta().get_Item(axis)) * alignmentOnAxis);
        // Advances by the slot, not by the child's own size, so an unsized child still takes up
        // its full share.
        pos += childSize + m_ItemGap;
    }
}

MR_DESCRIBE(LinearLayoutGroup, kUIImage, kUINamespace)
{
    // Marked abstract and given no MR_CTOR; the horizontal and vertical groups below register
    // theirs.
    b.Attributes(mr::kTypeAttrAbstract);
    MR_FIELD(m_ItemGap, mr::kFieldFamily).Attr<SerializeField>();
    MR_FIELD(m_ExpandWidth, mr::kFieldFamily).Attr<SerializeField>();
    MR_FIELD(m_ExpandHeight, mr::kFieldFamily).Attr<SerializeField>();
    MR_FIELD(m_SizeChildWidth, mr::kFieldFamily).Attr<SerializeField>();
    MR_FIELD(m_SizeChildHeight, mr::kFieldFamily).Attr<SerializeField>();
    MR_METHOD(get_itemGap);
    MR_METHOD(set_itemGap);
    MR_METHOD(get_expandWidth);
    MR_METHOD(set_expandWidth);
    MR_METHOD(get_expandHeight);
    MR_METHOD(set_expandHeight);
    MR_METHOD(get_sizeChildWidth);
    MR_METHOD(set_sizeChildWidth);
    MR_METHOD(get_sizeChildHeight);
    MR_METHOD(set_sizeChildHeight);
    MR_METHOD(ComputeAxisInput);
    MR_METHOD(ArrangeAlongAxis);
}

MR_DESCRIBE(HorizontalLayoutGroup, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("Layout/Horizontal Layout Group", 150);
    MR_CTOR();
    MR_VIRTUAL(CalculateLayoutInputHorizontal);
    MR_VIRTUAL(CalculateLayoutInputVertical);
    MR_VIRTUAL(SetLayoutHorizontal);
    MR_VIRTUAL(SetLayoutVertical);
}

MR_DESCRIBE(VerticalLayoutGroup, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("Layout/Vertical Layout Group", 151);
    MR_CTOR();
    MR_VIRTUAL(CalculateLayoutInputHorizontal);
    MR_VIRTUAL(CalculateLayoutInputVertical);
    MR_VIRTUAL(SetLayoutHorizontal);
    MR_VIRTUAL(SetLayoutVertical);
}
} // namespace OrvixEngine::UI
