#pragma once
// Designer-set layout sizes of a rect and its opt-out from the parent's layout. Negative sizes express
// nothing, so the other elements on the object decide them; the priority of 1 lets set sizes win over those
// of a label or an image.
#include "Managed/UI/Layout/LayoutInterfaces.h"

namespace OrvixEngine::UI
{
class LayoutElement : public UIComponent, public ILayoutElement, public ILayoutIgnorer
{
    MR_CLASS(LayoutElement, UIComponent)
    bool m_IgnoreLayout;
    float m_MinWidth;
    float m_MinHeight;
    float m_PreferredWidth;
    float m_PreferredHeight;
    float m_FlexibleWidth;
    float m_FlexibleHeight;
    int32_t m_LayoutPriority;

    void ctor();

    bool get_ignoreLayout() override { return m_IgnoreLayout; }
    virtual void set_ignoreLayout(bool value) { Assign(m_IgnoreLayout, value); }
    float get_minWidth() override { return m_MinWidth; }
    virtual void set_minWidth(float value) { Assign(m_MinWidth, value); }
    float get_minHeight() override { return m_MinHeight; }
    virtual void set_minHeight(float value) { Assign(m_MinHeight, value); }
    float get_preferredWidth() override { return m_PreferredWidth; }
    virtual void set_preferredWidth(float value) { Assign(m_PreferredWidth, value); }
    float get_preferredHeight() override { return m_PreferredHeight; }
    virtual void set_preferredHeight(float value) { Assign(m_PreferredHeight, value); }
    float get_flexibleWidth() override { return m_FlexibleWidth; }
    virtual void set_flexibleWidth(float value) { Assign(m_FlexibleWidth, value); }
    float get_flexibleHeight() override { return m_FlexibleHeight; }
    virtual void set_flexibleHeight(float value) { Assign(m_FlexibleHeight, value); }
    int32_t get_layoutPriority() override { return m_LayoutPriority; }
    virtual void set_layoutPriority(int32_t value) { Assign(m_LayoutPriority, value); }

    void CalculateLayoutInputHorizontal() override {}
    void CalculateLayoutInputVertical() override {}

    void OnEnable() override;
    void OnDisable() override;
    void OnTransformParentChanged() override;
    void OnBeforeTransformParentChanged() override;
    void OnDidApplyAnimationProperties() override;
    void SetDirty();

private:
    template<class T>
    void Assign(T& field, T value)
    {
        if (IsSameLayoutValue(field, value))
            return;
        field = value;
        SetDirty();
    }
};
} // namespace OrvixEngine::UI
