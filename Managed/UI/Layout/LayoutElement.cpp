/*
 * Holds layout sizes set by hand and asks for a layout rebuild when they, or the element's place
 * in the hierarchy, change. The setters store a value only if it differs and then call SetDirty,
 * which the component's event methods use as well. Nothing is computed here: the layout reads the
 * stored values through the interfaces.
 */
#include "Managed/UI/Layout/LayoutElement.h"

#include "Managed/Engine/Core/EngineAttributes.h"
#include "Managed/UI/Layout/LayoutRebuilder.h"

namespace OrvixEngine::UI
{
void LayoutElement::ctor()
{
    m_IgnoreLayout = false;
    // Zero would be a real size, so unset sizes start at -1.
    m_MinWidth = -1.0f;
    m_MinHeight = -1.0f;
    m_PreferredWidth = -1.0f;
    m_PreferredHeight = -1.0f;
    m_FlexibleWidth = -1.0f;
    m_FlexibleHeight = -1.0f;
    m_LayoutPriority = 1;
    Super::ctor();
}

void LayoutElement::SetDirty()
{
    if (!IsActiveComponent())
        return;
    LayoutRebuilder::MarkLayoutForRebuild(mr::As<RectTransform>(get_transform()));
}

void LayoutElement::OnEnable()
{
    Super::OnEnable();
    SetDirty();
}

// SetDirty applies its active check here too, so a rebuild is marked only if the component still
// counts as active at this point.
void LayoutElement::OnDisable()
{
    SetDirty();
    Super::OnDisable();
}

void LayoutElement::OnTransformParentChanged() { SetDirty(); }
// Runs while the element is still under its old parent, whereas OnTransformParentChanged runs
// under the new one.
void LayoutElement::OnBeforeTransformParentChanged() { SetDirty(); }
// Animation writes the fields directly and bypasses the comparing setters, so the change has to be
// reported here.
void LayoutElement::OnDidApplyAnimationProperties() { SetDirty(); }

MR_DESCRIBE(LayoutElement, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("Layout/Layout Element", 140);
    b.Implements<ILayoutElement>();
    // LayoutGroup looks for this interface on each active child to decide whether the child takes
    // part.
    b.Implements<ILayoutIgnorer>();
    MR_FIELD(m_IgnoreLayout, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_MinWidth, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_MinHeight, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_PreferredWidth, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_PreferredHeight, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_FlexibleWidth, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_FlexibleHeight, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_LayoutPriority, mr::kFieldPrivate).Attr<SerializeField>();
    MR_CTOR();
    MR_VIRTUAL(get_ignoreLayout);
    MR_VIRTUAL(set_ignoreLayout);
    MR_VIRTUAL(get_minWidth);
    MR_VIRTUAL(set_minWidth);
    MR_VIRTUAL(get_minHeight);
    MR_VIRTUAL(set_minHeight);
    MR_VIRTUAL(get_preferredWidth);
    MR_VIRTUAL(set_preferredWidth);
    MR_VIRTUAL(get_preferredHeight);
    MR_VIRTUAL(set_preferredHeight);
    MR_VIRTUAL(get_flexibleWidth);
    MR_VIRTUAL(set_flexibleWidth);
    MR_VIRTUAL(get_flexibleHeight);
    MR_VIRTUAL(set_flexibleHeight);
    MR_VIRTUAL(get_layoutPriority);
    MR_VIRTUAL(set_layoutPriority);
    MR_VIRTUAL(CalculateLayoutInputHorizontal);
    MR_VIRTUAL(CalculateLayoutInputVertical);
    MR_VIRTUAL(OnEnable);
    MR_VIRTUAL(OnDisable);
    MR_VIRTUAL(OnTransformParentChanged);
    MR_VIRTUAL(OnBeforeTransformParentChanged);
    MR_VIRTUAL(OnDidApplyAnimationProperties);
    MR_METHOD(SetDirty, mr::kMethodPrivate);
}
} // namespace OrvixEngine::UI
