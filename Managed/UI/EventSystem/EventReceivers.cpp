#include "Managed/UI/EventSystem/EventReceivers.h"

namespace OrvixEngine::UI
{
MR_DESCRIBE(IUIEventReceiver, kUIImage, kUINamespace) {}

MR_DESCRIBE(IPointerEnterReceiver, kUIImage, kUINamespace)
{
    MR_VIRTUAL(ReceivePointerEnter);
}
MR_DESCRIBE(IPointerExitReceiver, kUIImage, kUINamespace)
{
    MR_VIRTUAL(ReceivePointerExit);
}
MR_DESCRIBE(IPointerDownReceiver, kUIImage, kUINamespace)
{
    MR_VIRTUAL(ReceivePointerDown);
}
MR_DESCRIBE(IPointerUpReceiver, kUIImage, kUINamespace)
{
    MR_VIRTUAL(ReceivePointerUp);
}
MR_DESCRIBE(IPointerClickReceiver, kUIImage, kUINamespace)
{
    MR_VIRTUAL(ReceivePointerClick);
}
MR_DESCRIBE(IDragCandidateReceiver, kUIImage, kUINamespace)
{
    MR_VIRTUAL(ReceiveDragCandidate);
}
MR_DESCRIBE(IBeginDragReceiver, kUIImage, kUINamespace)
{
    MR_VIRTUAL(ReceiveBeginDrag);
}
MR_DESCRIBE(IDragReceiver, kUIImage, kUINamespace)
{
    MR_VIRTUAL(ReceiveDrag);
}
MR_DESCRIBE(IEndDragReceiver, kUIImage, kUINamespace)
{
    MR_VIRTUAL(ReceiveEndDrag);
}
MR_DESCRIBE(IDropReceiver, kUIImage, kUINamespace)
{
    MR_VIRTUAL(ReceiveDrop);
}
MR_DESCRIBE(IScrollReceiver, kUIImage, kUINamespace)
{
    MR_VIRTUAL(ReceiveScroll);
}
MR_DESCRIBE(IUpdateSelectedReceiver, kUIImage, kUINamespace)
{
    MR_VIRTUAL(ReceiveUpdateSelected);
}
MR_DESCRIBE(ISelectReceiver, kUIImage, kUINamespace)
{
    MR_VIRTUAL(ReceiveSelect);
}
MR_DESCRIBE(IDeselectReceiver, kUIImage, kUINamespace)
{
    MR_VIRTUAL(ReceiveDeselect);
}
MR_DESCRIBE(IMoveReceiver, kUIImage, kUINamespace)
{
    MR_VIRTUAL(ReceiveMove);
}
MR_DESCRIBE(ISubmitReceiver, kUIImage, kUINamespace)
{
    MR_VIRTUAL(ReceiveSubmit);
}
MR_DESCRIBE(ICancelReceiver, kUIImage, kUINamespace)
{
    MR_VIRTUAL(ReceiveCancel);
}
} // namespace OrvixEngine::UI
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::EventKind, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace) {}
