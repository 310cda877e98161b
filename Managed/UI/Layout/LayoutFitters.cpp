/*
 * Sizes a rect either from an aspect ratio or from the layout size of its content. The ratio
 * fitter writes the new size at once whenever a setting or the rect changes, and its layout passes
 * do nothing. The content fitter only marks a rebuild on such changes and writes sizes when the
 * rebuild calls its two layout passes, horizontal first. Both record what they drive in a tracker,
 * which they clear before driving anew and when disabled.
 */
#include "Managed/UI/Layout/LayoutFitters.h"

#include "Managed/Engine/Core/EngineAttributes.h"
#include "Managed/UI/Layout/LayoutQuery.h"
#include "Managed/UI/Layout/LayoutRebuilder.h"

namespace OrvixEngine::UI
{
void AspectRatioFitter::ctor()
{
    m_RatioMode = RatioMode::None;
    m_AspectRatio = 1.0f;
    Super::ctor();
}

void AspectRatioFitter::set_ratioMode(RatioMode value)
{
    if (m_RatioMode == value)
        return;
    m_RatioMode = value;
    SetDirty();
}

void AspectRatioFitter::set_aspectRatio(float value)
{
    if (IsSameLayoutValue(m_AspectRatio, value))
        return;
    m_AspectRatio = value;
    SetDirty();
}

Ref<RectTransform> AspectRatioFitter::get_rectTransform()
{
    // Looked up on first use and again if the cached component no longer exists.
    if (!Exists(m_Rect))
        m_Rect = GetComponentOf<RectTransform>();
    return m_Rect;
}

void AspectRatioFitter::OnEnable()
{
    Super::OnEnable();
    SetDirty();
}

void AspectRatioFitter::OnDisable()
{
    // Releases the driven properties, then asks for a rebuild directly, because this class's
    // SetDirty would enforce the ratio and not mark anything.
    m_Tracker.Clear();
    LayoutRebuilder::MarkLayoutForRebuild(get_rectTransform());
    Super::OnDisable();
}

// A size written by EnforceRatio can lead back here. In the two driving modes the result settles,
// since the driving axis is never written.
void AspectRatioFitter::OnRectTransformDimensionsChange() { EnforceRatio(); }

// Gives zero on both axes if there is no parent or the parent has no RectTransform.
Vector2 AspectRatioFitter::GetParentSize()
{
    Ref<RectTransform> parent = mr::As<RectTransform>(get_rectTransform()->get_parent());
    if (!Exists(parent))
        return Vector2{0.0f, 0.0f};
    const Rect r = parent->get_rect();
    return Vector2{r.get_width(), r.get_height()};
}

// A size delta is the rect's size minus the span between its anchors. For a size of 200 in a
// parent of 300 with anchors at 0 and 1, the result is 200 - 300 = -100.
float AspectRatioFitter::SizeDeltaFor(float size, int32_t axis)
{
    Ref<RectTransform> rect = get_rectTransform();
    return size - GetParentSize().get_Item(axis) * (rect->get_anchorMax().get_Item(axis) - rect->get_anchorMin().get_Item(axis));
}

void AspectRatioFitter::EnforceRatio()
{
    if (!IsActiveComponent())
        return;
    // Cleared before the mode is looked at, so a change of mode, also to None, lets go of what the
    // former mode drove.
    m_Tracker.Clear();
    Ref<RectTransform> rect = get_rectTransform();
    switch (m_RatioMode)
    {
    case RatioMode::WidthDrivesHeight:
        m_Tracker.Add(this, rect, DrivenTransformProperties::SizeDeltaY);
        // With a ratio of 2, a width of 200 gives a height of 100.
        rect->SetSizeKeepingAnchors(1, rect->get_rect().get_width() / m_AspectRatio);
        break;
    case RatioMode::HeightDrivesWidth:
        m_Tracker.Add(this, rect, DrivenTransformProperties::SizeDeltaX);
        rect->SetSizeKeepingAnchors(0, rect->get_rect().get_height() * m_AspectRatio);
        break;
    case RatioMode::FitInsideParent:
    case RatioMode::CoverParent:
    {
        m_Tracker.Add(this, rect,
            static_cast<DrivenTransformProperties>(static_cast<int32_t>(DrivenTransformProperties::Anchors) |
                static_cast<int32_t>(DrivenTransformProperties::AnchoredPosition) | static_cast<int32_t>(DrivenTransformProperties::SizeDelta)));
        // The anchors must be stretched before SizeDeltaFor is called, because it reads them back.
        // An axis left with a delta of 0 then matches the parent exactly.
        rect->set_anchorMin(Vector2{0.0f, 0.0f});
        rect->set_anchorMax(Vector2{1.0f, 1.0f});
        rect->set_anchoredPosition(Vector2{0.0f, 0.0f});
        const Vector2 parent = GetParentSize();
        Vector2 sizeDelta{0.0f, 0.0f};
        // Picks the axis to adjust; the other one keeps the parent's size. For a 400 by 100 parent
        // and a ratio of 2, 200 < 400 holds: FitInsideParent sets the width to 200 (delta -200)
        // and gives 200 by 100, while CoverParent sets the height to 200 (delta 100) and gives 400
        // by 200.
        if ((parent.y * m_AspectRatio < parent.x) != (m_RatioMode == RatioMode::FitInsideParent))
            sizeDelta.y = SizeDeltaFor(parent.x / m_AspectRatio, 1);
        else
            sizeDelta.x = SizeDeltaFor(parent.y * m_AspectRatio, 0);
        rect->set_sizeDelta(sizeDelta);
        break;
    }
    default:
        break;
    }
}

void ContentSizeFitter::ctor()
{
    m_WidthFit = SizeFit::NoFit;
    m_HeightFit = SizeFit::NoFit;
    Super::ctor();
}

void ContentSizeFitter::set_widthFit(SizeFit value)
{
    if (m_WidthFit == value)
        return;
    m_WidthFit = value;
    SetDirty();
}

void ContentSizeFitter::set_heightFit(SizeFit value)
{
    if (m_HeightFit == value)
        return;
    m_HeightFit = value;
    SetDirty();
}

Ref<RectTransform> ContentSizeFitter::get_rectTransform()
{
    if (!Exists(m_Rect))
        m_Rect = GetComponentOf<RectTransform>();
    return m_Rect;
}

void ContentSizeFitter::OnEnable()
{
    Super::OnEnable();
    SetDirty();
}

void ContentSizeFitter::OnDisable()
{
    m_Tracker.Clear();
    // Marks directly and not through SetDirty, whose active check could drop the request while the
    // component is being disabled.
    LayoutRebuilder::MarkLayoutForRebuild(get_rectTransform());
    Super::OnDisable();
}

void ContentSizeFitter::OnRectTransformDimensionsChange() { SetDirty(); }

void ContentSizeFitter::SetDirty()
{
    if (!IsActiveComponent())
        return;
    LayoutRebuilder::MarkLayoutForRebuild(get_rectTransform());
}

void ContentSizeFitter::SetLayoutHorizontal()
{
    // Only the horizontal pass clears the tracker. Clearing in the vertical pass as well would
    // release the width that was just driven.
    m_Tracker.Clear();
    FitAlongAxis(0);
}

void ContentSizeFitter::SetLayoutVertical() { FitAlongAxis(1); }

void ContentSizeFitter::FitAlongAxis(int32_t axis)
{
    const SizeFit fit = axis == 0 ? m_WidthFit : m_HeightFit;
    // An axis set to NoFit is neither tracked nor written, so its size stays free for others to
    // set.
    if (fit != SizeFit::FitMinimum && fit != SizeFit::FitPreferred)
        return;
    Ref<RectTransform> rect = get_rectTransform();
    m_Tracker.Add(this, rect, axis == 0 ? DrivenTransformProperties::SizeDeltaX : DrivenTransformProperties::SizeDeltaY);
    // The size comes from the layout values of this same rect. The width is written in the earlier
    // pass, so content whose height follows from its width is measured at the new width.
    rect->SetSizeKeepingAnchors(axis, fit == SizeFit::FitMinimum ? LayoutQuery::GetMinSize(rect, axis) : LayoutQuery::GetPreferredSize(rect, axis));
}

MR_DESCRIBE(AspectRatioFitter, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("Layout/Aspect Ratio Fitter", 142);
    b.Implements<ILayoutSelfController>();
    MR_FIELD(m_RatioMode, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_AspectRatio, mr::kFieldPrivate).Attr<SerializeField>();
    // Only a cache that get_rectTransform can refill, hence kept out of serialization.
    MR_FIELD(m_Rect, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_Tracker, mr::kFieldPrivate);
    MR_CTOR();
    MR_METHOD(get_ratioMode);
    MR_METHOD(set_ratioMode);
    MR_METHOD(get_aspectRatio);
    MR_METHOD(set_aspectRatio);
    MR_METHOD(get_rectTransform);
    MR_VIRTUAL(OnEnable);
    MR_VIRTUAL(OnDisable);
    MR_VIRTUAL(OnRectTransformDimensionsChange);
    MR_VIRTUAL(SetLayoutHorizontal);
    MR_VIRTUAL(SetLayoutVertical);
    MR_METHOD(SetDirty);
    MR_METHOD(EnforceRatio, mr::kMethodPrivate);
}

MR_DESCRIBE(ContentSizeFitter, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("Layout/Content Size Fitter", 141);
    b.Implements<ILayoutSelfController>();
    MR_FIELD(m_WidthFit, mr::kFieldFamily).Attr<SerializeField>();
    MR_FIELD(m_HeightFit, mr::kFieldFamily).Attr<SerializeField>();
    MR_FIELD(m_Rect, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_Tracker, mr::kFieldPrivate);
    MR_CTOR();
    MR_METHOD(get_widthFit);
    MR_METHOD(set_widthFit);
    MR_METHOD(get_heightFit);
    MR_METHOD(set_heightFit);
    MR_METHOD(get_rectTransform);
    MR_VIRTUAL(OnEnable);
    MR_VIRTUAL(OnDisable);
    MR_VIRTUAL(OnRectTransformDimensionsChange);
    MR_VIRTUAL(SetLayoutHorizontal);
    MR_VIRTUAL(SetLayoutVertical);
    MR_METHOD(SetDirty);
    MR_METHOD(FitAlongAxis, mr::kMethodPrivate);
}
} // namespace OrvixEngine::UI

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::RatioMode, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    // The numbers must match the enum in the header.
    b.EnumValues({{"None", 0}, {"WidthDrivesHeight", 1}, {"HeightDrivesWidth", 2}, {"FitInsideParent", 3}, {"CoverParent", 4}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::SizeFit, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    b.EnumValues({{"NoFit", 0}, {"FitMinimum", 1}, {"FitPreferred", 2}});
}
