#pragma once
// The groups that line their children up in one direction: side by side from the left, or stacked from
// the top. Along the direction the children share the space by their minimum, preferred and flexible sizes;
// across it each child fills the group or keeps its own size.
#include "Managed/UI/Layout/LayoutGroup.h"

namespace OrvixEngine::UI
{
class LinearLayoutGroup : public LayoutGroup
{
    MR_CLASS(LinearLayoutGroup, LayoutGroup)
    float m_ItemGap;
    bool m_ExpandWidth;
    bool m_ExpandHeight;
    bool m_SizeChildWidth;
    bool m_SizeChildHeight;

    void ctor();

    float get_itemGap() { return m_ItemGap; }
    void set_itemGap(float value) { SetLayoutProperty(m_ItemGap, value); }
    bool get_expandWidth() { return m_ExpandWidth; }
    void set_expandWidth(bool value) { SetLayoutProperty(m_ExpandWidth, value); }
    bool get_expandHeight() { return m_ExpandHeight; }
    void set_expandHeight(bool value) { SetLayoutProperty(m_ExpandHeight, value); }
    bool get_sizeChildWidth() { return m_SizeChildWidth; }
    void set_sizeChildWidth(bool value) { SetLayoutProperty(m_SizeChildWidth, value); }
    bool get_sizeChildHeight() { return m_SizeChildHeight; }
    void set_sizeChildHeight(bool value) { SetLayoutProperty(m_SizeChildHeight, value); }

    void ComputeAxisInput(int32_t axis, bool isVertical);
    void ArrangeAlongAxis(int32_t axis, bool isVertical);

private:
    static void ReadChildSizes(Ref<RectTransform> child, int32_t axis, bool sizeChild, bool expand, float& min, float& preferred,
        float& flexible);
};

class HorizontalLayoutGroup : public LinearLayoutGroup
{
    MR_CLASS(HorizontalLayoutGroup, LinearLayoutGroup)
    void CalculateLayoutInputHorizontal() override
    {
        LayoutGroup::CalculateLayoutInputHorizontal();
        ComputeAxisInput(0, false);
    }
    void CalculateLayoutInputVertical() override { ComputeAxisInput(1, false); }
    void SetLayoutHorizontal() override { ArrangeAlongAxis(0, false); }
    void SetLayoutVertical() override { ArrangeAlongAxis(1, false); }
};

class VerticalLayoutGroup : public LinearLayoutGroup
{
    MR_CLASS(VerticalLayoutGroup, LinearLayoutGroup)
    void CalculateLayoutInputHorizontal() override
    {
        LayoutGroup::CalculateLayoutInputHorizontal();
        ComputeAxisInput(0, true);
    }
    void CalculateLayoutInputVertical() override { ComputeAxisInput(1, true); }
    void SetLayoutHorizontal() override { ArrangeAlongAxis(0, true); }
    void SetLayoutVertical() override { ArrangeAlongAxis(1, true); }
};
} // namespace OrvixEngine::UI
