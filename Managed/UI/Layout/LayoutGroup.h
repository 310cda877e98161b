#pragma once
// The base of the layout groups: padding and child alignment, the sizes the group reports as a layout
// element (the totals its passes compute), the children that take part, and the dirtying rules. A request
// made while the layout stage runs would be lost for the running pass, so it waits one frame.
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/RectTransform.h"
#include "Managed/Engine/Text/Text.h"
#include "Managed/UI/Layout/LayoutInterfaces.h"

namespace OrvixEngine::UI
{
class LayoutGroup : public UIComponent, public ILayoutElement, public ILayoutGroup
{
    MR_CLASS(LayoutGroup, UIComponent)
    typedef System::Collections::Generic::List<RectTransform> RectList;

    Ref<RectOffset> m_Padding;
    TextAnchor m_ChildAlignment;
    Ref<RectTransform> m_Rect;
    DrivenPropertiesTracker m_Tracker;
    Vector2 m_TotalMinSize;
    Vector2 m_TotalPreferredSize;
    Vector2 m_TotalFlexibleSize;
    Ref<RectList> m_RectChildren;

    void ctor();

    Ref<RectOffset> get_padding() { return m_Padding; }
    void set_padding(Ref<RectOffset> value);
    TextAnchor get_childAlignment() { return m_ChildAlignment; }
    void set_childAlignment(TextAnchor value) { SetLayoutProperty(m_ChildAlignment, value); }
    Ref<RectTransform> get_rectTransform();
    Ref<RectList> get_rectChildren() { return m_RectChildren; }

    // The base collects the children that take part: active, and not all their ignorers ignoring.
    void CalculateLayoutInputHorizontal() override;
    void CalculateLayoutInputVertical() override = 0;
    float get_minWidth() override { return m_TotalMinSize.x; }
    float get_preferredWidth() override { return m_TotalPreferredSize.x; }
    float get_flexibleWidth() override { return m_TotalFlexibleSize.x; }
    float get_minHeight() override { return m_TotalMinSize.y; }
    float get_preferredHeight() override { return m_TotalPreferredSize.y; }
    float get_flexibleHeight() override { return m_TotalFlexibleSize.y; }
    int32_t get_layoutPriority() override { return 0; }
    void SetLayoutHorizontal() override = 0;
    void SetLayoutVertical() override = 0;

    // A group whose parent is not a layout group: its own size change needs its own rebuild.
    bool get_isRootLayoutGroup();

    void OnEnable() override;
    void OnDisable() override;
    void OnDidApplyAnimationProperties() override;
    void OnRectTransformDimensionsChange() override;
    virtual void OnTransformChildrenChanged();

    template<class T>
    void SetLayoutProperty(T& field, T value)
    {
        if (IsSameLayoutValue(field, value))
            return;
        field = value;
        SetDirty();
    }
    void SetDirty();
    static Ref<System::Collections::IEnumerator> DelayedSetDirty(Ref<RectTransform> rectTransform);

    // Placement shared by the derived groups (LayoutGroupPlacement.cpp). Axis 0 is horizontal, 1 vertical;
    // positions on axis 1 run down from the group's top edge.
    float GetTotalMinSize(int32_t axis) { return m_TotalMinSize.get_Item(axis); }
    float GetTotalPreferredSize(int32_t axis) { return m_TotalPreferredSize.get_Item(axis); }
    float GetTotalFlexibleSize(int32_t axis) { return m_TotalFlexibleSize.get_Item(axis); }
    void SetLayoutInputForAxis(float totalMin, float totalPreferred, float totalFlexible, int32_t axis);
    // 0, 0.5 or 1: where the child alignment puts children in free space on the axis.
    float GetAlignmentOnAxis(int32_t axis);
    float GetStartOffset(int32_t axis, float requiredSpaceWithoutPadding);
    void SetChildAlongAxis(Ref<RectTransform> rect, int32_t axis, float pos, float size);
    // The child keeps its size on the axis.
    void SetChildAlongAxis(Ref<RectTransform> rect, int32_t axis, float pos);
};
} // namespace OrvixEngine::UI
