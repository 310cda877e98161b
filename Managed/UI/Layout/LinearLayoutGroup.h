#pragma once
// The groups that line their children up in one direction: side by side from the left, or stacked from
// the top. Along the direction the children share the space by their minimum, preferred and flexible sizes;
// across it each child fills the group or keeps its own size.
#include "Managed/UI/Layout/LayoutGroup.h"

namespace OrvixEngine::UI
{
class HorizontalOrVerticalLayoutGroup : public LayoutGroup
{
    MR_CLASS(HorizontalOrVerticalLayoutGroup, LayoutGroup)
    float m_Spacing;
    bool m_ChildForceExpandWidth;
    bool m_ChildForceExpandHeight;
    bool m_ChildControlWidth;
    bool m_ChildControlHeight;

    void ctor();

    float get_spacing() { return m_Spacing; }
    void set_spacing(float value) { SetLayoutProperty(m_Spacing, value); }
    bool get_childForceExpandWidth() { return m_ChildForceExpandWidth; }
    void set_childForceExpandWidth(bool value) { SetLayoutProperty(m_ChildForceExpandWidth, value); }
    bool get_childForceExpandHeight() { return m_ChildForceExpandHeight; }
    void set_childForceExpandHeight(bool value) { SetLayoutProperty(m_ChildForceExpandHeight, value); }
    bool get_childControlWidth() { return m_ChildControlWidth; }
    void set_childControlWidth(bool value) { SetLayoutProperty(m_ChildControlWidth, value); }
    bool get_childControlHeight() { return m_ChildControlHeight; }
    void set_childControlHeight(bool value) { SetLayoutProperty(m_ChildControlHeight, value); }

    void CalcAlongAxis(int32_t axis, bool isVertical);
    void SetChildrenAlongAxis(int32_t axis, bool isVertical);

private:
    void GetChildSizes(Ref<RectTransform> child, int32_t axis, bool controlSize, bool childForceExpand, float& min, float& preferred,
        float& flexible);
};

class HorizontalLayoutGroup : public HorizontalOrVerticalLayoutGroup
{
    MR_CLASS(HorizontalLayoutGroup, HorizontalOrVerticalLayoutGroup)
    void CalculateLayoutInputHorizontal() override
    {
        LayoutGroup::CalculateLayoutInputHorizontal();
        CalcAlongAxis(0, false);
    }
    void CalculateLayoutInputVertical() override { CalcAlongAxis(1, false); }
    void SetLayoutHorizontal() override { SetChildrenAlongAxis(0, false); }
    void SetLayoutVertical() override { SetChildrenAlongAxis(1, false); }
};

class VerticalLayoutGroup : public HorizontalOrVerticalLayoutGroup
{
    MR_CLASS(VerticalLayoutGroup, HorizontalOrVerticalLayoutGroup)
    void CalculateLayoutInputHorizontal() override
    {
        LayoutGroup::CalculateLayoutInputHorizontal();
        CalcAlongAxis(0, true);
    }
    void CalculateLayoutInputVertical() override { CalcAlongAxis(1, true); }
    void SetLayoutHorizontal() override { SetChildrenAlongAxis(0, true); }
    void SetLayoutVertical() override { SetChildrenAlongAxis(1, true); }
};
} // namespace OrvixEngine::UI
