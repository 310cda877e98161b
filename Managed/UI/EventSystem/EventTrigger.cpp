#include "Managed/UI/EventSystem/EventTrigger.h"

#include "Managed/Engine/Core/Attributes.h"

namespace OrvixEngine::UI
{
namespace
{
void MarkDelegatesRemoved(System::ObsoleteAttribute* a)
{
    a->_message = mr::Lit<"Use triggers instead.">();
    a->_error = true;
}
} // namespace

Ref<EventTrigger::EntryList> EventTrigger::get_triggers()
{
    if (!m_Entries)
        m_Entries = mr::New<EntryList>();
    return m_Entries;
}

void EventTrigger::RunEntries(TriggerKind kind, Ref<UIEventRecord> record)
{
    // The count is read once: entries a callback adds wait for the next event.
    const int32_t count = get_triggers()->get_Count();
    for (int32_t i = 0; i < count; ++i)
    {
        Ref<TriggerEntry> entry = get_triggers()->get_Item(i);
        if (entry->kind == kind && entry->callback)
            entry->callback->Invoke(record);
    }
}

MR_DESCRIBE(TriggerCallback, kUIImage, kUINamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_CTOR();
}

MR_DESCRIBE(TriggerEntry, kUIImage, kUINamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(kind, mr::kFieldPublic);
    MR_FIELD(callback, mr::kFieldPublic);
    MR_CTOR();
}

MR_DESCRIBE(EventTrigger, kUIImage, kUINamespace)
{
    UI_MENU_PATH("Event/Event Trigger");
    b.Implements<IPointerEnterReceiver, IPointerExitReceiver, IPointerDownReceiver, IPointerUpReceiver, IPointerClickReceiver>();
    b.Implements<IDragCandidateReceiver, IBeginDragReceiver, IDragReceiver, IEndDragReceiver, IDropReceiver, IScrollReceiver>();
    b.Implements<IUpdateSelectedReceiver, ISelectReceiver, IDeselectReceiver, IMoveReceiver, ISubmitReceiver, ICancelReceiver>();
    MR_FIELD(m_Entries, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("delegates");
    MR_CTOR();
    MR_METHOD(get_triggers);
    MR_METHOD(set_triggers);
    MR_METHOD(get_delegates).Attr<System::ObsoleteAttribute>(&MarkDelegatesRemoved);
    MR_METHOD(set_delegates).Attr<System::ObsoleteAttribute>(&MarkDelegatesRemoved);
    MR_METHOD(RunEntries, mr::kMethodPrivate);
    MR_VIRTUAL(ReceivePointerEnter);
    MR_VIRTUAL(ReceivePointerExit);
    MR_VIRTUAL(ReceivePointerDown);
    MR_VIRTUAL(ReceivePointerUp);
    MR_VIRTUAL(ReceivePointerClick);
    MR_VIRTUAL(ReceiveDragCandidate);
    MR_VIRTUAL(ReceiveBeginDrag);
    MR_VIRTUAL(ReceiveDrag);
    MR_VIRTUAL(ReceiveEndDrag);
    MR_VIRTUAL(ReceiveDrop);
    MR_VIRTUAL(ReceiveScroll);
    MR_VIRTUAL(ReceiveUpdateSelected);
    MR_VIRTUAL(ReceiveSelect);
    MR_VIRTUAL(ReceiveDeselect);
    MR_VIRTUAL(ReceiveMove);
    MR_VIRTUAL(ReceiveSubmit);
    MR_VIRTUAL(ReceiveCancel);
}
} // namespace OrvixEngine::UI

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::TriggerKind, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    b.EnumValues({{"PointerEnter", 0}, {"PointerExit", 1}, {"PointerDown", 2}, {"PointerUp", 3}, {"PointerClick", 4},
        {"InitializePotentialDrag", 5}, {"BeginDrag", 6}, {"Drag", 7}, {"EndDrag", 8}, {"Drop", 9}, {"Scroll", 10},
        {"UpdateSelected", 11}, {"Select", 12}, {"Deselect", 13}, {"Move", 14}, {"Submit", 15}, {"Cancel", 16}});
}
