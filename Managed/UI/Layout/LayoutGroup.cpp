/*
 * Gathers the children that take part in a layout and turns changes to the group into rebuild
 * requests. Derived groups call the horizontal input here first, then measure and place the
 * children it collected. Setters and event methods lead to SetDirty, which marks the rect for
 * rebuild at once or, during a running layout rebuild, by way of a coroutine. Disabling the group
 * marks the rebuild directly.
 */
#include "Managed/UI/Layout/LayoutGroup.h"

#include "Host/ManagedRuntime/Enumerator.h"
#include "Managed/Engine/Core/EngineAttributes.h"
#include "Managed/UI/Graphics/CanvasRebuildRegistry.h"
#include "Managed/UI/Graphics/ComponentQueries.h"
#include "Managed/UI/Graphics/FormerNames.h"
#include "Managed/UI/Layout/LayoutRebuilder.h"

namespace OrvixEngine::UI
{
void LayoutGroup::ctor()
{
    m_Padding = mr::New<RectOffset>();
    m_ChildAlignment = TextAnchor::UpperLeft;
    m_TotalMinSize = Vector2{0.0f, 0.0f};
    m_TotalPreferredSize = Vector2{0.0f, 0.0f};
    m_TotalFlexibleSize = Vector2{0.0f, 0.0f};
    m_RectChildren = mr::New<RectList>();
    Super::ctor();
}

void LayoutGroup::set_padding(Ref<RectOffset> value)
{
    // Covers a null on either side. Padding is compared with Equals, so handing back the object
    // already held marks no rebuild.
    if ((!m_Padding && !value) || (m_Padding && m_Padding->Equals(value)))
        return;
    m_Padding = value;
    SetDirty();
}

Ref<RectTransform> LayoutGroup::get_rectTransform()
{
    if (!Exists(m_Rect))
        m_Rect = mr::As<RectTransform>(get_transform());
    return m_Rect;
}

void LayoutGroup::CalculateLayoutInputHorizontal()
{
    // The list is refilled on each horizontal input and keeps the order of the children in the
    // hierarchy, which decides the order of placing.
    m_RectChildren->Clear();
    PooledList<Component> ignorers;
    Ref<RectTransform> rect = get_rectTransform();
    // The count is read again on every step: an ignorer may move children while it is asked.
    for (int32_t i = 0; i < rect->get_childCount(); ++i)
    {
        Ref<RectTransform> child = mr::As<RectTransform>(rect->GetChild(i));
        // Skips children without a RectTransform and those not active in the hierarchy.
        if (!child || !child->get_gameObject()->get_activeInHierarchy())
            continue;
        ignorers->Clear();
        GetOwnComponents<ILayoutIgnorer>(child, ignorers.Get());
        // A child takes part if it has no ignorer or if at least one of them does not ask to be
        // ignored. With two ignorers answering true and false, the child stays in.
        bool takesPart = ignorers->get_Count() == 0;
        for (int32_t j = 0; j < ignorers->get_Count() && !takesPart; ++j)
            takesPart = !mr::Cast<ILayoutIgnorer>(ignorers->get_Item(j))->get_ignoreLayout();
        if (takesPart)
            m_RectChildren->Add(child);
    }
    // Releases the properties driven in the last layout, also on children that have since dropped
    // out. The placing passes add the current ones again.
    m_Tracker.Clear();
}

// Looks one level up only: a layout group further up the hierarchy does not count.
bool LayoutGroup::get_isRootLayoutGroup()
{
    Ref<Transform> parent = get_transform()->get_parent();
    if (!Exists(parent))
        return true;
    return !Exists(parent->GetComponent(TypeObjectOf<ILayoutGroup>()));
}

void LayoutGroup::OnEnable()
{
    Super::OnEnable();
    SetDirty();
}

void LayoutGroup::OnDisable()
{
    // Gives the children's driven properties back before the group goes.
    m_Tracker.Clear();
    // Made although the group is no longer active, so that its children are laid out without it.
    LayoutRebuilder::MarkLayoutForRebuild(get_rectTransform());
    Super::OnDisable();
}

void LayoutGroup::OnDidApplyAnimationProperties() { SetDirty(); }

void LayoutGroup::OnRectTransformDimensionsChange()
{
    Super::OnRectTransformDimensionsChange();
    // A nested group's size is set by its parent's layout, which rebuilds it anyway.
    if (get_isRootLayoutGroup())
        SetDirty();
}

// Children that were added, removed or reordered make the collected list stale, and the rebuild
// collects it anew.
void LayoutGroup::OnTransformChildrenChanged() { SetDirty(); }

void LayoutGroup::SetDirty()
{
    if (!IsActiveComponent())
        return;
    // While layouts are being rebuilt the request is put off through a coroutine, so that it does
    // not come in the middle of the running pass.
    if (CanvasRebuildRegistry::IsRebuildingLayout())
        StartCoroutine(DelayedSetDirty(get_rectTransform()));
    else
        LayoutRebuilder::MarkLayoutForRebuild(get_rectTransform());
}

MR_ITERATOR Ref<System::Collections::IEnumerator> LayoutGroup::DelayedSetDirty(Ref<RectTransform> rectTransform)
{
    // Yielding null lets the coroutine go on in the next frame. The mark then follows without
    // another active check.
    co_yield nullptr;
    LayoutRebuilder::MarkLayoutForRebuild(rectTransform);
}

MR_DESCRIBE(LayoutGroup, kUIImage, kUINamespace)
{
    // Abstract, so only derived groups such as the grid can be put on an object.
    b.Attributes(mr::kTypeAttrAbstract);
    b.Implements<ILayoutElement>();
    b.Implements<ILayoutGroup>();
    MR_FIELD(m_Padding, mr::kFieldFamily).Attr<SerializeField>();
    MR_FIELD(m_ChildAlignment, mr::kFieldFamily).Attr<SerializeField>().MR_FORMERLY("m_Alignment");
    MR_FIELD(m_Rect, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_Tracker, mr::kFieldFamily);
    MR_FIELD(m_TotalMinSize, mr::kFieldPrivate);
    MR_FIELD(m_TotalPreferredSize, mr::kFieldPrivate);
    MR_FIELD(m_TotalFlexibleSize, mr::kFieldPrivate);
    // Derived data that the next horizontal input rebuilds, so it is not serialized.
    MR_FIELD(m_RectChildren, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_METHOD(get_padding);
    MR_METHOD(set_padding);
    MR_METHOD(get_childAlignment);
    MR_METHOD(set_childAlignment);
    MR_METHOD(get_rectTransform);
    MR_METHOD(get_rectChildren);
    MR_VIRTUAL(CalculateLayoutInputHorizontal);
    MR_VIRTUAL(get_minWidth);
    MR_VIRTUAL(get_preferredWidth);
    MR_VIRTUAL(get_flexibleWidth);
    MR_VIRTUAL(get_minHeight);
    MR_VIRTUAL(get_preferredHeight);
    MR_VIRTUAL(get_flexibleHeight);
    MR_VIRTUAL(get_layoutPriority);
    MR_METHOD(get_isRootLayoutGroup);
    MR_VIRTUAL(OnEnable);
    MR_VIRTUAL(OnDisable);
    MR_VIRTUAL(OnDidApplyAnimationProperties);
    MR_VIRTUAL(OnRectTransformDimensionsChange);
    MR_VIRTUAL(OnTransformChildrenChanged);
    MR_METHOD(SetDirty, mr::kMethodPrivate);
    MR_METHOD(DelayedSetDirty);
    // The placement helpers, for groups that scripts derive.
    MR_METHOD(GetTotalMinSize);
    MR_METHOD(GetTotalPreferredSize);
    MR_METHOD(GetTotalFlexibleSize);
    MR_METHOD(SetLayoutInputForAxis);
    MR_METHOD(GetAlignmentOnAxis);
    MR_METHOD(GetStartOffset);
    // The casts choose between the two overloads, with and without a size, which share one name in
    // the description.
    b.template Method<static_cast<void (LayoutGroup::*)(Ref<RectTransform>, int32_t, float, float)>(&LayoutGroup::SetChildAlongAxis)>("SetChildAlongAxis",
                                                                                                                                     mr::kMethodPublic);
    b.template Method<static_cast<void (LayoutGroup::*)(Ref<RectTransform>, int32_t, float)>(&LayoutGroup::SetChildAlongAxis)>("SetChildAlongAxis",
                                                                                                                              mr::kMethodPublic);
}
} // namespace OrvixEngine::UI
