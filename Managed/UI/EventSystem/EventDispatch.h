#pragma once
// Delivers UI events to the components of a game object that implement the event's receiver interface,
// upward through its ancestors until one handles it, and finds the nearest object that could handle a kind.
#include "Managed/UI/EventSystem/EventReceivers.h"
#include "Managed/UI/EventSystem/Pools.h"

namespace OrvixEngine::UI
{
class EventDispatch : public System::Object
{
    MR_CLASS(EventDispatch, System::Object)
    // A component implementing several kinds holds the marker once per kind; each entry is the marker part
    // reached through the kind it was collected for.
    typedef System::Collections::Generic::List<IUIEventReceiver> ReceiverList;
    typedef System::Collections::Generic::List<Transform> TransformList;
    // Calls the kind's operation on a receiver; the pointer and move kinds check the record's class first.
    typedef void (*Invoker)(Ref<IUIEventReceiver> receiver, Ref<EventRecordRoot> record);

    // The invokers as scripts hold them, one per kind in kind order.
    typedef System::Action<Ref<IUIEventReceiver>, Ref<EventRecordRoot>> InvokerDelegate;
    typedef System::Collections::Generic::List<InvokerDelegate> InvokerList;

    // Shared by every upward walk; it grows only for hierarchies deeper than its first capacity.
    static inline Ref<TransformList> s_AncestryScratch;
    static inline Ref<InvokerList> s_Invokers;
    // Each Send and HasReceiver takes its own list, so dispatch may nest; a released list comes back empty.
    static void ClearReceiverList(Ref<ReceiverList> list) { list->Clear(); }
    static inline UIObjectPool<ReceiverList> s_ReceiverListPool{nullptr, &ClearReceiverList};

    static void cctor();

    static bool Send(Ref<GameObject> target, Ref<EventRecordRoot> record, EventKind kind);
    // The first object from the root upward that had receivers, or none; nothing above it receives.
    static Ref<GameObject> SendUpward(Ref<GameObject> root, Ref<EventRecordRoot> record, EventKind kind);
    static Ref<GameObject> FindReceiver(Ref<GameObject> root, EventKind kind);
    static bool HasReceiver(Ref<GameObject> target, EventKind kind);
    static void CollectReceivers(Ref<GameObject> target, Ref<ReceiverList> results, EventKind kind);
    static bool IsEligibleReceiver(Ref<Component> component, EventKind kind);
    static void CollectAncestry(Ref<GameObject> root, Ref<TransformList> ancestry);
    static Ref<EventRecordRoot> CheckRecordType(Ref<EventRecordRoot> record, mr::Class* required);
    // The scripts' form: the required class as a type object.
    static Ref<EventRecordRoot> CheckRecordType(Ref<EventRecordRoot> record, Ref<System::Type> required);
    static Invoker GetInvoker(EventKind kind);
    static Ref<InvokerDelegate> InvokerOf(EventKind kind);
#define UI_INVOKER_ACCESSOR(name, Kind) \
    static Ref<InvokerDelegate> get_##name##Invoker() { return InvokerOf(EventKind::Kind); }
    UI_INVOKER_ACCESSOR(pointerEnter, PointerEnter)
    UI_INVOKER_ACCESSOR(pointerExit, PointerExit)
    UI_INVOKER_ACCESSOR(pointerDown, PointerDown)
    UI_INVOKER_ACCESSOR(pointerUp, PointerUp)
    UI_INVOKER_ACCESSOR(pointerClick, PointerClick)
    UI_INVOKER_ACCESSOR(dragCandidate, DragCandidate)
    UI_INVOKER_ACCESSOR(beginDrag, BeginDrag)
    UI_INVOKER_ACCESSOR(drag, Drag)
    UI_INVOKER_ACCESSOR(endDrag, EndDrag)
    UI_INVOKER_ACCESSOR(drop, Drop)
    UI_INVOKER_ACCESSOR(scroll, Scroll)
    UI_INVOKER_ACCESSOR(updateSelected, UpdateSelected)
    UI_INVOKER_ACCESSOR(select, Select)
    UI_INVOKER_ACCESSOR(deselect, Deselect)
    UI_INVOKER_ACCESSOR(move, Move)
    UI_INVOKER_ACCESSOR(submit, Submit)
    UI_INVOKER_ACCESSOR(cancel, Cancel)
#undef UI_INVOKER_ACCESSOR
    // The managed name of the kind's interface, for messages.
    static const char* KindInterfaceName(EventKind kind);
};
} // namespace OrvixEngine::UI
