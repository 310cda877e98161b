#pragma once
// The sizes layout groups and fitters read of a rect: every layout element on it is asked, the one of the
// highest priority wins and, at equal priority, the larger value; a negative value expresses no size.
#include "Managed/Engine/Core/RectTransform.h"
#include "Managed/UI/Layout/LayoutInterfaces.h"

namespace OrvixEngine::UI
{
class LayoutQuery : public System::Object
{
    MR_CLASS(LayoutQuery, System::Object)
    typedef float (*PropertyReader)(Ref<ILayoutElement> element);
    typedef System::Collections::Generic::List<Component> ComponentList;
    typedef System::Collections::Generic::Dictionary<RectTransform, ComponentList> ElementLists;

    // While one lives, each rect's layout elements are searched for once and then read from the cache: a
    // rebuild asks every rect for six sizes. Components added or removed inside the scope go unseen.
    class ElementCacheScope
    {
    public:
        ElementCacheScope();
        ~ElementCacheScope();
        ElementCacheScope(const ElementCacheScope&) = delete;
        ElementCacheScope& operator=(const ElementCacheScope&) = delete;
    };
    static inline Ref<ElementLists> s_ElementLists;
    static inline Ref<System::Collections::Generic::List<ComponentList>> s_TakenLists;
    static inline int32_t s_CacheDepth;
    // A group asks each child for its sizes one after another: the last rect's list is kept at hand.
    static inline Ref<RectTransform> s_LastRect;
    static inline Ref<ComponentList> s_LastElements;
    // The controller passes walk the same tree in the same order: the lists found on the first walk are
    // replayed by visit slot on the next, each slot checked against its rect.
    static inline Ref<System::Collections::Generic::List<RectTransform>> s_ControllerRects;
    static inline Ref<System::Collections::Generic::List<ComponentList>> s_ControllerLists;
    static inline int32_t s_ControllerSlot;
    // The rect's layout element components, every one (enabled or not); the caller must not change the list.
    static Ref<ComponentList> LayoutElementsOf(Ref<RectTransform> rect);
    // Appends the rect's layout controller components, every one (enabled or not).
    static void ControllersOf(Ref<RectTransform> rect, Ref<ComponentList> into);
    // The next controller walk starts again at the first slot.
    static void RestartControllerWalk() { s_ControllerSlot = 0; }

    static float GetMinSize(Ref<RectTransform> rect, int32_t axis) { return axis == 0 ? GetMinWidth(rect) : GetMinHeight(rect); }
    static float GetPreferredSize(Ref<RectTransform> rect, int32_t axis) { return axis == 0 ? GetPreferredWidth(rect) : GetPreferredHeight(rect); }
    static float GetFlexibleSize(Ref<RectTransform> rect, int32_t axis) { return axis == 0 ? GetFlexibleWidth(rect) : GetFlexibleHeight(rect); }
    static float GetMinWidth(Ref<RectTransform> rect);
    static float GetMinHeight(Ref<RectTransform> rect);
    // Never less than the minimum.
    static float GetPreferredWidth(Ref<RectTransform> rect);
    static float GetPreferredHeight(Ref<RectTransform> rect);
    static float GetFlexibleWidth(Ref<RectTransform> rect);
    static float GetFlexibleHeight(Ref<RectTransform> rect);
    // A missing rect gives 0, not the default; without a qualifying element the default comes back and
    // the source is none.
    static float GetLayoutProperty(Ref<RectTransform> rect, PropertyReader property, float defaultValue);
    static float GetLayoutProperty(Ref<RectTransform> rect, PropertyReader property, float defaultValue, Ref<ILayoutElement>& source);
    // The minimum, preferred and flexible size along the axis in one walk over the rect's elements, each
    // as its own query gives it.
    static void GetSizes(Ref<RectTransform> rect, int32_t axis, float& min, float& preferred, float& flexible);
};
} // namespace OrvixEngine::UI
