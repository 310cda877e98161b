#pragma once
// The clickable control: a selectable whose click event fires on a left click or a submit while selected;
// a submit shows the pressed look for the colour block's fade time, measured in real time.
#include "Managed/Engine/Core/OrvixEvent.h"
#include "Managed/UI/Controls/Selectable.h"

namespace OrvixEngine::UI
{
class ClickEvent : public OrvixEngine::Events::OrvixEvent<>
{
    MR_CLASS(ClickEvent, OrvixEngine::Events::OrvixEvent<>)
};

class Button : public Selectable, public IPointerClickReceiver, public ISubmitReceiver
{
    MR_CLASS(Button, Selectable)
    Ref<ClickEvent> m_ClickEvent;

    void ctor();
    Ref<ClickEvent> get_onClick() { return m_ClickEvent; }
    void set_onClick(Ref<ClickEvent> value) { m_ClickEvent = value; }
    void ReceivePointerClick(Ref<PointerEventRecord> record) override;
    void ReceiveSubmit(Ref<UIEventRecord> record) override;
    void FireClick();
    Ref<System::Collections::IEnumerator> FinishSubmit();
};
} // namespace OrvixEngine::UI
