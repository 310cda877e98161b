#pragma once
// The once-per-frame rebuild of the UI: components queue themselves instead of rebuilding on the spot,
// and when the canvases are about to render the registry runs three layout phases over the layout queue
// (outer elements first), every clipper, then two render phases over the graphic queue.
#include "Host/ManagedRuntime/Collections.h"
#include "Managed/Engine/Core/RectTransform.h"
#include "Managed/UI/EventSystem/UIComponent.h"

namespace OrvixEngine::UI
{
enum class RebuildPhase : int32_t
{
    PrepareLayout = 0,
    Layout = 1,
    FinishLayout = 2,
    PrepareRender = 3,
    LatePrepareRender = 4,
};

class ICanvasRebuildable : public mr::Interface
{
    MR_INTERFACE(ICanvasRebuildable, mr::Interface)
    virtual void PerformRebuild(RebuildPhase phase) = 0;
    virtual Ref<Transform> get_transform() = 0;
    virtual void NotifyLayoutDone() = 0;
    virtual void NotifyGraphicDone() = 0;
    virtual bool HasBeenDestroyed() = 0;
};

// A list without duplicates and with an item-to-index map: membership, insertion and removal in constant
// time; a removal moves the last item into the hole. Enumeration is refused, callers walk by index.
template<class T>
class OrderedUniqueList : public System::Object
{
public:
    typedef OrderedUniqueList Self;
    typedef System::Object Super;
    typedef mr::ManagedValue<T> Item;
    typedef System::Collections::Generic::List<T> Items;
    typedef System::Collections::Generic::Dictionary<T, int32_t> Positions;
    static mr::Class* StaticClass() { return mr::ClassOf<OrderedUniqueList>::Get(); }
    static void Describe(mr::ClassBuilder<OrderedUniqueList>& b)
    {
        b.template GenericInstanceOf<OrderedUniqueList, T>();
        b.Field("m_List", &OrderedUniqueList::m_List, mr::kFieldPrivate | mr::kFieldInitOnly);
        b.Field("m_Dictionary", &OrderedUniqueList::m_Dictionary, mr::kFieldPrivate | mr::kFieldInitOnly);
        MR_CTOR();
        MR_METHOD(AddIfAbsent);
        MR_METHOD(Add);
        MR_METHOD(Remove);
        MR_METHOD(RemoveAt);
        MR_METHOD(Contains);
        MR_METHOD(IndexOf);
        MR_METHOD(get_Count);
        MR_METHOD(get_Item);
        MR_METHOD(set_Item);
        MR_METHOD(Clear);
        MR_METHOD(CopyTo);
        MR_METHOD(RemoveAll);
        MR_METHOD(Sort);
        MR_METHOD(get_IsReadOnly);
        MR_METHOD(Insert);
        MR_METHOD(GetEnumerator);
    }

    Ref<Items> m_List;
    Ref<Positions> m_Dictionary;

