#include "Managed/UI/Layout/HorizontalOrVerticalLayoutGroup.h"

#include <algorithm>
#include <cmath>

#include "Managed/Engine/Core/EngineAttributes.h"
#include "Managed/UI/Graphics/FormerNames.h"
#include "Managed/UI/Layout/LayoutQuery.h"

namespace OrvixEngine::UI
{
void HorizontalOrVerticalLayoutGroup::ctor()
{
    m_Spacing = 0.0f;
    m_ChildForceExpandWidth = true;
    m_ChildForceExpandHeight = true;
    m_ChildControlWidth = true;
    m_ChildControlHeight = true;
    Super::ctor();
}

void HorizontalOrVerticalLayoutGroup::GetChildSizes(Ref<RectTransform> child, int32_t axis, bool controlSize, bool childForceExpand,
    float& min, float& preferred, float& flexible)
{
    if (!controlSize)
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
    if (childForceExpand)
        flexible = std::max(flexible, 1.0f);
}

void HorizontalOrVerticalLayoutGroup::CalcAlongAxis(int32_t axis, bool isVertical)
{
    Ref<RectOffset> padding = get_padding();
    const float combinedPadding = static_cast<float>(axis == 0 ? padding->get_horizontal() : padding->get_vertical());
    const bool controlSize = axis == 0 ? m_ChildControlWidth : m_ChildControlHeight;
    const bool childForceExpand = axis == 0 ? m_ChildForceExpandWidth : m_ChildForceExpandHeight;

    float totalMin = combinedPadding;
    float totalPreferred = combinedPadding;
    float totalFlexible = 0.0f;

    const bool alongOtherAxis = isVertical ^ (axis == 1);
    Ref<RectList> children = get_rectChildren();
    const int32_t count = children->get_Count();
    for (int32_t i = 0; i < count; ++i)
    {
        float min, preferred, flexible;
        GetChildSizes(children->get_Item(i), axis, controlSize, childForceExpand, min, preferred, flexible);
        if (alongOtherAxis)
        {
            totalMin = std::max(min + combinedPadding, totalMin);
            totalPreferred = std::max(preferred + combinedPadding, totalPreferred);
            totalFlexible = std::max(flexible, totalFlexible);
        }
        else
        {
            totalMin += min + m_Spacing;
            totalPreferred += preferred + m_Spacing;
            totalFlexible += flexible;
        }
    }
    if (!alongOtherAxis && count > 0)
    {
        totalMin -= m_Spacing;
        totalPreferred -= m_Spacing;
    }
    totalPreferred = std::max(totalMin, totalPreferred);
    SetLayoutInputForAxis(totalMin, totalPreferred, totalFlexible, axis);
}

void HorizontalOrVerticalLayoutGroup::SetChildrenAlongAxis(int32_t axis, bool isVertical)
{
    const Rect rect = get_rectTransform()->get_rect();
    const float size = axis == 0 ? rect.get_width() : rect.get_height();
    const bool controlSize = axis == 0 ? m_ChildControlWidth : m_ChildControlHeight;
    const bool childForceExpand = axis == 0 ? m_ChildForceExpandWidth : m_ChildForceExpandHeight;
    const float alignmentOnAxis = GetAlignmentOnAxis(axis);
    Ref<RectOffset> padding = get_padding();
    const float combinedPadding = static_cast<float>(axis == 0 ? padding->get_horizontal() : padding->get_vertical());

    Ref<RectList> children = get_rectChildren();
    const int32_t count = children->get_Count();
    const bool alongOtherAxis = isVertical ^ (axis == 1);
    if (alongOtherAxis)
    {
        const float innerSize = size - combinedPadding;
        for (int32_t i = 0; i < count; ++i)
        {
            Ref<RectTransform> child = children->get_Item(i);
            float min, preferred, flexible;
            GetChildSizes(child, axis, controlSize, childForceExpand, min, preferred, flexible);
            const float requiredSpace = Mathf::Clamp(innerSize, min, flexible > 0.0f ? size : preferred);
            const float startOffset = GetStartOffset(axis, requiredSpace);
            if (controlSize)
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
        GetChildSizes(child, axis, controlSize, childForceExpand, min, preferred, flexible);
        const float childSize = Mathf::Lerp(min, preferred, minMaxLerp) + flexible * itemFlexibleMultiplier;
        if (controlSize)
            SetChildAlongAxis(child, axis, pos, childSize);
        else
            SetChildAlongAxis(child, axis, pos + (childSize - child->get_sizeDelta().get_Item(axis)) * alignmentOnAxis);
        pos += childSize + m_Spacing;
    }
}

MR_DESCRIBE(HorizontalOrVerticalLayoutGroup, kUIImage, kUINamespace)
{
    b.Attributes(mr::kTypeAttrAbstract);
    MR_FIELD(m_Spacing, mr::kFieldFamily).Attr<SerializeField>();
    MR_FIELD(m_ChildForceExpandWidth, mr::kFieldFamily).Attr<SerializeField>();
    MR_FIELD(m_ChildForceExpandHeight, mr::kFieldFamily).Attr<SerializeField>();
    MR_FIELD(m_ChildControlWidth, mr::kFieldFamily).Attr<SerializeField>();
    MR_FIELD(m_ChildControlHeight, mr::kFieldFamily).Attr<SerializeField>();
    MR_METHOD(get_spacing);
    MR_METHOD(set_spacing);
    MR_METHOD(get_childForceExpandWidth);
    MR_METHOD(set_childForceExpandWidth);
    MR_METHOD(get_childForceExpandHeight);
    MR_METHOD(set_childForceExpandHeight);
    MR_METHOD(get_childControlWidth);
    MR_METHOD(set_childControlWidth);
    MR_METHOD(get_childControlHeight);
    MR_METHOD(set_childControlHeight);
    MR_METHOD(CalcAlongAxis);
    MR_METHOD(SetChildrenAlongAxis);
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
