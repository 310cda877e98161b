#pragma once
// Components that size their own rect. The aspect ratio fitter keeps a width-to-height ratio at once on
// every relevant change; the content size fitter sizes its rect to its content's layout size, but only
// inside the layout rebuild it asks for.
#include "Managed/Engine/Core/RectTransform.h"
#include "Managed/UI/Layout/LayoutInterfaces.h"

namespace OrvixEngine::UI
{
enum class RatioMode : int32_t
{
    None = 0,
    WidthDrivesHeight = 1,
    HeightDrivesWidth = 2,
    FitInsideParent = 3,
    CoverParent = 4,
};

class AspectRatioFitter : public UIComponent, public ILayoutSelfController
{
    MR_CLASS(AspectRatioFitter, UIComponent)
    RatioMode m_RatioMode;
    float m_AspectRatio;
    Ref<RectTransform> m_Rect;
    DrivenPropertiesTracker m_Tracker;

    void ctor();

    RatioMode get_ratioMode() { return m_RatioMode; }
    void set_ratioMode(RatioMode value);
    float get_aspectRatio() { return m_AspectRatio; }
    void set_aspectRatio(float value);
    Ref<RectTransform> get_rectTransform();

    void OnEnable() override;
    void OnDisable() override;
    void OnRectTransformDimensionsChange() override;
    void SetLayoutHorizontal() override {}
    void SetLayoutVertical() override {}
    void SetDirty() { EnforceRatio(); }

private:
    void EnforceRatio();
    float SizeDeltaFor(float size, int32_t axis);
    Vector2 GetParentSize();
};

enum class SizeFit : int32_t
{
    NoFit = 0,
    FitMinimum = 1,
    FitPreferred = 2,
};

class ContentSizeFitter : public UIComponent, public ILayoutSelfController
{
    MR_CLASS(ContentSizeFitter, UIComponent)
    SizeFit m_WidthFit;
    SizeFit m_HeightFit;
    Ref<RectTransform> m_Rect;
    DrivenPropertiesTracker m_Tracker;

    void ctor();

    SizeFit get_widthFit() { return m_WidthFit; }
    void set_widthFit(SizeFit value);
    SizeFit get_heightFit() { return m_HeightFit; }
    void set_heightFit(SizeFit value);
    Ref<RectTransform> get_rectTransform();

    void OnEnable() override;
    void OnDisable() override;
    void OnRectTransformDimensionsChange() override;
    void SetLayoutHorizontal() override;
    void SetLayoutVertical() override;
    void SetDirty();

private:
    void FitAlongAxis(int32_t axis);
};
} // namespace OrvixEngine::UI

MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::RatioMode)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::SizeFit)
