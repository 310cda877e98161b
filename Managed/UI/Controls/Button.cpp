#include "Managed/UI/Controls/Button.h"

#include "Managed/Engine/Core/Attributes.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/UI/UIModule.h"

namespace OrvixEngine::UI
{
void Button::ctor()
{
    // The event exists before the selectable base is set up, so it is never absent.
    m_ClickEvent = mr::New<ClickEvent>();
    Super::ctor();
}

void Button::FireClick()
{
    if (!IsActiveComponent() || !IsInteractable())
        return;
    UISystemProfilerApi::AddMarker(mr::Lit<"Button.onClick">(), this);
    m_ClickEvent->Invoke();
}

void Button::ReceivePointerClick(Ref<PointerEventRecord> record)
{
    if (record->pointerButton != PointerButton::Left)
        return;
    FireClick();
}

void Button::ReceiveSubmit(Ref<UIEventRecord> record)
{
    if (!record)
        mr::ThrowNullReference();
    FireClick();
    // A listener may have disabled the button.
    if (!IsActiveComponent() || !IsInteractable())
        return;
    DoStateTransition(SelectionState::Pressed, false);
    StartCoroutine(FinishSubmit());
}

MR_ITERATOR Ref<System::Collections::IEnumerator> Button::FinishSubmit()
{
    const float fadeTime = m_Colors.m_FadeDuration;
    float elapsed = 0.0f;
    while (elapsed < fadeTime)
    {
        elapsed += Time::get_unscaledDeltaTime();
        co_yield nullptr;
    }
    DoStateTransition(m_CurrentSelectionState, false);
}

MR_DESCRIBE(ClickEvent, kUIImage, kUINamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_CTOR();
}

MR_DESCRIBE(Button, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("UI/Button", 30);
    b.Implements<IPointerClickReceiver, ISubmitReceiver>();
    MR_FIELD(m_ClickEvent, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("onClick");
    MR_CTOR();
    MR_METHOD(get_onClick);
    MR_METHOD(set_onClick);
    MR_VIRTUAL(ReceivePointerClick);
    MR_VIRTUAL(ReceiveSubmit);
    MR_METHOD(FireClick, mr::kMethodPrivate);
    MR_METHOD(FinishSubmit, mr::kMethodPrivate);
}
} // namespace OrvixEngine::UI
