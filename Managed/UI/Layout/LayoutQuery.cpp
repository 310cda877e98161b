/*
 * Answers what size a rect asks for by walking its layout elements and letting priority, then
 * value, decide. The single queries run that walk once per property, while the combined query
 * settles three sizes in one walk. Both fetch the elements through a cache that works while at
 * least one scope object lives. The same scope also holds the controller lists that the rebuild
 * passes replay. All cache state is static and shared, so scopes must nest, and the outermost one
 * hands the lists back to their pool.
 */
#include "Managed/UI/Layout/LayoutQuery.h"

#include <limits>

#include "Managed/UI/Graphics/ComponentQueries.h"

namespace OrvixEngine::UI
{
namespace
{
float MinWidth(Ref<ILayoutElement> e) { return e->get_minWidth(); }
float MinHeight(Ref<ILayoutElement> e) { return e->get_minHeight(); }
float PreferredWidth(Ref<ILayoutElement> e) { return e->get_preferredWidth(); }
float PreferredHeight(Ref<ILayoutElement> e) { return e->get_preferredHeight(); }
float FlexibleWidth(Ref<ILayoutElement> e) { return e->get_flexibleWidth(); }
float FlexibleHeight(Ref<ILayoutElement> e) { return e->get_flexibleHeight(); }
} // namespace

float LayoutQuery::GetMinWidth(Ref<RectTransform> rect) { return GetLayoutProperty(rect, &MinWidth, 0.0f); }
float LayoutQuery::GetMinHeight(Ref<RectTransform> rect) { return GetLayoutProperty(rect, &MinHeight, 0.0f); }
float LayoutQuery::GetPreferredWidth(Ref<RectTransform> rect)
{
    // The two queries pick their winners independently, so the preferred size may come from
    // another element than the minimum. A minimum of 80 with a preferred size of 50 gives 80.
    return Mathf::Max(GetLayoutProperty(rect, &MinWidth, 0.0f), GetLayoutProperty(rect, &PreferredWidth, 0.0f));
}
float LayoutQuery::GetPreferredHeight(Ref<RectTransform> rect)
{
    return Mathf::Max(GetLayoutProperty(rect, &MinHeight, 0.0f), GetLayoutProperty(rect, &PreferredHeight, 0.0f));
}
float LayoutQuery::GetFlexibleWidth(Ref<RectTransform> rect) { return GetLayoutProperty(rect, &FlexibleWidth, 0.0f); }
float LayoutQuery::GetFlexibleHeight(Ref<RectTransform> rect) { return GetLayoutProperty(rect, &FlexibleHeight, 0.0f); }

LayoutQuery::ElementCacheScope::ElementCacheScope()
{
    // Scopes nest by counting: an inner one finds the depth above zero and leaves the running
    // cache and the controller slot alone.
    if (s_CacheDepth++ > 0)
        return;
    // The containers are created by the first scope and kept; closing a scope empties them but
    // does not drop them.
    if (!s_ElementLists)
    {
        s_ElementLists = mr::New<ElementLists>();
        s_TakenLists = mr::New<System::Collections::Generic::List<ComponentList>>();
        s_ControllerRects = mr::New<System::Collections::Generic::List<RectTransform>>();
        s_ControllerLists = mr::New<System::Collections::Generic::List<ComponentList>>();
    }
    s_ControllerSlot = 0;
}

LayoutQuery::ElementCacheScope::~ElementCacheScope()
{
    // An inner scope only lowers the depth, so lists handed out earlier stay valid until the
    // outermost scope ends.
    if (--s_CacheDepth > 0)
        return;
    // The cache lets go of its lists before they return to the pool, so no entry is left pointing
    // at a list that another user may take.
    s_ElementLists->Clear();
    s_LastRect = nullptr;
    s_LastElements = nullptr;
    s_ControllerRects->Clear();
    s_ControllerLists->Clear();
    s_ControllerSlot = 0;
    // Element lists and controller lists were both noted here once when taken, so this one loop
    // returns each of them exactly once.
    for (int32_t i = 0; i < s_TakenLists->get_Count(); ++i)
        UIListPool<Component>::Release(s_TakenLists->get_Item(i));
    s_TakenLists->Clear();
}

Ref<LayoutQuery::ComponentList> LayoutQuery::LayoutElementsOf(Ref<RectTransform> rect)
{
    Ref<ComponentList> list;
    if (s_CacheDepth > 0)
    {
        // Rects are compared by identity. The second test covers the state after a reset, when a
        // null rect would match the empty entry.
        if (s_LastRect.Get() == rect.Get() && s_LastElements)
            return s_LastElements;
        if (!s_ElementLists->TryGetValue(rect, list))
        {
            list = UIListPool<Component>::Take();
            GetOwnComponents<ILayoutElement>(rect, list);
            // An empty result is stored too, so a rect without layout elements is not searched
            // again within the scope.
            s_ElementLists->Add(rect, list);
            s_TakenLists->Add(list);
        }
        s_LastRect = rect;
        s_LastElements = list;
        return list;
    }
    // Without a scope nobody else holds this list, so the caller has to release it to the pool;
    // inside a scope the caller must not.
    list = UIListPool<Component>::Take();
    GetOwnComponents<ILayoutElement>(rect, list);
    return list;
}

void LayoutQuery::ControllersOf(Ref<RectTransform> rect, Ref<ComponentList> into)
{
    if (s_CacheDepth == 0)
    {
        GetOwnComponents<ILayoutController>(rect, into);
        return;
    }
    const int32_t slot = s_ControllerSlot;
    // A slot below the count was recorded by an earlier walk. If A, B and C were recorded and C
    // turns up while the slot is 1, C is searched for afresh and the slot stays at 1 until B
    // comes.
    if (slot < s_ControllerRects->get_Count())
    {
        if (s_ControllerRects->get_Item(slot).Get() == rect.Get())
        {
            ++s_ControllerSlot;
            into->AddRange(s_ControllerLists->get_Item(slot));
            return;
        }
        // The walk left the recorded order: search, and leave the slots to the walks that still match.
        GetOwnComponents<ILayoutController>(rect, into);
        return;
    }
    // The slot is past the end, so this visit extends the recording. Rect and list are added
    // together because both containers are read with the same slot index.
    Ref<ComponentList> list = UIListPool<Component>::Take();
    GetOwnComponents<ILayoutController>(rect, list);
    s_TakenLists->Add(list);
    s_ControllerRects->Add(rect);
    s_ControllerLists->Add(list);
    ++s_ControllerSlot;
    into->AddRange(list);
}

float LayoutQuery::GetLayoutProperty(Ref<RectTransform> rect, PropertyReader property, float defaultValue)
{
    Ref<ILayoutElement> source;
    return GetLayoutProperty(rect, property, defaultValue, source);
}

float LayoutQuery::GetLayoutProperty(Ref<RectTransform> rect, PropertyReader property, float defaultValue, Ref<ILayoutElement>& source)
{
    source = nullptr;
    if (!Exists(rect))
        return 0.0f;
    float result = defaultValue;
    // Starting at the lowest integer lets an element of any higher priority replace the default,
    // even with a smaller value.
    int32_t bestPriority = std::numeric_limits<int32_t>::min();
    Ref<ComponentList> components = LayoutElementsOf(rect);
    // Outside a cache scope the list is this call's own.
    struct ReleaseUncached
    {
        // The destructor runs on every way out of the function, and it looks at the depth so that
        // a cached list stays with the cache.
        const Ref<ComponentList>& list;
        ~ReleaseUncached()
        {
            if (s_CacheDepth == 0)
                UIListPool<Component>::Release(list);
        }
    } release{components};
    const int32_t count = components->get_Count();
    for (int32_t i = 0; i < count; ++i)
    {
        Ref<Component> component = components->get_Item(i);
        // Components that are not behaviours have no enabled state and take part.
        Ref<Behaviour> behaviour = mr::As<Behaviour>(component);
        if (behaviour && !behaviour->get_isActiveAndEnabled())
            continue;
        Ref<ILayoutElement> element = mr::Cast<ILayoutElement>(component);
        const int32_t priority = element->get_layoutPriority();
        if (priority < bestPriority)
            continue;
        const float value = property(element);
        // A negative value is skipped before the priority is raised, so lower priorities can still
        // win. Priority 2 with -1, then priority 1 with 30 and priority 1 with 40, gives 40.
        if (value < 0.0f)
            continue;
        if (priority > bestPriority)
        {
            result = value;
            bestPriority = priority;
            source = element;
        }
        else if (value > result)
        {
            result = value;
            source = element;
        }
    }
    return result;
}

void LayoutQuery::GetSizes(Ref<RectTransform> rect, int32_t axis, float& min, float& preferred, float& flexible)
{
    min = preferred = flexible = 0.0f;
    if (!Exists(rect))
        return;
    // One track a size: the highest priority wins, at equal priority the larger value; negative is none.
    struct Track
    {
        float result = 0.0f;
        int32_t best = std::numeric_limits<int32_t>::min();
        // Applies the rules of the single query with a default of 0. Each track keeps its own best
        // priority: if A has priority 1, minimum 20 and preferred -1, and B has priority 0,
        // minimum 50 and preferred 60, the results are 20 and 60.
        void Offer(int32_t priority, const Ref<ILayoutElement>& element, PropertyReader property)
        {
            if (priority < best)
                return;
            const float value = property(element);
            if (value < 0.0f)
                return;
            if (priority > best)
            {
                result = value;
                best = priority;
            }
            else if (value > result)
                result = value;
        }
    } minTrack, preferredTrack, flexibleTrack;
    const PropertyReader minReader = axis == 0 ? &MinWidth : &MinHeight;
    const PropertyReader preferredReader = axis == 0 ? &PreferredWidth : &PreferredHeight;
    const PropertyReader flexibleReader = axis == 0 ? &FlexibleWidth : &FlexibleHeight;
    Ref<ComponentList> components = LayoutElementsOf(rect);
    struct ReleaseUncached
    {
        const Ref<ComponentList>& list;
        ~ReleaseUncached()
        {
            if (s_CacheDepth == 0)
                UIListPool<Component>::Release(list);
        }
    } release{components};
    const int32_t count = components->get_Count();
    for (int32_t i = 0; i < count; ++i)
    {
        Ref<Component> component = components->get_Item(i);
        Ref<Behaviour> behaviour = mr::As<Behaviour>(component);
        if (behaviour && !behaviour->get_isActiveAndEnabled())
            continue;
        Ref<ILayoutElement> element = mr::Cast<ILayoutElement>(component);
        const int32_t priority = element->get_layoutPriority();
        minTrack.Offer(priority, element, minReader);
        preferredTrack.Offer(priority, element, preferredReader);
        flexibleTrack.Offer(priority, element, flexibleReader);
    }
    min = minTrack.result;
    // Raises the preferred size to the minimum, as the single preferred queries do, so both routes
    // give the same number.
    preferred = Mathf::Max(minTrack.result, preferredTrack.result);
    flexible = flexibleTrack.result;
}

MR_DESCRIBE(LayoutQuery, kUIImage, kUINamespace)
{
    // Each static field of the cache has its line here, next to the size getters.
    MR_STATIC_FIELD(s_ElementLists, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_TakenLists, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_CacheDepth, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_LastRect, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_LastElements, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_ControllerRects, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_ControllerLists, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_ControllerSlot, mr::kFieldPrivate | mr::kFieldStatic);
    MR_METHOD(GetMinSize);
    MR_METHOD(GetPreferredSize);
    MR_METHOD(GetFlexibleSize);
    MR_METHOD(GetMinWidth);
    MR_METHOD(GetMinHeight);
    MR_METHOD(GetPreferredWidth);
    MR_METHOD(GetPreferredHeight);
    MR_METHOD(GetFlexibleWidth);
    MR_METHOD(GetFlexibleHeight);
}
} // namespace OrvixEngine::UI
