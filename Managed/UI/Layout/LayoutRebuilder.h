#pragma once
// A request to rebuild the layout under one root, queued in the rebuild registry's layout stage; the
// registry keeps at most one per root (requests compare by the root's hash). Its rebuild runs four passes:
// horizontal sizes bottom-up, horizontal placement top-down, then the same vertically.
#include "Managed/UI/Graphics/CanvasRebuildRegistry.h"
#include "Managed/UI/Graphics/ComponentQueries.h"
#include "Managed/UI/Layout/LayoutInterfaces.h"

namespace OrvixEngine::UI
{
class LayoutRebuilder : public System::Object, public ICanvasRebuildable
{
    MR_CLASS(LayoutRebuilder, System::Object)
    typedef void (*ElementAction)(Ref<Component>);

    Ref<RectTransform> m_Target;
    int32_t m_CachedHash;

    static void cctor();

    void Initialize(Ref<RectTransform> controller);
    void Clear();
    Ref<Transform> get_transform() override { return m_Target; }
    bool HasBeenDestroyed() override { return !Exists(m_Target); }
    void PerformRebuild(RebuildPhase phase) override;
    // Leaving the layout queue gives the request back to its pool.
    void NotifyLayoutDone() override;
    void NotifyGraphicDone() override {}
    int32_t GetHashCode() override { return m_CachedHash; }
    bool Equals(Ref<System::Object> obj) override { return obj && obj->GetHashCode() == GetHashCode(); }
    Ref<String> ToString() override;

    static void ForceRebuildLayoutImmediate(Ref<RectTransform> layoutRoot);
    // The entry of every component whose layout-relevant values changed: from the rect up through an
    // unbroken chain of parents that carry an enabled layout group, to the highest one, which is queued.
    static void MarkLayoutForRebuild(Ref<RectTransform> rect);
    static void MarkLayoutRootForRebuild(Ref<RectTransform> controller);
    // True when the rect carries a layout controller that is an active and enabled behaviour; the list is
    // the caller's scratch.
    static bool ValidController(Ref<RectTransform> layoutRoot, Ref<ComponentList> comps);
    static void ReapplyDrivenProperties(Ref<RectTransform> driven) { MarkLayoutForRebuild(driven); }
    static void StripDisabledBehaviours(Ref<ComponentList> components);
    static void PerformLayoutCalculation(Ref<RectTransform> rect, ElementAction action);
    static void PerformLayoutControl(Ref<RectTransform> rect, ElementAction action);

private:
    static bool HasActiveLayoutGroup(Ref<RectTransform> rect, Ref<ComponentList> scratch);
};
} // namespace OrvixEngine::UI
