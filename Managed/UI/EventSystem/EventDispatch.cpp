/*
 * Delivers event records to the components of a game object that implement the interface for a
 * given event kind. A constant table maps each kind to an interface test and an invoker, and every
 * lookup by kind goes through its range check. Send gathers the eligible receivers into a pooled
 * list and then calls them one by one; SendUpward repeats that along the ancestors until an object
 * has a receiver, while FindReceiver only searches. The static constructor must have run before
 * the ancestry list or the invoker list is used; the table itself needs no set-up.
 */
#include "Managed/UI/EventSystem/EventDispatch.h"

#include "Managed/Engine/Core/Debug.h"
#include "Managed/UI/EventSystem/Pools.h"

namespace OrvixEngine::UI
{
namespace
{
// One row per kind, in kind order: the interface test and the invoker.
struct KindRow
{
    const char* name;
    // The object's marker part as reached through the kind's interface, or null when it lacks the kind.
    IUIEventReceiver* (*asReceiver)(System::Object* object);
    EventDispatch::Invoker invoke;
};

// Turns an interface and one of its methods into two plain static functions whose addresses fill a
// table row. CheckRecord selects the explicit class check, used by the kinds that need a more
// specific record than UIEventRecord.
template<class I, class R, void (I::*Operation)(Ref<R>), bool CheckRecord>
struct Kind
{
    static IUIEventReceiver* AsReceiver(System::Object* object) { return object ? mr::InterfaceOf<I>(object) : nullptr; }
    static void Invoke(Ref<IUIEventReceiver> receiver, Ref<EventRecordRoot> record)
    {
        // For checked kinds a null record or one of the wrong class raises an argument exception
        // naming both classes, before the receiver is touched.
        Ref<EventRecordRoot> checked = CheckRecord ? EventDispatch::CheckRecordType(record, R::StaticClass()) : record;
        // The receiver arrives as its marker part, so it is first taken back to the whole object
        // and then cast to the interface of this kind.
        Ref<I> target = mr::Cast<I>(Ref<System::Object>(mr::ObjectOf(receiver)));
        (target.operator->()->*Operation)(mr::Cast<R>(checked));
    }
};

// Builds all names from one word: Move yields the text IMoveReceiver, the interface of that name
// and its method ReceiveMove. A new kind must follow this naming to fit the table.
#define UI_KIND(Name, Record, Checked) \
    KindRow{"I" #Name "Receiver", &Kind<I##Name##Receiver, Record, &I##Name##Receiver::Receive##Name, Checked>::AsReceiver, \
        &Kind<I##Name##Receiver, Record, &I##Name##Receiver::Receive##Name, Checked>::Invoke}

const KindRow kKinds[] = {
    UI_KIND(PointerEnter, PointerEventRecord, true),
    UI_KIND(PointerExit, PointerEventRecord, true),
    UI_KIND(PointerDown, PointerEventRecord, true),
    UI_KIND(PointerUp, PointerEventRecord, true),
    UI_KIND(PointerClick, PointerEventRecord, true),
    UI_KIND(DragCandidate, PointerEventRecord, true),
    UI_KIND(BeginDrag, PointerEventRecord, true),
    UI_KIND(Drag, PointerEventRecord, true),
    UI_KIND(EndDrag, PointerEventRecord, true),
    UI_KIND(Drop, PointerEventRecord, true),
    UI_KIND(Scroll, PointerEventRecord, true),
    UI_KIND(UpdateSelected, UIEventRecord, false),
    UI_KIND(Select, UIEventRecord, false),
    UI_KIND(Deselect, UIEventRecord, false),
    UI_KIND(Move, MoveEventRecord, true),
    UI_KIND(Submit, UIEventRecord, false),
    UI_KIND(Cancel, UIEventRecord, false),
};
#undef UI_KIND
// Catches a missing or surplus row only. Two swapped rows would still compile and send each kind
// to the other's interface, so the order must be checked by hand against EventKind.
static_assert(sizeof(kKinds) / sizeof(kKinds[0]) == static_cast<size_t>(EventKind::Count), "one row per event kind");

const KindRow& Row(EventKind kind)
{
    // The unsigned cast lets one comparison cover both ends: -1 becomes 4294967295 and is refused
    // like any index past the last row. With 17 rows the highest valid index is 16.
    const auto index = static_cast<uint32_t>(kind);
    if (index >= static_cast<uint32_t>(EventKind::Count))
        mr::ThrowArgumentOutOfRange("kind");
    return kKinds[index];
}

Ref<String> ClassName(Ref<System::Object> object) { return mr::Str(object->GetClass()->GetFullName().c_str()); }

// Initial capacity of the ancestry scratch list.
constexpr int32_t kAncestryCapacity = 30;

// A receiver list from the dispatcher's pool for a scope, given back on every way out.
class PooledReceivers
{
public:
    PooledReceivers() : m_List(EventDispatch::s_ReceiverListPool.Take()) {}
    ~PooledReceivers() { EventDispatch::s_ReceiverListPool.Release(m_List); }
    // A copy would give the same list back to the pool twice.
    PooledReceivers(const PooledReceivers&) = delete;
    PooledReceivers& operator=(const PooledReceivers&) = delete;
    const Ref<EventDispatch::ReceiverList>& operator->() const { return m_List; }
    const Ref<EventDispatch::ReceiverList>& Get() const { return m_List; }

private:
    Ref<EventDispatch::ReceiverList> m_List;
};
} // namespace

void EventDispatch::cctor()
{
    s_AncestryScratch = mr::New<TransformList>(kAncestryCapacity);
    // Filled in table order, so a kind's number is also its index in this list.
    s_Invokers = mr::New<InvokerList>(static_cast<int32_t>(EventKind::Count));
    for (const KindRow& row : kKinds)
        s_Invokers->Add(InvokerDelegate::Create(row.invoke));
}

Ref<EventDispatch::InvokerDelegate> EventDispatch::InvokerOf(EventKind kind)
{
    MR_STATICS();
    // Called for its range check alone, so a bad kind raises the same error here as in the other
    // lookups.
    Row(kind);
    return s_Invokers->get_Item(static_cast<int32_t>(kind));
}

EventDispatch::Invoker EventDispatch::GetInvoker(EventKind kind) { return Row(kind).invoke; }

const char* EventDispatch::KindInterfaceName(EventKind kind) { return Row(kind).name; }

bool EventDispatch::Send(Ref<GameObject> target, Ref<EventRecordRoot> record, EventKind kind)
{
    // Looked up before anything else, so an invalid kind is refused even when the target is
    // missing or inactive.
    const KindRow& row = Row(kind);
    PooledReceivers receivers;
    CollectReceivers(target, receivers.Get(), kind);
    // The receivers are fixed before the first call. A component added by a receiver is not
    // reached in this send, and one that an earlier receiver disables is still called, since
    // eligibility is not tested again.
    const int32_t count = receivers->get_Count();
    for (int32_t i = 0; i < count; ++i)
    {
        Ref<IUIEventReceiver> entry = receivers->get_Item(i);
        System::Object* object = mr::ObjectOf(entry);
        // Entries always implement the kind; this guards against a corrupt list only.
        if (!row.asReceiver(object))
        {
            // The cast exception serves as the inner exception of the one that is logged; it is
            // not thrown, and the loop goes on with the next entry.
            Ref<System::Exception> failure = mr::CreateException<System::InvalidCastException>(nullptr);
            Ref<String> message = String::Format(mr::Lit<"A receiver of {0} events was expected, but the list held {1}.">(), mr::Str(row.name),
                object ? ClassName(object) : mr::Lit<"null">());
            Debug::LogException(mr::New<System::Exception>(message, failure));
            continue;
        }
        // The try block sits inside the loop, so a managed exception from one receiver is logged
        // and the rest still get the event. Other C++ exceptions leave the method, and the pooled
        // list is released on the way.
        try
        {
            row.invoke(entry, record);
        }
        catch (const mr::ManagedException& failure)
        {
            Debug::LogException(failure.Get());
        }
    }
    // Tells whether receivers were found, not whether they succeeded: if two are found and both
    // throw, the answer is still true, and SendUpward stops at that object.
    return count > 0;
}

Ref<GameObject> EventDispatch::SendUpward(Ref<GameObject> root, Ref<EventRecordRoot> record, EventKind kind)
{
    MR_STATICS();
    // One shared list: a receiver must not start another upward walk while this one walks. The object is
    // taken before its send, so the answer stays right even if a receiver refills the list.
    CollectAncestry(root, s_AncestryScratch);
    // Goes from the root object itself towards the top. If a label has no receiver but its parent
    // does, the parent gets the event and the grandparent is not asked.
    for (int32_t i = 0; i < s_AncestryScratch->get_Count(); ++i)
    {
        Ref<GameObject> target = s_AncestryScratch->get_Item(i)->get_gameObject();
        if (Send(target, record, kind))
            return target;
    }
    return nullptr;
}

Ref<GameObject> EventDispatch::FindReceiver(Ref<GameObject> root, EventKind kind)
{
    if (!Exists(root))
        return nullptr;
    // Follows the parent links directly and leaves the shared ancestry list alone, so a receiver
    // may call this while an upward send is under way. Inactive objects are passed over, because
    // no receivers are collected from them.
    for (Ref<Transform> t = root->get_transform(); Exists(t); t = t->get_parent())
    {
        Ref<GameObject> candidate = t->get_gameObject();
        if (HasReceiver(candidate, kind))
            return candidate;
    }
    return nullptr;
}

bool EventDispatch::HasReceiver(Ref<GameObject> target, EventKind kind)
{
    PooledReceivers receivers;
    // Runs the same collection as Send, so the answer follows the same rules for inactive objects
    // and disabled behaviours. No receiver is called.
    CollectReceivers(target, receivers.Get(), kind);
    return receivers->get_Count() != 0;
}

void EventDispatch::CollectReceivers(Ref<GameObject> target, Ref<ReceiverList> results, EventKind kind)
{
    if (!results)
        mr::ThrowArgumentNull("results");
    // A missing, destroyed or inactive target adds nothing and raises no error. The list is not
    // cleared here, so results are appended to what the caller already has in it.
    if (!Exists(target) || !target->get_activeInHierarchy())
        return;
    const KindRow& row = Row(kind);
    PooledList<Component> components;
    target->GetComponentsInternal(Component::StaticClass()->GetTypeObject(), false, false, true, false, components.Get());
    const int32_t count = components->get_Count();
    for (int32_t i = 0; i < count; ++i)
    {
        Ref<Component> component = components->get_Item(i);
        // Stores the marker part reached through this kind's interface, in the order in which the
        // components were returned.
        if (IsEligibleReceiver(component, kind))
            results->Add(row.asReceiver(component.Get()));
    }
}

bool EventDispatch::IsEligibleReceiver(Ref<Component> component, EventKind kind)
{
    if (!component || !Row(kind).asReceiver(component.Get()))
        return false;
    // Only a Behaviour has an enabled state to respect. Other components that implement the
    // interface are accepted as they are.
    if (Ref<Behaviour> behaviour = mr::As<Behaviour>(component))
        return behaviour->get_isActiveAndEnabled();
    return true;
}

void EventDispatch::CollectAncestry(Ref<GameObject> root, Ref<TransformList> ancestry)
{
    // Emptied before the root is tested, so a missing root leaves an empty list and not the
    // ancestors of an earlier walk.
    ancestry->Clear();
    if (!Exists(root))
        return;
    for (Ref<Transform> t = root->get_transform(); Exists(t); t = t->get_parent())
        ancestry->Add(t);
}

Ref<EventRecordRoot> EventDispatch::CheckRecordType(Ref<EventRecordRoot> record, mr::Class* required)
{
    // Null fails the test like a wrong class and appears as null in the message. Raise does not
    // come back, which is why no return follows it.
    if (record && record->GetClass()->HasParent(required))
        return record;
    Ref<String> message = String::Format(mr::Lit<"An event record of class {0} was passed where {1} is required.">(),
        record ? ClassName(record) : mr::Lit<"null">(), mr::Str(required->GetFullName().c_str()));
    mr::Raise(mr::New<System::ArgumentException>(message).Get());
}

Ref<EventRecordRoot> EventDispatch::CheckRecordType(Ref<EventRecordRoot> record, Ref<System::Type> required)
{
    // Tested first because the next step reads the class descriptor from it; the comparison itself
    // is left to the other overload.
    if (!required)
        mr::ThrowArgumentNull("required");
    return CheckRecordType(record, required->GetClassDescriptor());
}
} // namespace OrvixEngine::UI

namespace OrvixEngine::UI
{
MR_DESCRIBE(EventDispatch, kUIImage, kUINamespace)
{
    MR_STATIC_FIELD(s_AncestryScratch, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_Invokers, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_METHOD(get_pointerEnterInvoker, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_pointerExitInvoker, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_pointerDownInvoker, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_pointerUpInvoker, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_pointerClickInvoker, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_dragCandidateInvoker, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_beginDragInvoker, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_dragInvoker, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_endDragInvoker, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_dropInvoker, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_scrollInvoker, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_updateSelectedInvoker, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_selectInvoker, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_deselectInvoker, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_moveInvoker, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_submitInvoker, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_cancelInvoker, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(Send, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(SendUpward, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(FindReceiver, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(HasReceiver, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(CollectReceivers, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(IsEligibleReceiver, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(CollectAncestry, mr::kMethodPublic | mr::kMethodStatic);
    // Describes only the overload that takes a managed Type; the one taking a class descriptor is
    // for native callers such as the table's invokers.
    MR_STATIC_OVERLOAD(CheckRecordType, Ref<EventRecordRoot>(Ref<EventRecordRoot>, Ref<System::Type>));
}
} // namespace OrvixEngine::UI