    void ctor()
    {
        Super::ctor();
        m_List = mr::New<Items>();
        m_Dictionary = mr::New<Positions>();
    }
    bool AddIfAbsent(Item item)
    {
        if (m_Dictionary->ContainsKey(item))
            return false;
        Add(item);
        return true;
    }
    // The map first: a duplicate raises there and leaves the list as it was.
    void Add(Item item)
    {
        m_Dictionary->Add(item, m_List->get_Count());
        m_List->Add(item);
    }
    bool Remove(Item item)
    {
        int32_t index = -1;
        if (!m_Dictionary->TryGetValue(item, index))
            return false;
        RemoveAt(index);
        return true;
    }
    void RemoveAt(int32_t index)
    {
        Item item = m_List->get_Item(index);
        m_Dictionary->Remove(item);
        const int32_t last = m_List->get_Count() - 1;
        if (index != last)
        {
            Item moved = m_List->get_Item(last);
            m_List->set_Item(index, moved);
            m_Dictionary->set_Item(moved, index);
        }
        m_List->RemoveAt(last);
    }
    bool Contains(Item item) { return m_Dictionary->ContainsKey(item); }
    int32_t IndexOf(Item item)
    {
        int32_t index = -1;
        return m_Dictionary->TryGetValue(item, index) ? index : -1;
    }
    int32_t get_Count() { return m_List->get_Count(); }
    Item get_Item(int32_t index) { return m_List->get_Item(index); }
    void set_Item(int32_t index, Item item)
    {
        m_Dictionary->Remove(m_List->get_Item(index));
        m_List->set_Item(index, item);
        m_Dictionary->set_Item(item, index);
    }
    void Clear()
    {
        m_List->Clear();
        m_Dictionary->Clear();
    }
    void CopyTo(Ref<System::Array<T>> array, int32_t arrayIndex) { m_List->CopyTo(array, arrayIndex); }
    // The predicate holds for the item at i: it goes, and slot i is tested again (it holds the former last).
    void RemoveAll(Ref<System::Predicate<T>> match)
    {
        for (int32_t i = 0; i < m_List->get_Count();)
        {
            if (match->Invoke(m_List->get_Item(i)))
                Remove(m_List->get_Item(i));
            else
                ++i;
        }
    }
    void Sort(Ref<System::Comparison<T>> comparison)
    {
        m_List->Sort(comparison);
        for (int32_t i = 0; i < m_List->get_Count(); ++i)
            m_Dictionary->set_Item(m_List->get_Item(i), i);
    }
    bool get_IsReadOnly() { return false; }
    void Insert(int32_t, Item) { mr::ThrowNotSupported("Random Access Insertion is not supported."); }
    Ref<System::Object> GetEnumerator() { mr::ThrowNotImplemented(); }
};

class IClipProvider : public mr::Interface
{
    MR_INTERFACE(IClipProvider, mr::Interface)
    virtual void ApplyClipping() = 0;
};

class CanvasRebuildRegistry : public System::Object
{
    MR_CLASS(CanvasRebuildRegistry, System::Object)
    typedef OrderedUniqueList<ICanvasRebuildable> Queue;
    typedef System::Comparison<ICanvasRebuildable> DepthComparison;

    bool performingLayout;
    bool performingGraphics;
    Ref<Queue> layoutQueue;
    Ref<Queue> graphicQueue;

    static inline Ref<CanvasRebuildRegistry> s_Instance;
    static inline Ref<DepthComparison> s_DepthOrder;
    static void cctor();

    void ctor();
    static Ref<CanvasRebuildRegistry> get_instance();

    static void RegisterForLayoutRebuild(Ref<ICanvasRebuildable> element) { TryRegisterForLayoutRebuild(element); }
    static bool TryRegisterForLayoutRebuild(Ref<ICanvasRebuildable> element);
    static void RegisterForGraphicRebuild(Ref<ICanvasRebuildable> element) { TryRegisterForGraphicRebuild(element); }
    static bool TryRegisterForGraphicRebuild(Ref<ICanvasRebuildable> element);
    static void UnregisterFromRebuild(Ref<ICanvasRebuildable> element);
    static bool IsRebuildingLayout() { return get_instance()->performingLayout; }
    static bool IsRebuildingGraphics() { return get_instance()->performingGraphics; }
    // The will-render handler: the whole frame's rebuild.
    void RunFrameRebuild();

    static bool IsValidForRebuild(Ref<ICanvasRebuildable> element);
    static int32_t CountAncestors(Ref<Transform> transform);
    static int32_t CompareByDepth(Ref<ICanvasRebuildable> a, Ref<ICanvasRebuildable> b);

private:
    void RemoveInvalidEntries();
    void RunPhases(Ref<Queue> queue, RebuildPhase first, RebuildPhase last);
    bool InternalRegisterForLayout(Ref<ICanvasRebuildable> element);
    bool InternalRegisterForGraphic(Ref<ICanvasRebuildable> element);
    void InternalUnregister(Ref<ICanvasRebuildable> element);
};

// The clippers of the UI, run once a frame between the layout and the graphic stages.
class ActiveClipperRegistry : public System::Object
{
    MR_CLASS(ActiveClipperRegistry, System::Object)
    Ref<OrderedUniqueList<IClipProvider>> clippers;
    static inline Ref<ActiveClipperRegistry> s_Instance;

    void ctor();
    static Ref<ActiveClipperRegistry> get_instance();
    static void Register(Ref<IClipProvider> clipper);
    static void Unregister(Ref<IClipProvider> clipper);
    void ClipAll();
};
} // namespace OrvixEngine::UI

MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::RebuildPhase)
MR_DECLARE_GENERIC_DEFINITION(OrvixEngine::UI::OrderedUniqueList, "OrvixEngine.UI.dll", "OrvixEngine.UI.Collections", "OrderedUniqueList`1")
