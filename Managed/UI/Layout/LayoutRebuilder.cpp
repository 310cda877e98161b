/*
 * Queues and runs layout rebuilds. A change on a rect climbs to the topmost group of its unbroken
 * chain, and a pooled request for that root goes to the registry, which later runs it and reports
 * when it is done. The run walks the tree four times, calculating sizes from the children up and
 * applying them from the root down, first for widths and then for heights. The immediate route
 * runs the same passes at once without the registry. Requests return to the shared pool on each
 * route.
 */
#include "Managed/UI/Layout/LayoutRebuilder.h"

#include "Managed/UI/Layout/LayoutQuery.h"

namespace OrvixEngine::UI
{
namespace
{
// Clearing drops the root, so a request resting in the pool does not hold on to a rect.
void ReleaseRebuilder(Ref<LayoutRebuilder> rebuilder) { rebuilder->Clear(); }

UIObjectPool<LayoutRebuilder>& RebuilderPool()
{
    // Built on first use and shared by every route that takes or releases a request.
    static UIObjectPool<LayoutRebuilder> pool(nullptr, &ReleaseRebuilder);
    return pool;
}

// These four adapters share one signature, so a single walk of each kind can serve both axes. The
// walks pass in only components that were found by the matching interface.
void CalculateHorizontal(Ref<Component> e) { mr::Cast<ILayoutElement>(e)->CalculateLayoutInputHorizontal(); }
void CalculateVertical(Ref<Component> e) { mr::Cast<ILayoutElement>(e)->CalculateLayoutInputVertical(); }
void SetHorizontal(Ref<Component> e) { mr::Cast<ILayoutController>(e)->SetLayoutHorizontal(); }
void SetVertical(Ref<Component> e) { mr::Cast<ILayoutController>(e)->SetLayoutVertical(); }

// A component that is not a behaviour counts as not enabled here, while the stripping below keeps
// such components.
bool IsEnabledBehaviour(const Ref<Component>& component)
{
    Ref<Behaviour> behaviour = mr::As<Behaviour>(component);
    return behaviour && behaviour->get_isActiveAndEnabled();
}
} // namespace

void LayoutRebuilder::cctor()
{
    // When driven values have to be applied again, the rect goes through the normal marking route
    // and its layout is queued.
    RectTransform::add_reapplyRequested(RectTransform::ReapplyDrivenProperties::Create([](Ref<RectTransform> driven) { ReapplyDrivenProperties(driven); }));
}

void LayoutRebuilder::Initialize(Ref<RectTransform> controller)
{
    m_Target = controller;
    // The hash is taken once, so the request's identity in comparisons does not depend on asking
    // the rect again later. A null root gets 0.
    m_CachedHash = controller ? controller->GetHashCode() : 0;
}

void LayoutRebuilder::Clear()
{
    m_Target = nullptr;
    m_CachedHash = 0;
}

void LayoutRebuilder::PerformRebuild(RebuildPhase phase)
{
    if (phase != RebuildPhase::Layout)
        return;
    // One scope spans all four passes, so the vertical ones reuse the component lists found by the
    // horizontal ones.
    LayoutQuery::ElementCacheScope cache;
    // Widths are calculated and applied before heights, because a height can depend on the final
    // width, as with wrapped text. On each axis the calculation comes first, since placement reads
    // its totals.
    PerformLayoutCalculation(m_Target, &CalculateHorizontal);
    // Each control walk has to begin at slot 0; otherwise the second would start behind the
    // recorded lists and could not replay them.
    LayoutQuery::RestartControllerWalk();
    PerformLayoutControl(m_Target, &SetHorizontal);
    PerformLayoutCalculation(m_Target, &CalculateVertical);
    LayoutQuery::RestartControllerWalk();
    PerformLayoutControl(m_Target, &SetVertical);
}

// After this call the pool may hand the same object out for another root, so the caller must not
// go on using it.
void LayoutRebuilder::NotifyLayoutDone() { RebuilderPool().Release(this); }

Ref<String> LayoutRebuilder::ToString()
{
    return String::Concat(mr::Lit<"(Layout Rebuilder for) ">(), m_Target ? m_Target->ToString() : mr::Lit<"null">());
}

void LayoutRebuilder::ForceRebuildLayoutImmediate(Ref<RectTransform> layoutRoot)
{
    MR_STATICS();
    // This request never enters the registry, so no done notice arrives and it is released by hand
    // below.
    Ref<LayoutRebuilder> rebuilder = RebuilderPool().Take();
    rebuilder->Initialize(layoutRoot);
    rebuilder->PerformRebuild(RebuildPhase::Layout);
    RebuilderPool().Release(rebuilder);
}

void LayoutRebuilder::StripDisabledBehaviours(Ref<ComponentList> components)
{
    // Going backwards keeps the indices still to be visited valid: removing entry 1 of 3 shifts
    // only entry 2, which was already checked.
    for (int32_t i = components->get_Count() - 1; i >= 0; --i)
    {
        Ref<Component> c = components->get_Item(i);
        if (mr::Is<Behaviour>(c) && !IsEnabledBehaviour(c))
            components->RemoveAt(i);
    }
}

void LayoutRebuilder::PerformLayoutCalculation(Ref<RectTransform> rect, ElementAction action)
{
    if (!Exists(rect))
        return;
    // Within a scope the element list belongs to the cache, which releases it at the end. Under a
    // running rebuild this merely raises the depth.
    LayoutQuery::ElementCacheScope cache;
    PooledList<Component> elements;
    // Works on a copy, because stripping removes entries and the cached list must stay complete
    // for the size queries.
    elements->AddRange(LayoutQuery::LayoutElementsOf(rect));
    StripDisabledBehaviours(elements.Get());
    // A rect without active elements ends the walk for its subtree, unless it carries a layout
    // group. The group may be disabled: its children are still calculated, though nothing is done
    // for the rect itself.
    if (elements->get_Count() == 0)
    {
        PooledList<Component> groups;
        GetOwnComponents<ILayoutGroup>(rect, groups.Get());
        if (groups->get_Count() == 0)
            return;
    }
    // Children come first because a group adds up their sizes. A child that is not a rect
    // transform becomes null and is dropped by the check at the top.
    for (int32_t i = 0; i < rect->get_childCount(); ++i)
        PerformLayoutCalculation(mr::As<RectTransform>(rect->GetChild(i)), action);
    for (int32_t i = 0; i < elements->get_Count(); ++i)
        action(elements->get_Item(i));
}

void LayoutRebuilder::PerformLayoutControl(Ref<RectTransform> rect, ElementAction action)
{
    if (!Exists(rect))
        return;
    PooledList<Component> controllers;
    LayoutQuery::ControllersOf(rect, controllers.Get());
    StripDisabledBehaviours(controllers.Get());
    // Without an active controller the walk stops here, so controllers deeper down are not reached
    // from this root.
    if (controllers->get_Count() == 0)
        return;
    // A rect sizes itself before it places its children.
    for (int32_t i = 0; i < controllers->get_Count(); ++i)
        if (mr::Is<ILayoutSelfController>(controllers->get_Item(i)))
            action(controllers->get_Item(i));
    for (int32_t i = 0; i < controllers->get_Count(); ++i)
        if (!mr::Is<ILayoutSelfController>(controllers->get_Item(i)))
            action(controllers->get_Item(i));
    // Children follow last, since their own controllers work with the rects this level has just
    // set.
    for (int32_t i = 0; i < rect->get_childCount(); ++i)
        PerformLayoutControl(mr::As<RectTransform>(rect->GetChild(i)), action);
}

bool LayoutRebuilder::ValidController(Ref<RectTransform> layoutRoot, Ref<ComponentList> comps)
{
    if (!Exists(layoutRoot) || !Exists(layoutRoot->get_gameObject()))
        return false;
    GetOwnComponents<ILayoutController>(layoutRoot, comps);
    for (int32_t i = 0; i < comps->get_Count(); ++i)
        if (IsEnabledBehaviour(comps->get_Item(i)))
            return true;
    return false;
}

bool LayoutRebuilder::HasActiveLayoutGroup(Ref<RectTransform> rect, Ref<ComponentList> scratch)
{
    GetOwnComponents<ILayoutGroup>(rect, scratch);
    for (int32_t i = 0; i < scratch->get_Count(); ++i)
        if (IsEnabledBehaviour(scratch->get_Item(i)))
            return true;
    return false;
}

void LayoutRebuilder::MarkLayoutForRebuild(Ref<RectTransform> rect)
{
    // The first request of any kind subscribes the class to driven-value reapplies.
    MR_STATICS();
    if (!Exists(rect) || !Exists(rect->get_gameObject()))
        return;
    PooledList<Component> scratch;
    Ref<RectTransform> root = rect;
    bool climbing = true;
    // The climb ends at the first parent without an active group. For a rect inside group C,
    // inside group B, inside a plain rect A, the root is B, even if a group sits above A.
    for (Ref<RectTransform> parent = mr::As<RectTransform>(rect->get_parent()); climbing && parent && Exists(parent->get_gameObject());
         parent = mr::As<RectTransform>(parent->get_parent()))
    {
        climbing = HasActiveLayoutGroup(parent, scratch.Get());
        if (climbing)
            root = parent;
    }
    // If the climb found no group, the rect must carry an active controller itself, or there is
    // nothing to rebuild. A root reached by climbing has already shown its group.
    if (root == rect && !ValidController(rect, scratch.Get()))
        return;
    MarkLayoutRootForRebuild(root);
}

void LayoutRebuilder::MarkLayoutRootForRebuild(Ref<RectTransform> controller)
{
    MR_STATICS();
    if (!Exists(controller))
        return;
    Ref<LayoutRebuilder> rebuilder = RebuilderPool().Take();
    rebuilder->Initialize(controller);
    // An accepted request stays with the registry until its done notice returns it to the pool; a
    // refused one, such as a second request for the same root, goes back at once.
    if (!CanvasRebuildRegistry::TryRegisterForLayoutRebuild(rebuilder))
        RebuilderPool().Release(rebuilder);
}

MR_DESCRIBE(ILayoutElement, kUIImage, kUINamespace)
{
    const uint16_t abstract = mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract;
    MR_METHOD(CalculateLayoutInputHorizontal, abstract);
    MR_METHOD(CalculateLayoutInputVertical, abstract);
    MR_METHOD(get_minWidth, abstract);
    MR_METHOD(get_preferredWidth, abstract);
    MR_METHOD(get_flexibleWidth, abstract);
    MR_METHOD(get_minHeight, abstract);
    MR_METHOD(get_preferredHeight, abstract);
    MR_METHOD(get_flexibleHeight, abstract);
    MR_METHOD(get_layoutPriority, abstract);
}
MR_DESCRIBE(ILayoutController, kUIImage, kUINamespace)
{
    MR_METHOD(SetLayoutHorizontal, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
    MR_METHOD(SetLayoutVertical, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
}
// This interface and the next add no methods; the walks use them to tell groups and self-sizing
// controllers apart by type.
MR_DESCRIBE(ILayoutGroup, kUIImage, kUINamespace) {}
MR_DESCRIBE(ILayoutSelfController, kUIImage, kUINamespace) {}
MR_DESCRIBE(ILayoutIgnorer, kUIImage, kUINamespace)
{
    MR_METHOD(get_ignoreLayout, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
}
MR_DESCRIBE(LayoutRebuilder, kUIImage, kUINamespace)
{
    b.Implements<ICanvasRebuildable>();
    MR_FIELD(m_Target, mr::kFieldPrivate);
    MR_FIELD(m_CachedHash, mr::kFieldPrivate);
    MR_CCTOR();
    MR_CTOR();
    MR_METHOD(Initialize, mr::kMethodPrivate);
    MR_METHOD(Clear, mr::kMethodPrivate);
    MR_VIRTUAL(get_transform);
    MR_VIRTUAL(HasBeenDestroyed);
    MR_VIRTUAL(PerformRebuild);
    MR_VIRTUAL(NotifyLayoutDone);
    MR_VIRTUAL(NotifyGraphicDone);
    MR_VIRTUAL(GetHashCode);
    MR_VIRTUAL(Equals);
    MR_VIRTUAL(ToString);
    MR_METHOD(ForceRebuildLayoutImmediate);
    MR_METHOD(MarkLayoutForRebuild);
    MR_METHOD(MarkLayoutRootForRebuild);
    MR_METHOD(ValidController, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(ReapplyDrivenProperties, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(StripDisabledBehaviours, mr::kMethodPrivate | mr::kMethodStatic);
}
} // namespace OrvixEngine::UI
