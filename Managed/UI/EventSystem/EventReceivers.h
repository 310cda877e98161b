#pragma once
// The receiver interfaces of UI events: a component receives the events of a kind by implementing the
// kind's interface. Every kind extends the marker IUIEventReceiver; the kind number is the index of the
// kind's invoker in EventDispatch.
#include "Managed/UI/EventSystem/EventRecords.h"

namespace OrvixEngine::UI
{
class IUIEventReceiver : public mr::Interface
{
    MR_INTERFACE(IUIEventReceiver, mr::Interface)
    // The managed marker has no members; C++ needs one virtual function to find the object behind an
    // interface reference. Not listed in the descriptor.
    virtual void UIEventReceiverTag() {}
};

enum class EventKind : int32_t
{
    PointerEnter = 0,
    PointerExit = 1,
    PointerDown = 2,
    PointerUp = 3,
    PointerClick = 4,
    DragCandidate = 5,
    BeginDrag = 6,
    Drag = 7,
    EndDrag = 8,
    Drop = 9,
    Scroll = 10,
    UpdateSelected = 11,
    Select = 12,
    Deselect = 13,
    Move = 14,
    Submit = 15,
    Cancel = 16,
    Count = 17,
};

class IPointerEnterReceiver : public IUIEventReceiver
{
    MR_INTERFACE(IPointerEnterReceiver, IUIEventReceiver)
    virtual void ReceivePointerEnter(Ref<PointerEventRecord> record) = 0;
};

class IPointerExitReceiver : public IUIEventReceiver
{
    MR_INTERFACE(IPointerExitReceiver, IUIEventReceiver)
    virtual void ReceivePointerExit(Ref<PointerEventRecord> record) = 0;
};

class IPointerDownReceiver : public IUIEventReceiver
{
    MR_INTERFACE(IPointerDownReceiver, IUIEventReceiver)
    virtual void ReceivePointerDown(Ref<PointerEventRecord> record) = 0;
};

class IPointerUpReceiver : public IUIEventReceiver
{
    MR_INTERFACE(IPointerUpReceiver, IUIEventReceiver)
    virtual void ReceivePointerUp(Ref<PointerEventRecord> record) = 0;
};

class IPointerClickReceiver : public IUIEventReceiver
{
    MR_INTERFACE(IPointerClickReceiver, IUIEventReceiver)
    virtual void ReceivePointerClick(Ref<PointerEventRecord> record) = 0;
};

class IDragCandidateReceiver : public IUIEventReceiver
{
    MR_INTERFACE(IDragCandidateReceiver, IUIEventReceiver)
    virtual void ReceiveDragCandidate(Ref<PointerEventRecord> record) = 0;
};

class IBeginDragReceiver : public IUIEventReceiver
{
    MR_INTERFACE(IBeginDragReceiver, IUIEventReceiver)
    virtual void ReceiveBeginDrag(Ref<PointerEventRecord> record) = 0;
};

class IDragReceiver : public IUIEventReceiver
{
    MR_INTERFACE(IDragReceiver, IUIEventReceiver)
    virtual void ReceiveDrag(Ref<PointerEventRecord> record) = 0;
};

class IEndDragReceiver : public IUIEventReceiver
{
    MR_INTERFACE(IEndDragReceiver, IUIEventReceiver)
    virtual void ReceiveEndDrag(Ref<PointerEventRecord> record) = 0;
};

class IDropReceiver : public IUIEventReceiver
{
    MR_INTERFACE(IDropReceiver, IUIEventReceiver)
    virtual void ReceiveDrop(Ref<PointerEventRecord> record) = 0;
};

class IScrollReceiver : public IUIEventReceiver
{
    MR_INTERFACE(IScrollReceiver, IUIEventReceiver)
    virtual void ReceiveScroll(Ref<PointerEventRecord> record) = 0;
};

class IUpdateSelectedReceiver : public IUIEventReceiver
{
    MR_INTERFACE(IUpdateSelectedReceiver, IUIEventReceiver)
    virtual void ReceiveUpdateSelected(Ref<UIEventRecord> record) = 0;
};

class ISelectReceiver : public IUIEventReceiver
{
    MR_INTERFACE(ISelectReceiver, IUIEventReceiver)
    virtual void ReceiveSelect(Ref<UIEventRecord> record) = 0;
};

class IDeselectReceiver : public IUIEventReceiver
{
    MR_INTERFACE(IDeselectReceiver, IUIEventReceiver)
    virtual void ReceiveDeselect(Ref<UIEventRecord> record) = 0;
};

class IMoveReceiver : public IUIEventReceiver
{
    MR_INTERFACE(IMoveReceiver, IUIEventReceiver)
    virtual void ReceiveMove(Ref<MoveEventRecord> record) = 0;
};

class ISubmitReceiver : public IUIEventReceiver
{
    MR_INTERFACE(ISubmitReceiver, IUIEventReceiver)
    virtual void ReceiveSubmit(Ref<UIEventRecord> record) = 0;
};

class ICancelReceiver : public IUIEventReceiver
{
    MR_INTERFACE(ICancelReceiver, IUIEventReceiver)
    virtual void ReceiveCancel(Ref<UIEventRecord> record) = 0;
};

} // namespace OrvixEngine::UI
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::EventKind)
