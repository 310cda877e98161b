/*
 * Passes seventeen kinds of UI event on to callbacks held in one list on the component. Each
 * receiver method pairs the record it was given with the matching TriggerKind and hands both to
 * RunEntries. An entry joins one kind to one callback, and the callback takes the base record
 * type, so a single entry class serves pointer, move and plain events alike. The list is reached
 * through get_triggers and set_triggers, and the private older accessors lead to the same list.
 */
#pragma once
// A receiver of every UI event kind that runs the callbacks scene data configured for a kind, so scenes can
// react to pointer, drag, selection and navigation events without code.
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/OrvixEvent.h"
#include "Managed/UI/EventSystem/EventReceivers.h"

namespace OrvixEngine::UI
{
// Stored by number in scene data: the receiver kinds' own numbers, which stay fixed.
enum class TriggerKind : int32_t
{
    // Each value is taken from EventKind instead of being written as a number, so the two enums
    // cannot drift apart. A kind added here also needs a receiver base and a Receive method in
    // EventTrigger before it can fire.
    PointerEnter = static_cast<int32_t>(EventKind::PointerEnter),
    PointerExit = static_cast<int32_t>(EventKind::PointerExit),
    PointerDown = static_cast<int32_t>(EventKind::PointerDown),
    PointerUp = static_cast<int32_t>(EventKind::PointerUp),
    PointerClick = static_cast<int32_t>(EventKind::PointerClick),
    // The one name that differs from its EventKind: a DragCandidate event reaches RunEntries as
    // InitializePotentialDrag.
    InitializePotentialDrag = static_cast<int32_t>(EventKind::DragCandidate),
    BeginDrag = static_cast<int32_t>(EventKind::BeginDrag),
    Drag = static_cast<int32_t>(EventKind::Drag),
    EndDrag = static_cast<int32_t>(EventKind::EndDrag),
    Drop = static_cast<int32_t>(EventKind::Drop),
    Scroll = static_cast<int32_t>(EventKind::Scroll),
    UpdateSelected = static_cast<int32_t>(EventKind::UpdateSelected),
    Select = static_cast<int32_t>(EventKind::Select),
    Deselect = static_cast<int32_t>(EventKind::Deselect),
    Move = static_cast<int32_t>(EventKind::Move),
    Submit = static_cast<int32_t>(EventKind::Submit),
    Cancel = static_cast<int32_t>(EventKind::Cancel),
};

// Handlers are given the base record, so one that needs pointer or move data has to cast it to the
// record type that belongs to the kind of its entry.
class TriggerCallback : public Events::OrvixEvent<Ref<UIEventRecord>>
{
    MR_CLASS(TriggerCallback, Events::OrvixEvent<Ref<UIEventRecord>>)
};

class TriggerEntry : public System::Object
{
    MR_CLASS(TriggerEntry, System::Object)
    TriggerKind kind;
    Ref<TriggerCallback> callback;

    void ctor()
    {
        Super::ctor();
        // A new entry answers clicks until its kind is changed.
        kind = TriggerKind::PointerClick;
        // Created with the entry, so handlers can be added to a fresh entry without a null check.
        callback = mr::New<TriggerCallback>();
    }
};

// Implements all the receiver interfaces at once, including those of kinds for which no entry is
// configured.
class EventTrigger : public MonoBehaviour,
                     public IPointerEnterReceiver,
                     public IPointerExitReceiver,
                     public IPointerDownReceiver,
                     public IPointerUpReceiver,
                     public IPointerClickReceiver,
                     public IDragCandidateReceiver,
                     public IBeginDragReceiver,
                     public IDragReceiver,
                     public IEndDragReceiver,
                     public IDropReceiver,
                     public IScrollReceiver,
                     public IUpdateSelectedReceiver,
                     public ISelectReceiver,
                     public IDeselectReceiver,
                     public IMoveReceiver,
                     public ISubmitReceiver,
                     public ICancelReceiver
{
    MR_CLASS(EventTrigger, MonoBehaviour)
    typedef System::Collections::Generic::List<TriggerEntry> EntryList;
    // Can be null until get_triggers is called or a list is set, so readers should go through the
    // getter.
    Ref<EntryList> m_Entries;

    // Made empty on first use.
    Ref<EntryList> get_triggers();
    void set_triggers(Ref<EntryList> value) { m_Entries = value; }
    // The common end of all the receiver methods below. Pointer and move records arrive here as
    // their base type.
    void RunEntries(TriggerKind kind, Ref<UIEventRecord> record);

    void ReceivePointerEnter(Ref<PointerEventRecord> record) override { RunEntries(TriggerKind::PointerEnter, record); }
    void ReceivePointerExit(Ref<PointerEventRecord> record) override { RunEntries(TriggerKind::PointerExit, record); }
    void ReceivePointerDown(Ref<PointerEventRecord> record) override { RunEntries(TriggerKind::PointerDown, record); }
    void ReceivePointerUp(Ref<PointerEventRecord> record) override { RunEntries(TriggerKind::PointerUp, record); }
    void ReceivePointerClick(Ref<PointerEventRecord> record) override { RunEntries(TriggerKind::PointerClick, record); }
    void ReceiveDragCandidate(Ref<PointerEventRecord> record) override { RunEntries(TriggerKind::InitializePotentialDrag, record); }
    void ReceiveBeginDrag(Ref<PointerEventRecord> record) override { RunEntries(TriggerKind::BeginDrag, record); }
    void ReceiveDrag(Ref<PointerEventRecord> record) override { RunEntries(TriggerKind::Drag, record); }
    void ReceiveEndDrag(Ref<PointerEventRecord> record) override { RunEntries(TriggerKind::EndDrag, record); }
    void ReceiveDrop(Ref<PointerEventRecord> record) override { RunEntries(TriggerKind::Drop, record); }
    void ReceiveScroll(Ref<PointerEventRecord> record) override { RunEntries(TriggerKind::Scroll, record); }
    void ReceiveUpdateSelected(Ref<UIEventRecord> record) override { RunEntries(TriggerKind::UpdateSelected, record); }
    void ReceiveSelect(Ref<UIEventRecord> record) override { RunEntries(TriggerKind::Select, record); }
    void ReceiveDeselect(Ref<UIEventRecord> record) override { RunEntries(TriggerKind::Deselect, record); }
    void ReceiveMove(Ref<MoveEventRecord> record) override { RunEntries(TriggerKind::Move, record); }
    void ReceiveSubmit(Ref<UIEventRecord> record) override { RunEntries(TriggerKind::Submit, record); }
    void ReceiveCancel(Ref<UIEventRecord> record) override { RunEntries(TriggerKind::Cancel, record); }

private:
    // The old name of `triggers`: private here and marked as an error in the metadata, so no new caller builds.
    Ref<EntryList> get_delegates() { return get_triggers(); }
    // Goes through set_triggers, so both names work on one list and cannot disagree.
    void set_delegates(Ref<EntryList> value) { set_triggers(value); }
};
} // namespace OrvixEngine::UI

MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::TriggerKind)
